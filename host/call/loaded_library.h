// A module's library as the host loaded it, and whether it is still there.
//
// A module shares the host's process and may call FreeLibrary on its own
// module handle as often as it likes. The host holds a reference of its own
// besides the load's, so one such call leaves the library mapped; more take
// it away, and then nothing of the image may be touched again: not its code,
// not its records, not its import entry. The guard looks before and after
// every call from a site that has a library (CallSite::library) and calls
// nothing of a site whose library is gone.
//
// Still there means: the system loader still has a library at the address
// the module was loaded at, and its headers are the bytes read at load. A
// library the module loaded after letting go of its own, mapped at the same
// address, has other headers; the module's own file loaded there again has
// the same ones and is taken for it (its records are where they were).
#pragma once

#include <stdint.h>

namespace panelhost {

// How a library stopped being the one loaded.
enum class LibraryLoss : uint8_t {
    none,
    unloaded,  // the loader has no library at its address any more
    changed,   // its headers there are not the ones read at load (another
               // library mapped there, or the pages made unreadable)
};

class LoadedLibrary {
public:
    LoadedLibrary() = default;
    // The library at `module` (its HMODULE), loaded now: its headers are
    // read and kept.
    explicit LoadedLibrary(void* module);

    void* module() const { return module_; }
    // Whether the library is still the one loaded. `read_headers`: compare
    // its headers too; only where a fault in the comparison cannot be taken
    // for a module call's own (outside any guarded call). Once gone it stays
    // gone, whatever is mapped there later.
    bool present(bool read_headers);
    bool lost() const { return loss_ != LibraryLoss::none; }
    LibraryLoss loss() const { return loss_; }

private:
    enum : uint32_t { kHeaderBytes = 512 };
    // The header bytes at the base as they are now, or false when they
    // cannot be read.
    bool headers_now(uint8_t* out) const;

    void* module_ = nullptr;
    LibraryLoss loss_ = LibraryLoss::none;
    uint32_t header_bytes_ = 0;  // how many of headers_ hold the library's
    uint8_t headers_[kHeaderBytes] = {};
};

}  // namespace panelhost
