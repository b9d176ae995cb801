// Bounded reads of a gauge module's image. A broken module may hand the
// host any address: every read goes through here, which checks that the
// bytes lie inside the module's image before touching them. The image is
// either one the host laid out itself from the file's bytes (pe_file.h),
// which the reads index and nothing maps, or a loaded module, read in place
// once its pages are seen committed and readable (VirtualQuery). Lists are
// walked with a limit.
#pragma once

#include <stdint.h>
#include <string.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pe_file.h"

namespace panelhost {

// Where an address lies, as a value that callers format as they need.
struct ModulePlace {
    uint32_t address = 0;
    bool inside = false;  // inside the module's mapped image
    uint32_t offset = 0;  // from the image's base, when inside
    std::string section;  // the section holding it, or empty
    // "0x10003000 (module+0x3000)" or "0x00000010 (outside the module)".
    std::string text() const;
    // "module+0x3000" or "outside the module".
    std::string where() const;
};

class ModuleImage {
public:
    ModuleImage() = default;
    // module: the HMODULE of a loaded library. Its section table is read
    // within the header's readable pages.
    explicit ModuleImage(void* module);
    // An image the host laid out (lay_out_image, relocated to `base`),
    // read with the pages the loader would give its headers and sections.
    ModuleImage(std::shared_ptr<const std::vector<uint8_t>> image, uint32_t base, const PeHeaders& headers);

    bool valid() const { return size_ != 0; }
    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }

    // [address, address + bytes) lies inside the mapped image.
    bool contains(uint32_t address, uint32_t bytes = 1) const;
    // ... and the pages are committed and readable now.
    bool readable(uint32_t address, uint32_t bytes = 1) const;
    // ... and writable (the host writes host fields and value fields).
    bool writable(uint32_t address, uint32_t bytes = 1) const;
    // address lies in a section the module marks executable.
    bool executable(uint32_t address) const;

    // Copies `bytes` out after checking they are readable.
    bool copy(uint32_t address, void* out, uint32_t bytes) const;
    // The readable bytes at `address`, or null: valid while the image is.
    const uint8_t* view(uint32_t address, uint32_t bytes) const;
    // Copies a record out after checking it is readable.
    template <class T>
    bool read(uint32_t address, T& out) const {
        return copy(address, &out, sizeof(T));
    }
    std::optional<uint32_t> word(uint32_t address) const;
    // Zero-terminated 8-bit text of at most max_length characters.
    std::optional<std::string> text(uint32_t address, uint32_t max_length = 256) const;

    // Walks a null-terminated array of 32-bit pointers of at most `limit`
    // entries (the null not counted). On failure says why in `why`.
    bool pointer_list(uint32_t address, uint32_t limit, std::vector<uint32_t>& out,
                      std::string& why) const;

    ModulePlace place(uint32_t address) const;
    // place(address).text().
    std::string describe(uint32_t address) const { return place(address).text(); }

    struct Section {
        std::string name;
        uint32_t start, size;  // absolute address, virtual size
        bool executable, writable;
    };
    const std::vector<Section>& sections() const { return sections_; }

private:
    bool pages_allow(uint32_t address, uint32_t bytes, bool write) const;
    void add_sections(const PeHeaders& headers);

    uint32_t base_ = 0;
    uint32_t size_ = 0;
    std::vector<Section> sections_;
    // A laid-out image: its bytes, and the parts the loader would map
    // readable (the headers, each section's aligned extent).
    struct Part {
        uint32_t start, size;  // absolute
        bool readable, writable;
    };
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    std::vector<Part> parts_;
    // A loaded library: the regions of pages of one protection looked up
    // last, kept while no module code has run since (module_code_runs.h),
    // so that a walk over its records asks the system once per region, not
    // once per read.
    struct PageRegion {
        uint32_t start = 0, end = 0;
        uint32_t state = 0, protect = 0;
        uint32_t runs = 0;  // module_code_runs() when it was looked up
    };
    // A few regions at once: reads of one record after another go back and
    // forth between its sections (a gauge header in one, the strings and
    // elements it points at in another). The oldest is looked up again.
    enum : uint32_t { kKeptRegions = 4 };
    mutable PageRegion regions_[kKeptRegions];
    mutable uint32_t next_region_ = 0;  // the one to replace next
};

}  // namespace panelhost
