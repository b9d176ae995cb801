// The Windows calls of windows.h over the native file system, for the fuzz
// targets: files by path (a Wine drive letter, \\?\ and backslashes taken
// as the native path), UTF-8 <-> wide text, and a small library loader.
//
// The loader maps a library the way the Windows loader lays out an image:
// the headers and each section at its address in a reservation of
// SizeOfImage, raw data copied, the rest zero, base relocations applied when
// the image does not lie at its preferred base, and each page protected as
// its section asks (headers read-only, a writable section copy-on-write, an
// execute-only section unreadable). What the Windows loader refuses (no PE
// headers, sections outside the image or the file, broken relocations), it
// refuses with ERROR_BAD_EXE_FORMAT. VirtualQuery answers from the pages it
// protected, so a reader that reads where it says it may not crashes here.
#include "windows.h"
#include "winternl.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fnmatch.h>

#include <string>
#include <vector>

namespace {

thread_local DWORD last_error = 0;

DWORD set_error(DWORD e) {
    last_error = e;
    return e;
}

// --- Text -------------------------------------------------------------------------

// UTF-8 to code points (one WCHAR each; a native wchar_t holds any).
std::wstring from_utf8(const char* text, size_t bytes) {
    std::wstring out;
    for (size_t i = 0; i < bytes;) {
        const unsigned char c = text[i];
        uint32_t cp = c;
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > bytes) {
            cp = 0xFFFD, n = 1;
        } else if (n > 1) {
            cp = c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        }
        out.push_back(wchar_t(cp));
        i += n;
    }
    return out;
}

std::string to_utf8(const wchar_t* text, size_t chars) {
    std::string out;
    for (size_t i = 0; i < chars; ++i) {
        const uint32_t cp = uint32_t(text[i]);
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// The native path of a Windows-style one.
std::string native_path(LPCWSTR name) {
    std::string p = to_utf8(name, wcslen(name));
    if (p.compare(0, 4, "\\\\?\\") == 0) p.erase(0, 4);
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.size() >= 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z')) p.erase(0, 2);
    return p.empty() ? "." : p;
}

// --- Handles ----------------------------------------------------------------------

struct FileHandle {
    int fd;
};

struct FindHandle {
    DIR* dir;
    std::string folder, pattern;
};

void fill_times(const struct stat& st, FILETIME& written) {
    const uint64_t t = uint64_t(st.st_mtim.tv_sec) * 10000000u + uint64_t(st.st_mtim.tv_nsec) / 100;
    written.dwLowDateTime = DWORD(t);
    written.dwHighDateTime = DWORD(t >> 32);
}

bool next_match(FindHandle& h, WIN32_FIND_DATAW* found) {
    while (const dirent* e = readdir(h.dir)) {
        if (fnmatch(h.pattern.c_str(), e->d_name, 0) != 0) continue;
        struct stat st;
        if (stat((h.folder + "/" + e->d_name).c_str(), &st) != 0) continue;
        *found = WIN32_FIND_DATAW{};
        found->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        found->nFileSizeLow = DWORD(st.st_size);
        fill_times(st, found->ftLastWriteTime);
        const std::wstring name = from_utf8(e->d_name, strlen(e->d_name));
        if (name.size() >= MAX_PATH) continue;
        wmemcpy(found->cFileName, name.c_str(), name.size() + 1);
        return true;
    }
    return false;
}

// --- Images -----------------------------------------------------------------------

constexpr uint32_t kPage = 4096;
// The largest image the loader maps: more than any module, small enough for
// a fuzzing process's address space.
constexpr uint32_t kMaxImage = 64u << 20;

struct Image {
    uint32_t base, size;
    std::vector<DWORD> protect;  // per page; PAGE_NOACCESS where no section lies
    std::vector<bool> committed;
};
std::vector<Image> images;

uint32_t round_up(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

DWORD section_protect(DWORD characteristics) {
    const bool r = characteristics & IMAGE_SCN_MEM_READ, w = characteristics & IMAGE_SCN_MEM_WRITE,
               x = characteristics & IMAGE_SCN_MEM_EXECUTE;
    if (x) return w ? PAGE_EXECUTE_WRITECOPY : r ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    if (w) return PAGE_WRITECOPY;
    return r ? PAGE_READONLY : PAGE_NOACCESS;
}

int native_protect(DWORD protect) {
    switch (protect) {
    case PAGE_READONLY:
    case PAGE_EXECUTE_READ: return PROT_READ;
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_WRITECOPY: return PROT_READ | PROT_WRITE;
    default: return PROT_NONE;  // PAGE_NOACCESS, and PAGE_EXECUTE, which the readers may not read
    }
}

// Applies the image's base relocations for a move by `delta`; false when
// the relocation directory is broken.
bool relocate(uint8_t* at, uint32_t size, const IMAGE_DATA_DIRECTORY& dir, uint32_t delta) {
    if (dir.VirtualAddress == 0 || dir.Size == 0) return false;  // cannot move
    if (dir.VirtualAddress >= size || dir.Size > size - dir.VirtualAddress) return false;
    uint32_t offset = 0;
    while (offset + sizeof(IMAGE_BASE_RELOCATION) <= dir.Size) {
        IMAGE_BASE_RELOCATION block;
        memcpy(&block, at + dir.VirtualAddress + offset, sizeof block);
        if (block.SizeOfBlock < sizeof block || block.SizeOfBlock > dir.Size - offset) return false;
        const uint32_t entries = (block.SizeOfBlock - sizeof block) / 2;
        for (uint32_t i = 0; i < entries; ++i) {
            uint16_t entry;
            memcpy(&entry, at + dir.VirtualAddress + offset + sizeof block + 2 * i, 2);
            const unsigned type = entry >> 12;
            const uint64_t where = uint64_t(block.VirtualAddress) + (entry & 0xFFF);
            if (type == IMAGE_REL_BASED_ABSOLUTE) continue;
            if (type != IMAGE_REL_BASED_HIGHLOW || where + 4 > size) return false;
            uint32_t word;
            memcpy(&word, at + where, 4);
            word += delta;
            memcpy(at + where, &word, 4);
        }
        offset += block.SizeOfBlock;
    }
    return true;
}

HMODULE load_image(const std::string& bytes) {
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    if (bytes.size() < sizeof dos) return nullptr;
    memcpy(&dos, bytes.data(), sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0 ||
        uint64_t(dos.e_lfanew) + sizeof nt > bytes.size())
        return nullptr;
    memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
    const IMAGE_OPTIONAL_HEADER32& opt = nt.OptionalHeader;
    if (nt.Signature != IMAGE_NT_SIGNATURE || opt.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return nullptr;
    const uint32_t size = round_up(opt.SizeOfImage, kPage);
    const uint64_t table = uint64_t(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                           nt.FileHeader.SizeOfOptionalHeader;
    const uint64_t table_end = table + uint64_t(nt.FileHeader.NumberOfSections) * sizeof(IMAGE_SECTION_HEADER);
    if (opt.SizeOfImage == 0 || opt.SizeOfImage > kMaxImage || opt.SizeOfHeaders > opt.SizeOfImage ||
        table_end > bytes.size() || table_end > round_up(opt.SizeOfHeaders, kPage) ||
        uint64_t(dos.e_lfanew) + sizeof nt > round_up(opt.SizeOfHeaders, kPage) || nt.FileHeader.NumberOfSections > 96)
        return nullptr;
    std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
    if (!sections.empty()) memcpy(sections.data(), bytes.data() + table, sections.size() * sizeof sections[0]);
    // Sections in address order, after the headers, inside the image, their
    // raw data inside the file.
    uint64_t next = round_up(opt.SizeOfHeaders, kPage);
    for (const IMAGE_SECTION_HEADER& s : sections) {
        const uint32_t span = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
        if (s.VirtualAddress < next || uint64_t(s.VirtualAddress) + span > size) return nullptr;
        if (s.SizeOfRawData && uint64_t(s.PointerToRawData) + s.SizeOfRawData > bytes.size()) return nullptr;
        next = round_up(uint32_t(s.VirtualAddress + span), kPage);
    }

    void* preferred = reinterpret_cast<void*>(uintptr_t(opt.ImageBase));
    void* at = mmap(preferred, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return nullptr;
    uint8_t* image = static_cast<uint8_t*>(at);
    memcpy(image, bytes.data(), std::min<size_t>(bytes.size(), opt.SizeOfHeaders));
    Image mapped{uint32_t(uintptr_t(at)), size, std::vector<DWORD>(size / kPage, PAGE_NOACCESS),
                 std::vector<bool>(size / kPage, false)};
    for (uint32_t p = 0; p < round_up(opt.SizeOfHeaders, kPage) / kPage; ++p) {
        mapped.protect[p] = PAGE_READONLY;
        mapped.committed[p] = true;
    }
    for (const IMAGE_SECTION_HEADER& s : sections) {
        const uint32_t span = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
        memcpy(image + s.VirtualAddress, bytes.data() + s.PointerToRawData, std::min(span, s.SizeOfRawData));
        for (uint32_t p = s.VirtualAddress / kPage; p < round_up(s.VirtualAddress + span, kPage) / kPage; ++p) {
            mapped.protect[p] = section_protect(s.Characteristics);
            mapped.committed[p] = true;
        }
    }
    const uint32_t delta = mapped.base - opt.ImageBase;
    const IMAGE_DATA_DIRECTORY relocations =
        opt.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_BASERELOC ? opt.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC]
                                                                   : IMAGE_DATA_DIRECTORY{};
    if (delta && ((nt.FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED) ||
                  !relocate(image, size, relocations, delta))) {
        munmap(at, size);
        return nullptr;
    }
    for (uint32_t p = 0; p < size / kPage; ++p)
        mprotect(image + p * kPage, kPage, mapped.committed[p] ? native_protect(mapped.protect[p]) : PROT_NONE);
    images.push_back(std::move(mapped));
    return reinterpret_cast<HMODULE>(at);
}

}  // namespace

// --- Memory -------------------------------------------------------------------------

SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T length) {
    if (length < sizeof *info) return 0;
    const uint32_t a = uint32_t(uintptr_t(address));
    *info = MEMORY_BASIC_INFORMATION{};
    for (const Image& im : images) {
        if (a < im.base || a - im.base >= im.size) continue;
        const uint32_t first = (a - im.base) / kPage;
        uint32_t last = first;
        while (last + 1 < im.protect.size() && im.protect[last + 1] == im.protect[first] &&
               im.committed[last + 1] == im.committed[first])
            ++last;
        info->BaseAddress = reinterpret_cast<PVOID>(uintptr_t(im.base + first * kPage));
        info->AllocationBase = reinterpret_cast<PVOID>(uintptr_t(im.base));
        info->AllocationProtect = PAGE_EXECUTE_WRITECOPY;
        info->RegionSize = (last - first + 1) * kPage;
        info->State = im.committed[first] ? MEM_COMMIT : MEM_RESERVE;
        info->Protect = im.committed[first] ? im.protect[first] : 0;
        info->Type = MEM_IMAGE;
        return sizeof *info;
    }
    // Not an image of ours: the readers never look there.
    info->BaseAddress = reinterpret_cast<PVOID>(uintptr_t(a & ~(kPage - 1)));
    info->RegionSize = kPage;
    info->State = MEM_FREE;
    info->Protect = PAGE_NOACCESS;
    return sizeof *info;
}

// --- Libraries ----------------------------------------------------------------------

UINT SetErrorMode(UINT mode) {
    static UINT current = 0;
    const UINT was = current;
    current = mode;
    return was;
}

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE, DWORD flags) {
    if (!(flags & DONT_RESOLVE_DLL_REFERENCES)) {  // the readers never run module code
        set_error(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const int fd = open(native_path(name).c_str(), O_RDONLY);
    if (fd < 0) {
        set_error(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::string bytes;
    char buffer[65536];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(got));
    close(fd);
    HMODULE module = load_image(bytes);
    if (!module) set_error(ERROR_BAD_EXE_FORMAT);
    return module;
}

BOOL FreeLibrary(HMODULE module) {
    for (size_t i = 0; i < images.size(); ++i)
        if (images[i].base == uint32_t(uintptr_t(module))) {
            munmap(module, images[i].size);
            images.erase(images.begin() + long(i));
            return TRUE;
        }
    return FALSE;
}

DWORD GetModuleFileNameW(HMODULE, LPWSTR buffer, DWORD size) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 0;
    const std::wstring wide = from_utf8(self, size_t(n));
    if (wide.size() >= size) return size;
    wmemcpy(buffer, wide.c_str(), wide.size() + 1);
    return DWORD(wide.size());
}

// --- Files --------------------------------------------------------------------------

DWORD GetLastError(void) { return last_error; }

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
    const std::string path = native_path(name);
    int mode = O_RDONLY;
    if (access & GENERIC_WRITE) mode = O_WRONLY | (disposition == CREATE_ALWAYS ? O_CREAT | O_TRUNC : 0);
    struct stat st;
    if (!(access & GENERIC_WRITE) && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        !(access & FILE_READ_ATTRIBUTES)) {
        set_error(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const int fd = open(path.c_str(), mode, 0644);
    if (fd < 0) {
        set_error(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return new FileHandle{fd};
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes, DWORD* got, void*) {
    const ssize_t n = read(static_cast<FileHandle*>(file)->fd, buffer, bytes);
    if (n < 0) return set_error(ERROR_ACCESS_DENIED), FALSE;
    *got = DWORD(n);
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes, DWORD* written, void*) {
    const ssize_t n = write(static_cast<FileHandle*>(file)->fd, buffer, bytes);
    if (n < 0) return set_error(ERROR_ACCESS_DENIED), FALSE;
    *written = DWORD(n);
    return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* high) {
    struct stat st;
    if (fstat(static_cast<FileHandle*>(file)->fd, &st) != 0) return 0xFFFFFFFFu;
    if (high) *high = DWORD(uint64_t(st.st_size) >> 32);
    return DWORD(st.st_size);
}

BOOL CloseHandle(HANDLE handle) {
    auto* h = static_cast<FileHandle*>(handle);
    close(h->fd);
    delete h;
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR name) {
    struct stat st;
    if (stat(native_path(name).c_str(), &st) != 0) return set_error(ERROR_FILE_NOT_FOUND), INVALID_FILE_ATTRIBUTES;
    return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetFullPathNameW(LPCWSTR name, DWORD length, LPWSTR buffer, LPWSTR* file_part) {
    std::wstring full = name;
    if (full.empty()) return 0;
    if (full[0] != L'/' && full[0] != L'\\' && !(full.size() > 1 && full[1] == L':')) {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return 0;
        full = from_utf8(cwd, strlen(cwd)) + L"/" + full;
    }
    if (file_part) *file_part = nullptr;
    if (full.size() + 1 > length) return DWORD(full.size() + 1);
    wmemcpy(buffer, full.c_str(), full.size() + 1);
    return DWORD(full.size());
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
    struct stat st;
    if (fstat(static_cast<FileHandle*>(file)->fd, &st) != 0) return set_error(ERROR_ACCESS_DENIED), FALSE;
    *info = BY_HANDLE_FILE_INFORMATION{};
    info->dwVolumeSerialNumber = DWORD(st.st_dev);
    info->nFileIndexHigh = DWORD(uint64_t(st.st_ino) >> 32);
    info->nFileIndexLow = DWORD(st.st_ino);
    info->nFileSizeHigh = DWORD(uint64_t(st.st_size) >> 32);
    info->nFileSizeLow = DWORD(st.st_size);
    fill_times(st, info->ftLastWriteTime);
    return TRUE;
}

BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* out, DWORD size) {
    struct stat st;
    if (fstat(static_cast<FileHandle*>(file)->fd, &st) != 0) return set_error(ERROR_ACCESS_DENIED), FALSE;
    if (kind == FileBasicInfo && size >= sizeof(FILE_BASIC_INFO)) {
        FILE_BASIC_INFO info{};
        FILETIME t;
        fill_times(st, t);
        info.LastWriteTime.QuadPart = LONGLONG((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
        memcpy(out, &info, sizeof info);
        return TRUE;
    }
    if (kind == FileStandardInfo && size >= sizeof(FILE_STANDARD_INFO)) {
        FILE_STANDARD_INFO info{};
        info.EndOfFile.QuadPart = st.st_size;
        info.Directory = S_ISDIR(st.st_mode);
        memcpy(out, &info, sizeof info);
        return TRUE;
    }
    return set_error(ERROR_ACCESS_DENIED), FALSE;
}

extern "C" NTSTATUS NtQueryInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID out, ULONG size,
                                           FILE_INFORMATION_CLASS) {
    struct stat st;
    if (size < 8 || fstat(static_cast<FileHandle*>(file)->fd, &st) != 0) return NTSTATUS(0xC0000001u);
    const uint64_t index = st.st_ino;
    memcpy(out, &index, 8);
    status->Status = 0;
    status->Information = 8;
    return 0;
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found) {
    const std::string path = native_path(pattern);
    const size_t slash = path.rfind('/');
    auto* h = new FindHandle{nullptr, slash == std::string::npos ? "." : path.substr(0, slash),
                             slash == std::string::npos ? path : path.substr(slash + 1)};
    h->dir = opendir(h->folder.c_str());
    if (!h->dir || !next_match(*h, found)) {
        if (h->dir) closedir(h->dir);
        delete h;
        set_error(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found) {
    return next_match(*static_cast<FindHandle*>(search), found) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE search) {
    auto* h = static_cast<FindHandle*>(search);
    closedir(h->dir);
    delete h;
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD) {
    return rename(native_path(from).c_str(), native_path(to).c_str()) == 0 ? TRUE : FALSE;
}

BOOL DeleteFileW(LPCWSTR name) { return unlink(native_path(name).c_str()) == 0 ? TRUE : FALSE; }

BOOL CreateDirectoryW(LPCWSTR name, void*) { return mkdir(native_path(name).c_str(), 0755) == 0 ? TRUE : FALSE; }

BOOL RemoveDirectoryW(LPCWSTR name) { return rmdir(native_path(name).c_str()) == 0 ? TRUE : FALSE; }

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) {
    const int in = open(native_path(from).c_str(), O_RDONLY);
    if (in < 0) return set_error(ERROR_FILE_NOT_FOUND), FALSE;
    const int out = open(native_path(to).c_str(), O_WRONLY | O_CREAT | (fail_if_exists ? O_EXCL : O_TRUNC), 0644);
    bool ok = out >= 0;
    char buffer[65536];
    for (ssize_t got; ok && (got = read(in, buffer, sizeof buffer)) > 0;) ok = write(out, buffer, size_t(got)) == got;
    close(in);
    if (out >= 0) close(out);
    return ok ? TRUE : (set_error(ERROR_ACCESS_DENIED), FALSE);
}

int MultiByteToWideChar(UINT, DWORD, LPCSTR text, int bytes, LPWSTR out, int chars) {
    const std::wstring wide = from_utf8(text, bytes < 0 ? strlen(text) + 1 : size_t(bytes));
    if (chars == 0) return int(wide.size());
    if (int(wide.size()) > chars) return 0;
    wmemcpy(out, wide.data(), wide.size());
    return int(wide.size());
}

int WideCharToMultiByte(UINT, DWORD, LPCWSTR text, int chars, LPSTR out, int bytes, LPCSTR, BOOL*) {
    const std::string narrow = to_utf8(text, chars < 0 ? wcslen(text) + 1 : size_t(chars));
    if (bytes == 0) return int(narrow.size());
    if (int(narrow.size()) > bytes) return 0;
    memcpy(out, narrow.data(), narrow.size());
    return int(narrow.size());
}
