// Module files on disk: where the host looks for them, how it opens them,
// and the gauge names a module lists.
//
// Paths inside the host are UTF-8. Every file is opened through the wide
// Windows calls, so names outside the ANSI code page and paths longer than
// the old 260-character limit work as any other.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "module_image.h"
#include "pe_file.h"

namespace panelhost {

// This program's own file, whatever the length of its path; empty if the
// system cannot say.
std::string own_program();

// The modules folder beside the program's own folder
// (build/host/panelhost.exe -> build/modules), else "modules" inside it.
std::string default_module_dir();

// `file` as given when it exists or names a folder; otherwise the first
// folder of `dirs` that holds it. Empty when none does.
std::string find_module_file(const std::string& file, const std::vector<std::string>& dirs);

// The one name that `wanted` picks: the exact name, or with a trailing '*'
// every name that starts with what precedes it. Empty with a reason when
// none or several match.
std::string pick_gauge_name(const std::vector<std::string>& names, const std::string& wanted,
                            std::string& why);

enum class PathKind { missing, file, directory };
PathKind path_kind(const std::string& path);
bool is_file(const std::string& path);
std::string full_path(const std::string& path);  // absolute, or as given if that fails
std::string folder_of(const std::string& path);  // with its trailing slash, or ""

// The module files a folder holds, as a panel's gauge folder lays them out:
// its files named *.gau or *.dll (any case), not its subfolders, sorted by
// name, each as folder/name. Empty when it holds none or cannot be read.
std::vector<std::string> module_files_in(const std::string& folder);

// The same, and the entries named like a module file that are no file to
// read (a symbolic link that loops or leads nowhere, a device, a pipe),
// each as folder/name with why it is left out.
struct FolderEntry {
    std::string path;
    std::string why;
};
struct ModuleFolder {
    std::vector<std::string> files;
    std::vector<FolderEntry> skipped;
};
ModuleFolder module_folder(const std::string& folder);

// What is at `path` when it is there but is no regular file or folder:
// "is a symbolic link that loops back on itself", "is a character device,
// not a regular file", ... Empty for a file, a folder or nothing at all.
std::string not_a_regular_file(const std::string& path);

// UTF-8 <-> UTF-16.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);
// The form of `path` to hand the wide file calls: as given, or, when it is
// too long for the old limit, absolute in the \\?\ form.
std::wstring wide_path(const std::string& path);

// Writes `path` so that a reader never sees half of it: `write` makes the
// file beside it (path + ".part"), which then takes the place of `path` in
// one move. False with a reason (write's own, or "cannot write <path>
// (error n)"); no part file is left behind either way.
using WriteAside = std::function<bool(const std::string& aside, std::string& why)>;
bool write_aside_then_move(const std::string& path, const WriteAside& write, std::string& why);
// The same with the bytes in hand.
bool write_aside_then_move(const std::string& path, const std::string& bytes, std::string& why);

// The whole of a file, read through the wide calls. False with a reason.
bool read_whole_file(const std::string& path, std::string& bytes, std::string& why);

// A text file the host reads (a panel layout, a script, a recorded
// session): a regular file, not a device, pipe or folder, of at most
// kMaxTextFileBytes (text_lines.h), both checked before a byte is read.
// False with a reason that reads after the file's name. Its lines are
// split_text_lines()'s.
bool read_text_file(const std::string& path, std::string& bytes, std::string& why);

// What makes two names one file: the volume's serial number and the file's
// index on it.
struct FileIdentity {
    uint32_t volume = 0, index_high = 0, index_low = 0;
    uint32_t size_high = 0, size_low = 0;
    FILETIME written{};
    // The status change time: moved by any write, by a change of the write
    // time, by a link made or removed (another file moved over this one);
    // no program can set it.
    FILETIME changed{};
    bool same_file(const FileIdentity& o) const {
        return volume == o.volume && index_high == o.index_high && index_low == o.index_low;
    }
    // The same file, unchanged since.
    bool same_version(const FileIdentity& o) const { return same_file(o) && same_times(o); }
    // The same size, write and change times (of the same file or not).
    bool same_times(const FileIdentity& o) const {
        return size_high == o.size_high && size_low == o.size_low &&
               written.dwLowDateTime == o.written.dwLowDateTime &&
               written.dwHighDateTime == o.written.dwHighDateTime &&
               changed.dwLowDateTime == o.changed.dwLowDateTime && changed.dwHighDateTime == o.changed.dwHighDateTime;
    }
};
bool file_identity(const std::string& path, FileIdentity& out, std::string& why);
// The same without the volume's serial number (left 0), for telling whether
// the file at one path is still the file it was (same_version): asking for
// the serial costs Wine a round trip to its mount manager, about 3 ms, where
// the rest costs well under one.
bool file_version(const std::string& path, FileIdentity& out, std::string& why);
// The size, write and change times of the file at `path` (index left 0: no
// identity), asked of the file system without opening the file: no round
// trip to the Wine server. For what the host keeps of a file it only reads,
// such as a library's exports.
bool file_times(const std::string& path, FileIdentity& out, std::string& why);


// A module's image laid out by the host from the file's bytes: nothing of
// it is mapped by the loader or run, no imports bound. The headers and the
// section table are read with bounds, each section placed at its RVA, the
// base relocations applied by the host to where the image is placed (its
// own base when that is a place the loader could give it). Records and
// resources read as in a loaded module.
class ModuleMapping {
public:
    explicit ModuleMapping(const std::string& path);
    ModuleMapping(const ModuleMapping&) = delete;
    ModuleMapping& operator=(const ModuleMapping&) = delete;

    bool valid() const { return image_.valid(); }
    // The file could be opened (else defect() says why, and path_kind()
    // tells a missing file from a folder).
    bool opened() const { return opened_; }
    // When not valid: what is wrong and where ("file" for the file itself).
    const PeDefect& defect() const { return defect_; }
    // defect() as one line: "cannot be opened (error 2)", "section 6 (.reloc): ...".
    std::string refusal() const;
    const ModuleImage& image() const { return image_; }
    const PeHeaders& headers() const { return headers_; }
    const std::vector<uint8_t>& bytes() const { return *bytes_; }  // the laid-out image
    uint32_t file_size() const { return file_size_; }
    // The file's version as it was read (versioned: it could be had).
    bool versioned() const { return versioned_; }
    const FileIdentity& version() const { return version_; }

private:
    void lay_out(const std::string& file);  // the file's bytes into the image, relocated

    PeDefect defect_;
    bool opened_ = false;
    bool versioned_ = false;
    FileIdentity version_;
    PeHeaders headers_;
    std::shared_ptr<std::vector<uint8_t>> bytes_;
    uint32_t file_size_ = 0;
    ModuleImage image_;
};

}  // namespace panelhost
