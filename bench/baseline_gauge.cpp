// The benchmark's baseline: a gauge module whose seven routines do nothing.
// Driving it through the panel host measures the host's own path into a
// module and back (guards, calling convention, bookkeeping), which every
// real gauge's figures are set against. Not a gauge of ours: it is built for
// the benchmark only and stays out of the modules folder.
#include <windows.h>

#include "gauge_records.h"

extern "C" {

// The library's entry point itself, linked as the gauges' is.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"

namespace {

void HOST_CALL module_init() {}
void HOST_CALL module_deinit() {}

void HOST_CALL nothing() {}
void HOST_CALL nothing_with(uint32_t) {}
void HOST_CALL install_nothing(void*) {}

extern GaugeHeader gauge_header;

// The host looks for a root element; the routines never hand it over.
StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,
        .gauge = &gauge_header,
        .image_flags = kImageTransparent,
    },
};

ElementHeader* const gauge_elements[] = {&background.header, nullptr};

GaugeHeader gauge_header = {
    .version = kGaugeHeaderVersion,
    .name = "baseline",
    .elements = gauge_elements,
    .routines = {
        .query = nothing,
        .install = install_nothing,
        .initialize = nothing,
        .update = nothing,
        .generate = nothing_with,
        .draw = nothing,
        .kill = nothing,
    },
    .width_mm = 42,
};

}  // namespace

extern "C" {

__declspec(dllexport) ImportTableRecord ImportTable = {
    .services = {.id = kServiceImportId, .table = nullptr},
    .end = {.id = 0, .table = nullptr},
};

__declspec(dllexport) ModuleLinkage Linkage = {
    .module_id = kModuleIdentifier,
    .init = module_init,
    .deinit = module_deinit,
    .reserved = {0, 0, 0},
    .gauges = {&gauge_header, nullptr},
};

}  // extern "C"
