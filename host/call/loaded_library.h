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
// Still there means, inside a call and between calls alike, that the
// system loader has not unloaded it: the loader tells the host of every
// library it unloads (a notice registered once, at the program's start)
// before it unmaps it, and the host marks a library it watches lost at
// that moment, so a look is one load of that mark and nothing mapped at
// the address later is taken for it. Outside any call, where a fault in
// reading them cannot be taken for a call's own, the headers at the
// address can be read as well and must be the ones read at load (a fault
// in them taken by a handler of the look's own as "not the same"): a
// module that made them unreadable or wrote over them has changed the
// library. Without the loader's notice (it could not be registered, or
// every mark is taken) the look inside a call asks the loader whether it
// still has a library at the address.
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

// The mark of one library the host watches (loaded_library.cpp): the
// loader's notice of an unload at `base` sets `loss` to unloaded.
struct LibraryMark {
    void* volatile base;
    volatile long loss;     // a LibraryLoss; only ever none -> something
    volatile long claimed;  // 0 free, 1 a LoadedLibrary's
};

class LoadedLibrary {
public:
    LoadedLibrary() = default;
    // The library at `module` (its HMODULE), loaded now: its headers are
    // read and kept, and its mark claimed.
    explicit LoadedLibrary(void* module);
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    LoadedLibrary(LoadedLibrary&& other) noexcept { take(other); }
    LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;
    ~LoadedLibrary();

    void* module() const { return module_; }
    // Whether the library is still the one loaded: not unloaded, and with
    // `read_headers` (only where a fault in reading them cannot be taken
    // for a module call's own: outside any guarded call) its headers the
    // ones read at load. Once gone it stays gone, whatever is mapped there
    // later.
    bool present(bool read_headers) {
        // The look of every call here, one load; the rest out of line.
        if (!read_headers && mark_ && mark_->loss == long(LibraryLoss::none)) return true;
        if (read_headers && module_ && !lost()) return same_headers() || gone();
        return present_otherwise(read_headers);
    }
    // The host frees the library itself now: its unload from here on is no
    // loss (the loss so far is kept).
    void released();
    bool lost() const { return loss() != LibraryLoss::none; }
    LibraryLoss loss() const { return mark_ ? LibraryLoss(mark_->loss) : loss_; }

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
    void take(LoadedLibrary& other);

    void* module_ = nullptr;
    LibraryMark* mark_ = nullptr;  // null: none was free, or there is no notice
    LibraryLoss loss_ = LibraryLoss::none;  // the loss, where there is no mark
    uint32_t pe_offset_ = 0;  // where the PE headers start (0: not read)
    uint32_t headers_[kHeaderWords] = {};
};

}  // namespace panelhost
