// A module's export and resource directories, read the way the rest of the
// host reads a module: every address checked against the module's image
// (laid out from its file or loaded), every table walked with a limit.
// Nothing here calls the Windows loader's own look-ups, which trust the
// directories and may follow an export forwarded to another library.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "module_image.h"

namespace panelhost {

struct ModuleExport {
    std::string name;       // empty for an export by ordinal only
    uint32_t ordinal = 0;
    uint32_t address = 0;   // absolute; 0 when forwarded
    std::string forwarded;  // "OTHER.Name" when the export is a forwarder
};

// False with a reason when the directory is unreadable; an absent export
// directory is an empty list.
bool read_exports(const ModuleImage& image, std::vector<ModuleExport>& out, std::string& why);

// The library's entry point (DllMain, the PE entry) as an absolute address,
// or 0 when the library has none. False with a reason when the headers
// cannot be read.
bool read_entry_point(const ModuleImage& image, uint32_t& address, std::string& why);

struct ModuleResource {
    uint32_t type = 0, id = 0, language = 0;  // numeric identifiers only
    uint32_t address = 0;                     // absolute address of the data
    uint32_t size = 0;
};

// Every resource with numeric type and name identifiers, in directory
// order; named entries are counted and left out. A bad entry (outside the
// module, at the wrong level, a directory reached twice, too many entries)
// is a defect and is skipped: the good entries are all kept.
// A resource whose entry was found but refused, and why: so that what
// looks for it can say it was refused rather than missing.
struct RefusedResource {
    uint32_t type = 0, id = 0, language = 0;
    std::string why;
};
struct ResourceList {
    std::vector<ModuleResource> resources;
    std::vector<RefusedResource> refused;
    uint32_t named = 0;
    std::vector<std::string> defects;  // the first few, one line each
    uint32_t more_defects = 0;         // not listed
};
void walk_resources(const ModuleImage& image, ResourceList& out);

// The same: false with the first defect in `why`, the good entries in `out`.
bool read_resources(const ModuleImage& image, std::vector<ModuleResource>& out, uint32_t& named,
                    std::string& why);

enum : uint32_t {
    kResourceBitmap = 2,   // RT_BITMAP
    kResourceVersion = 16, // RT_VERSION
};

// The first resource of a type and identifier (any language), or null.
const ModuleResource* find_resource(const std::vector<ModuleResource>& resources, uint32_t type,
                                    uint32_t id);
// The first refused resource of a type and identifier, or null.
const RefusedResource* find_refused(const ResourceList& list, uint32_t type, uint32_t id);

// The fixed part of a version resource: file and product versions as
// "1.0.0.0". False with a reason when it is not a version resource.
bool read_version_resource(const ModuleImage& image, const ModuleResource& resource,
                           std::string& file_version, std::string& product_version, std::string& why);

}  // namespace panelhost
