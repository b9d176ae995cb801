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
// Still there means: the headers at the address the module was loaded at
// can be read and are the ones read at load (outside any call; a few loads,
// a fault in them taken by a handler of the look's own as "not the same"),
// or, inside a call, where a fault would be taken for the call's, that the
// system loader still has a library there. A library the module loaded after letting go of its own,
// mapped at the same address, has other headers; the module's own file
// loaded there again has the same ones and is taken for it (its records
// are where they were).
#pragma once

#include <stdint.h>

// The look at the headers (loaded_library.cpp): nonzero when they differ
// from `kept`, or a read of them faulted.
extern "C" uint32_t panelhost_headers_differ(const void* base, uint32_t pe_offset, const void* kept);

namespace panelhost {

// Whether the handler that takes a fault of the look is in place (from the
// program's start; the look is not made without it).
inline bool g_header_look_guarded = false;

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
    // Whether the library is still the one loaded. `read_headers`: by its
    // headers, only where a fault in reading them cannot be taken for a
    // module call's own (outside any guarded call); else by the loader's
    // list. Once gone it stays gone, whatever is mapped there later.
    bool present(bool read_headers) {
        // The look outside a call here, the rest out of line: this runs
        // before and after every call.
        if (read_headers && module_ && !lost()) return same_headers() || gone();
        return present_otherwise(read_headers);
    }
    bool lost() const { return loss_ != LibraryLoss::none; }
    LibraryLoss loss() const { return loss_; }

private:
    // The PE signature, the file header (its time stamp) and the optional
    // header up to its checksum (entry point, image base, size of image),
    // in words.
    enum : uint32_t { kHeaderWords = (4 + 20 + 68) / 4 };
    // Whether the headers at the base can be read and are the ones kept
    // (the DOS header's word that gives the PE offset, then the 92 bytes
    // kept, the last 16 read from offset 76).
    bool same_headers() const {
        static_assert(kHeaderWords * 4 == 92, "the look reads 92 bytes of headers");
        return pe_offset_ && g_header_look_guarded && panelhost_headers_differ(module_, pe_offset_, headers_) == 0;
    }
    bool present_otherwise(bool read_headers);
    // Notes how the library went (the loader has none there, or another
    // one); false.
    bool gone();

    void* module_ = nullptr;
    LibraryLoss loss_ = LibraryLoss::none;
    uint32_t pe_offset_ = 0;  // where the PE headers start (0: not read)
    uint32_t headers_[kHeaderWords] = {};
};

}  // namespace panelhost
