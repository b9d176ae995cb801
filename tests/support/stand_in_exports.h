// The exports of a stand-in module of the tests, as the host looks them up:
// the library entry (TRUE for every reason), the import table the host fills
// with its service table, and the linkage record that lists the module's one
// gauge header. A stand-in is not a gauge of ours and carries no module
// frame; it includes this once, at its end, after its `gauge_header`,
// `module_init` and `module_deinit`.
#pragma once

#include <windows.h>

#include "gauge_records.h"

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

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
