#include "module_files.h"

#include <winternl.h>

#include <algorithm>
#include <cstddef>

#include "gauge_records.h"
#include "kept_buffer.h"
#include "module_directories.h"
#include "module_limits.h"
#include "module_records.h"
#include "text.h"
#include "text_lines.h"

namespace panelhost {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0) return std::wstring(utf8.begin(), utf8.end());
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], n);
    return out;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
}

namespace {

// The absolute wide form of a path, of any length.
std::wstring full_wide(const std::wstring& path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    if (got == 0 || got >= n) return path;
    full.resize(got);
    return full;
}

}  // namespace

std::wstring wide_path(const std::string& path) {
    std::wstring wide = widen(path);
    // Folder calls stop at 248 characters, file calls at 260: leave room.
    if (wide.size() < 240 || wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
    std::wstring full = full_wide(wide);
    for (wchar_t& c : full)
        if (c == L'/') c = L'\\';
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

PathKind path_kind(const std::string& path) {
    const DWORD a = GetFileAttributesW(wide_path(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::directory : PathKind::file;
}

bool is_file(const std::string& path) { return path_kind(path) == PathKind::file; }

std::vector<std::string> module_files_in(const std::string& folder) { return module_folder(folder).files; }

namespace {

bool module_name(const std::string& name) {
    const std::string low = lower(name);
    return low.size() > 4 &&
           (low.compare(low.size() - 4, 4, ".gau") == 0 || low.compare(low.size() - 4, 4, ".dll") == 0);
}

}  // namespace

ModuleFolder module_folder(const std::string& folder) {
    ModuleFolder out;
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((wide_path(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return out;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string name = narrow(found.cFileName);
        if (module_name(name)) names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    const char last = folder.empty() ? '/' : folder.back();
    const std::string prefix = folder + (last == '/' || last == '\\' ? "" : "/");
    for (const std::string& n : names) {
        const std::string path = prefix + n;
        if (std::string why = not_a_regular_file(path); !why.empty())
            out.skipped.push_back({path, std::move(why)});
        else
            out.files.push_back(path);
    }
    return out;
}

std::string not_a_regular_file(const std::string& path) {
    const std::wstring wide = wide_path(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const DWORD attributes_error = GetLastError();
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        ((attributes & FILE_ATTRIBUTE_DIRECTORY) || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)))
        return {};  // a folder, or a file that is no link
    // Opened for its attributes alone, through any link: a pipe's open does
    // not wait for a writer.
    const HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const DWORD open_error = GetLastError();
    if (file == INVALID_HANDLE_VALUE) {
        if (open_error == ERROR_CANT_RESOLVE_FILENAME) return "is a symbolic link that loops: its name cannot be resolved";
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return "is a symbolic link to nothing (error " + std::to_string(open_error) + ")";
        return {};  // nothing there, or a file that cannot be opened: the file check says so
    }
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    if (type == FILE_TYPE_CHAR) return "is a character device, not a regular file";
    if (type == FILE_TYPE_PIPE) return "is a pipe (FIFO) or socket, not a regular file";
    if (type != FILE_TYPE_DISK) return "is a device, not a regular file";
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return "is not a regular file: its attributes cannot be read (error " + std::to_string(attributes_error) + ")";
    return {};
}

std::string full_path(const std::string& path) {
    const std::wstring wide = widen(path);
    const std::wstring full = full_wide(wide);
    return full == wide ? path : narrow(full);
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {
// A file opened to be read, or INVALID_HANDLE_VALUE with why it is not.
HANDLE open_for_reading(const std::string& path, std::string& why) {
    const HANDLE file = CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        why = path_kind(path) == PathKind::directory ? "is a directory, not a file"
                                                     : "cannot be opened (error " + std::to_string(error) + ")";
    }
    return file;
}
}  // namespace

namespace {
// The rest of an open file, to its end.
bool read_to_end(HANDLE file, std::string& bytes, std::string& why) {
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            why = "cannot be read (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        if (got == 0) return true;
        bytes.append(buffer, got);
    }
}
}  // namespace

bool read_whole_file(const std::string& path, std::string& bytes, std::string& why) {
    bytes.clear();
    const HANDLE file = open_for_reading(path, why);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = read_to_end(file, bytes, why);
    CloseHandle(file);
    return ok;
}

bool read_text_file(const std::string& path, std::string& bytes, std::string& why) {
    bytes.clear();
    const HANDLE file = open_for_reading(path, why);
    if (file == INVALID_HANDLE_VALUE) return false;
    // A device (/dev/zero, a terminal) or a pipe has no size and may never
    // end: only a file on a disk is read. Windows opens NUL, CON, AUX, PRN,
    // COM1 and the like, whatever their extension, as devices.
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD type = GetFileType(file);
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(file);
        why = type == FILE_TYPE_CHAR   ? "is a device, not a regular file (Windows takes a name such as NUL, CON, AUX, "
                                         "PRN or COM1, whatever its extension, for a device)"
              : type == FILE_TYPE_PIPE ? "is a pipe, not a regular file"
                                       : "is not a regular file";
        return false;
    }
    const uint64_t size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::string limit = "longer than the " + std::to_string(kMaxTextFileBytes) + " bytes a layout or script may hold";
    if (size > kMaxTextFileBytes) {
        CloseHandle(file);
        why = "is " + limit + " (" + std::to_string(size) + " bytes)";
        return false;
    }
    // At most one byte past the limit is read, so a file that grows while
    // it is read is refused too, and never read whole.
    bytes.resize(size_t(kMaxTextFileBytes) + 1);
    size_t have = 0;
    bool ok = true;
    while (have < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file, &bytes[have], DWORD(bytes.size() - have), &got, nullptr)) {
            why = "cannot be read (error " + std::to_string(GetLastError()) + ")";
            ok = false;
            break;
        }
        if (got == 0) break;
        have += got;
    }
    CloseHandle(file);
    if (ok && have > kMaxTextFileBytes) {
        why = "grew " + limit + " while it was read";
        ok = false;
    }
    bytes.resize(ok ? have : 0);
    return ok;
}

namespace {

// Opening for attributes only also works on a file another program holds
// open for writing.
HANDLE open_for_attributes(const std::string& path, std::string& why) {
    const HANDLE file = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) why = "cannot be opened (error " + std::to_string(GetLastError()) + ")";
    return file;
}

}  // namespace

bool file_identity(const std::string& path, FileIdentity& out, std::string& why) {
    const HANDLE file = open_for_attributes(path, why);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(file, &info);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) {
        why = "has no file identity (error " + std::to_string(error) + ")";
        return false;
    }
    out.volume = info.dwVolumeSerialNumber;
    out.index_high = info.nFileIndexHigh;
    out.index_low = info.nFileIndexLow;
    out.size_high = info.nFileSizeHigh;
    out.size_low = info.nFileSizeLow;
    out.written = info.ftLastWriteTime;
    return true;
}

// The file's index on its volume, from the file system alone.
extern "C" NTSTATUS NTAPI NtQueryInformationFile(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
extern "C" NTSTATUS NTAPI NtQueryFullAttributesFile(const OBJECT_ATTRIBUTES*, FILE_NETWORK_OPEN_INFORMATION*);
constexpr auto kFileInternalInformation = FILE_INFORMATION_CLASS(6);

namespace {
FILETIME file_time(const LARGE_INTEGER& t) { return {uint32_t(t.QuadPart), uint32_t(uint64_t(t.QuadPart) >> 32)}; }

// The version of an open file: its index, size, write and change times.
// Each of the three questions is a look at the open file alone; the one
// that would answer size and times together (FileNetworkOpenInformation)
// costs Wine a round trip to its server for the file's name.
bool version_of(HANDLE file, FileIdentity& out, std::string& why) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    IO_STATUS_BLOCK status{};
    LARGE_INTEGER index{};
    const bool ok = GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
                    GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
                    NT_SUCCESS(NtQueryInformationFile(file, &status, &index, sizeof index, kFileInternalInformation));
    if (!ok) {
        why = "has no file identity (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    out = FileIdentity{};
    out.index_high = uint32_t(uint64_t(index.QuadPart) >> 32);
    out.index_low = uint32_t(index.QuadPart);
    out.size_high = uint32_t(uint64_t(standard.EndOfFile.QuadPart) >> 32);
    out.size_low = uint32_t(standard.EndOfFile.QuadPart);
    out.written = file_time(basic.LastWriteTime);
    out.changed = file_time(basic.ChangeTime);
    return true;
}
}  // namespace

bool file_times(const std::string& path, FileIdentity& out, std::string& why) {
    UNICODE_STRING name{};
    if (!RtlDosPathNameToNtPathName_U(wide_path(path).c_str(), &name, nullptr, nullptr)) {
        why = "cannot be named to the file system";
        return false;
    }
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    FILE_NETWORK_OPEN_INFORMATION info{};
    const NTSTATUS result = NtQueryFullAttributesFile(&attributes, &info);
    RtlFreeUnicodeString(&name);
    if (!NT_SUCCESS(result)) {
        why = "cannot be looked at (error " + std::to_string(RtlNtStatusToDosError(result)) + ")";
        return false;
    }
    out = FileIdentity{};
    out.size_high = uint32_t(uint64_t(info.EndOfFile.QuadPart) >> 32);
    out.size_low = uint32_t(info.EndOfFile.QuadPart);
    out.written = file_time(info.LastWriteTime);
    out.changed = file_time(info.ChangeTime);
    return true;
}

bool file_version(const std::string& path, FileIdentity& out, std::string& why) {
    const HANDLE file = open_for_attributes(path, why);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = version_of(file, out, why);
    CloseHandle(file);
    return ok;
}

namespace {

// Where the host places a laid-out image: its own base, when that is a
// place the loader could give it (above the first 64 KiB, 64 KiB aligned,
// below the 2 GiB line), else one fixed place, relocated there.
constexpr uint32_t kPlacedBase = 0x10000000;
uint32_t place_for(const PeHeaders& h) {
    const bool own = h.image_base >= 0x10000 && (h.image_base & 0xFFFF) == 0 &&
                     uint64_t(h.image_base) + h.size_of_image <= 0x80000000ull;
    return own ? h.image_base : kPlacedBase;
}

}  // namespace

namespace {

// The bytes of a module file and the image laid out from them, kept from
// one read to the next (on the reading thread, up to a size any module of
// the pack stays well within): a load that took and gave back the heap's
// pages for them each time would cost the kernel a commit and a release of
// them every time.
constexpr size_t kKeptBytes = 1u << 20;
thread_local std::string t_file_bytes;
thread_local std::vector<uint8_t> t_spare_image;

std::shared_ptr<std::vector<uint8_t>> spare_image() {
    auto* image = new std::vector<uint8_t>;
    take_kept(t_spare_image, *image);
    return std::shared_ptr<std::vector<uint8_t>>(image, [](std::vector<uint8_t>* done) {
        keep_room(t_spare_image, *done, kKeptBytes);
        delete done;
    });
}

// A module file read whole, from where it was opened: at once when it is
// the size it had when opened (one read), else to its end.
bool read_module_bytes(HANDLE handle, uint64_t size, std::string& bytes, std::string& why) {
    bytes.clear();
    if (size) {
        bytes.resize(size_t(size));
        DWORD got = 0;
        if (!ReadFile(handle, &bytes[0], DWORD(size), &got, nullptr)) {
            why = "cannot be read (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        bytes.resize(got);
        if (got == size) return true;
    }
    return read_to_end(handle, bytes, why);
}

}  // namespace

ModuleMapping::ModuleMapping(const std::string& path) : bytes_(spare_image()) {
    // One open: the file's version is taken from the handle it is read
    // through, before its bytes, so a file changed while it is read is one
    // a later look at its version sees changed.
    std::string why;
    const HANDLE handle = open_for_reading(path, why);
    if (handle == INVALID_HANDLE_VALUE) {
        defect_ = {"file", why};
        return;
    }
    opened_ = true;
    versioned_ = version_of(handle, version_, why);
    const uint64_t size = uint64_t(version_.size_high) << 32 | version_.size_low;
    if (versioned_ && size > ModuleLimits::kImageBytes) {
        CloseHandle(handle);
        defect_ = {"file", "is larger than the " + std::to_string(ModuleLimits::kImageBytes >> 20) +
                               " MiB the host reads of a module"};
        return;
    }
    std::string& file = t_file_bytes;
    const bool read = read_module_bytes(handle, versioned_ ? size : 0, file, why);
    CloseHandle(handle);
    if (!read) {
        defect_ = {"file", why};
        return;
    }
    lay_out(file);
    if (file.capacity() > kKeptBytes) std::string().swap(file);
}

void ModuleMapping::lay_out(const std::string& file) {
    file_size_ = uint32_t(file.size());
    const auto* data = reinterpret_cast<const uint8_t*>(file.data());
    if (!read_pe_headers(data, file.size(), headers_, defect_) || !check_raw_data(headers_, file.size(), defect_))
        return;
    lay_out_image(data, file.size(), headers_, *bytes_);
    const uint32_t base = place_for(headers_);
    if (base != headers_.image_base && headers_.directory(kPeRelocations).size == 0) {
        defect_ = {"PE header", "image base " + hex(headers_.image_base) +
                                    " is no place the loader can give a library, and it has no base relocations"};
        return;
    }
    if (!relocate_image(*bytes_, headers_, base, defect_)) return;
    image_ = ModuleImage(bytes_, base, headers_);
    if (!image_.valid()) defect_ = {"file", "has no image the host can lay out"};
}

std::string ModuleMapping::refusal() const {
    return defect_.where == "file" ? defect_.what : defect_.where + ": " + defect_.what;
}

std::string own_program() {
    // The longest path the wide calls take.
    std::wstring self(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &self[0], DWORD(self.size()));
    if (n == 0 || n >= self.size()) return {};
    self.resize(n);
    return narrow(self);
}

bool write_aside_then_move(const std::string& path, const WriteAside& write, std::string& why) {
    const std::string aside = path + ".part";
    if (!write(aside, why)) {
        DeleteFileW(wide_path(aside).c_str());
        return false;
    }
    if (!MoveFileExW(wide_path(aside).c_str(), wide_path(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        why = "cannot write " + path + " (error " + std::to_string(GetLastError()) + ")";
        DeleteFileW(wide_path(aside).c_str());
        return false;
    }
    return true;
}

bool write_aside_then_move(const std::string& path, const std::string& bytes, std::string& why) {
    return write_aside_then_move(
        path,
        [&](const std::string& aside, std::string& error) {
            const HANDLE file = CreateFileW(wide_path(aside).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
            DWORD written = 0;
            const bool wrote = file != INVALID_HANDLE_VALUE &&
                               WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                               written == bytes.size();
            const DWORD code = GetLastError();
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
            if (!wrote) error = "cannot write " + path + " (error " + std::to_string(code) + ")";
            return wrote;
        },
        why);
}

std::string default_module_dir() {
    const std::string self = own_program();
    if (self.empty()) return "modules";
    const std::string dir = folder_of(self);
    const std::string beside = dir + "../modules";
    if (path_kind(beside) == PathKind::directory) return full_path(beside);
    return dir + "modules";
}

std::string find_module_file(const std::string& file, const std::vector<std::string>& dirs) {
    if (path_kind(file) != PathKind::missing) return file;
    if (file.find_first_of("/\\") != std::string::npos || (file.size() > 1 && file[1] == ':')) return {};
    for (std::string dir : dirs) {
        if (dir.empty()) continue;
        if (dir.back() != '/' && dir.back() != '\\') dir += '/';
        if (is_file(dir + file)) return dir + file;
    }
    return {};
}

std::string pick_gauge_name(const std::vector<std::string>& names, const std::string& wanted,
                            std::string& why) {
    const bool prefix = !wanted.empty() && wanted.back() == '*';
    const std::string stem = prefix ? wanted.substr(0, wanted.size() - 1) : wanted;
    std::vector<std::string> found;
    for (const std::string& n : names)
        if (prefix ? n.compare(0, stem.size(), stem) == 0 : n == wanted) found.push_back(n);
    if (found.size() == 1) return found.front();
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
    why = (found.empty() ? "no gauge named \"" + wanted + "\"" : "\"" + wanted + "\" matches " +
                                                                       std::to_string(found.size()) + " gauges") +
          " (the module holds " + list + ")";
    return {};
}

}  // namespace panelhost
