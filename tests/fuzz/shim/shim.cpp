// The Windows calls of windows.h over the native file system, for the fuzz
// targets: files by path (a Wine drive letter, \\?\ and backslashes taken
// as the native path), file types and identities from the native file's
// status, and UTF-8 <-> wide text. The readers lay a module's image out
// themselves from the file's bytes, so no library is ever mapped here.
#include "windows.h"
#include "winternl.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// Held per thread, as the platform keeps it. Only failing calls write it and no success clears it,
// so GetLastError means something only straight after a call that failed and set it.
thread_local DWORD last_error = 0;

// Returns the code as well, but callers here use it for its effect, mostly on the left of a comma
// whose right side is the failing return value.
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
        // The high bits of the lead byte give the sequence's length: 110xxxxx is 2, 1110xxxx is 3,
        // 11110xxx is 4. Anything else from 0x80 up, a stray continuation byte included, gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > bytes) {
            // A bad lead byte, or a sequence cut off by the end of the text, becomes one U+FFFD
            // and uses up one byte. The loop therefore moves on for any input, and text[i + k]
            // below stays within the given bytes.
            cp = 0xFFFD, n = 1;
        } else if (n > 1) {
            // The mask keeps the lead byte's payload bits and each later byte adds six. For E2 82
            // AC, n is 3 and the mask 0x0F, so cp goes 0x2, 0x82, 0x20AC.
            cp = c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        }
        out.push_back(wchar_t(cp));
        i += n;
    }
    return out;
}

// The inverse of from_utf8 for well-formed text: 0x20AC falls in the three-byte branch and gives
// E2 82 AC again. It goes by the count and not by a terminator, so a null within the count is
// written out as a byte.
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
    // The prefix has to go first, while its backslashes are still there to compare and so that a
    // drive letter behind it comes to the front for the check below. \\?\Z:\mods\a.dll becomes
    // Z:\mods\a.dll, then Z:/mods/a.dll, then /mods/a.dll.
    if (p.compare(0, 4, "\\\\?\\") == 0) p.erase(0, 4);
    for (char& c : p)
        if (c == '\\') c = '/';
    // Setting bit 0x20 folds the letter to lower case, so z: and Z: both go. The letter itself is
    // dropped, so all drives share the one native root.
    if (p.size() >= 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z')) p.erase(0, 2);
    // A bare drive such as C: leaves nothing, which is taken as the current folder.
    return p.empty() ? "." : p;
}

// --- Handles ----------------------------------------------------------------------

struct FileHandle {
    // Owned by the handle: CreateFileW opens it, and CloseHandle closes it and frees the struct.
    int fd;
};

// A search in progress. It is a different type from FileHandle behind the same untyped HANDLE, and
// the casts check nothing, so a search must end in FindClose and a file in CloseHandle.
struct FindHandle {
    DIR* dir;
    std::string folder, pattern;
};

// Counts in units of 100 ns, split into two 32-bit halves: 2 s and 500 ns make 20000005. The
// 64-bit arithmetic matters, as the product is far beyond 32 bits for present-day times.
void fill_times(const struct stat& st, FILETIME& written) {
    const uint64_t t = uint64_t(st.st_mtim.tv_sec) * 10000000u + uint64_t(st.st_mtim.tv_nsec) / 100;
    written.dwLowDateTime = DWORD(t);
    written.dwHighDateTime = DWORD(t >> 32);
}

// Taken from st_ctim, which the system moves when a file's content or its status changes. It can
// differ between two states of a file whose write time was set back to the same value.
LONGLONG change_time(const struct stat& st) {
    return LONGLONG(uint64_t(st.st_ctim.tv_sec) * 10000000u + uint64_t(st.st_ctim.tv_nsec) / 100);
}

// Advances the directory stream to the next entry that fits the pattern, so the first and the
// following calls of a search share one position. Entries come in the order readdir gives them,
// unsorted, and "*" also matches "." and "..". On false, found may hold a skipped entry's data and
// must not be used.
bool next_match(FindHandle& h, WIN32_FIND_DATAW* found) {
    while (const dirent* e = readdir(h.dir)) {
        if (fnmatch(h.pattern.c_str(), e->d_name, 0) != 0) continue;
        struct stat st;
        // stat follows links, so a link is described by its target; one that leads nowhere, or an
        // entry gone since readdir, is passed over.
        if (stat((h.folder + "/" + e->d_name).c_str(), &st) != 0) continue;
        *found = WIN32_FIND_DATAW{};
        found->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        found->nFileSizeLow = DWORD(st.st_size);
        fill_times(st, found->ftLastWriteTime);
        const std::wstring name = from_utf8(e->d_name, strlen(e->d_name));
        // The name needs room for its terminator in cFileName, so one of MAX_PATH characters or
        // more is passed over rather than cut short.
        if (name.size() >= MAX_PATH) continue;
        wmemcpy(found->cFileName, name.c_str(), name.size() + 1);
        return true;
    }
    return false;
}

}  // namespace

// --- Memory -------------------------------------------------------------------------

SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION*, SIZE_T) {
    fprintf(stderr, "fuzz shim: VirtualQuery(%p): a reader asked for a loaded module's pages, but the readers "
                    "read images the host lays out from a file's bytes\n", address);
    // Ends the process instead of returning 0, which a caller could take for an ordinary failed
    // query and carry on from.
    abort();
}

// --- Libraries ----------------------------------------------------------------------

DWORD GetModuleFileNameW(HMODULE, LPWSTR buffer, DWORD size) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 0;
    // readlink writes no terminator, so the text is taken by the length it returned.
    const std::wstring wide = from_utf8(self, size_t(n));
    // A result equal to size tells the caller the buffer was too small, and nothing has been
    // written to it. A success is always smaller than size, since the terminator must fit too.
    if (wide.size() >= size) return size;
    wmemcpy(buffer, wide.c_str(), wide.size() + 1);
    return DWORD(wide.size());
}

// --- Files --------------------------------------------------------------------------

DWORD GetLastError(void) { return last_error; }

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
    const std::string path = native_path(name);
    int mode = O_RDONLY;
    // Without CREATE_ALWAYS a write opens only a file that already exists and keeps its content.
    if (access & GENERIC_WRITE) mode = O_WRONLY | (disposition == CREATE_ALWAYS ? O_CREAT | O_TRUNC : 0);
    struct stat st;
    // The native open would let a folder be opened for reading, so it is refused here unless the
    // caller asked for FILE_READ_ATTRIBUTES. A folder opened for writing needs no such check, as
    // open itself fails on it.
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

// The end of the file is a success with *got at 0, and a read may give fewer bytes than asked. On
// failure *got is left as it was.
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

// A regular file or a folder is on a disk; a terminal or /dev/zero is a
// character device; a FIFO or a socket is a pipe.
DWORD GetFileType(HANDLE file) {
    struct stat st;
    if (fstat(static_cast<FileHandle*>(file)->fd, &st) != 0) return set_error(ERROR_ACCESS_DENIED), FILE_TYPE_UNKNOWN;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
    if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

// A file of 4294967301 bytes gives 1 in *high and returns 5. The failure value is also a possible
// low half, so the two cannot be told apart by the result alone.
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
    const std::string path = native_path(name);
    // A symbolic link is a reparse point, as the platform says of it.
    const bool link = lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    // This call follows the link and overwrites st, which is why the link question is settled
    // first. A link without a target is still reported as present, by the reparse flag alone.
    if (stat(path.c_str(), &st) != 0) {
        if (link) return FILE_ATTRIBUTE_REPARSE_POINT;
        return set_error(ERROR_FILE_NOT_FOUND), INVALID_FILE_ATTRIBUTES;
    }
    return (S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL) |
           (link ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
}

// Joins a relative name to the current folder but does not fold "." or ".." or change slashes; a
// name with a root or a drive comes back as given.
DWORD GetFullPathNameW(LPCWSTR name, DWORD length, LPWSTR buffer, LPWSTR* file_part) {
    std::wstring full = name;
    if (full.empty()) return 0;
    if (full[0] != L'/' && full[0] != L'\\' && !(full.size() > 1 && full[1] == L':')) {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return 0;
        full = from_utf8(cwd, strlen(cwd)) + L"/" + full;
    }
    if (file_part) *file_part = nullptr;
    // When the buffer is too short the result counts the terminator, on success it does not.
    // /tmp/a.dll is 10 characters: a length of 10 returns 11 and writes nothing, a length of 11
    // returns 10.
    if (full.size() + 1 > length) return DWORD(full.size() + 1);
    wmemcpy(buffer, full.c_str(), full.size() + 1);
    return DWORD(full.size());
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
    struct stat st;
    if (fstat(static_cast<FileHandle*>(file)->fd, &st) != 0) return set_error(ERROR_ACCESS_DENIED), FALSE;
    *info = BY_HANDLE_FILE_INFORMATION{};
    info->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // Device and inode number together stand for the file's identity, so two paths to the same
    // file, through a link or a second name, give equal values.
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
    // A known class with too small a buffer falls through to the failure at the end, like an
    // unknown class, and out is left untouched.
    if (kind == FileBasicInfo && size >= sizeof(FILE_BASIC_INFO)) {
        FILE_BASIC_INFO info{};
        FILETIME t;
        fill_times(st, t);
        info.LastWriteTime.QuadPart = LONGLONG((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
        info.ChangeTime.QuadPart = change_time(st);
        // Filled locally and copied as bytes, so out needs the size but not the alignment of the
        // struct.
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

// Answers with the 8-byte inode number whatever class is asked for. It is the same number
// GetFileInformationByHandle splits into nFileIndexHigh and nFileIndexLow, so the two can be
// compared.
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

// Copies the path as it is, without an NT prefix, because NtQueryFullAttributesFile below puts it
// through native_path anyway. The buffer comes from malloc and belongs to the caller until
// RtlFreeUnicodeString.
extern "C" BOOL RtlDosPathNameToNtPathName_U(LPCWSTR dos, PUNICODE_STRING nt, LPCWSTR*, void*) {
    const size_t chars = wcslen(dos);
    nt->Buffer = static_cast<WCHAR*>(malloc((chars + 1) * sizeof(WCHAR)));
    if (!nt->Buffer) return FALSE;
    wmemcpy(nt->Buffer, dos, chars + 1);
    // Both lengths are in bytes, and only the second counts the terminator: with a 4-byte wchar_t,
    // 10 characters give 40 and 44.
    nt->Length = WORD(chars * sizeof(WCHAR));
    nt->MaximumLength = WORD((chars + 1) * sizeof(WCHAR));
    return TRUE;
}

extern "C" void RtlFreeUnicodeString(PUNICODE_STRING text) {
    free(text->Buffer);
    text->Buffer = nullptr;
}

extern "C" ULONG RtlNtStatusToDosError(NTSTATUS) { return ERROR_FILE_NOT_FOUND; }

extern "C" NTSTATUS NtQueryFullAttributesFile(const OBJECT_ATTRIBUTES* attributes,
                                              FILE_NETWORK_OPEN_INFORMATION* info) {
    struct stat st;
    // Reads the name up to its terminator and does not look at Length, so the buffer must be
    // null-terminated, as RtlDosPathNameToNtPathName_U leaves it.
    if (stat(native_path(attributes->ObjectName->Buffer).c_str(), &st) != 0) return NTSTATUS(0xC0000034u);
    *info = FILE_NETWORK_OPEN_INFORMATION{};
    FILETIME t;
    fill_times(st, t);
    info->LastWriteTime.QuadPart = LONGLONG((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    info->ChangeTime.QuadPart = change_time(st);
    info->EndOfFile.QuadPart = st.st_size;
    return 0;
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found) {
    const std::string path = native_path(pattern);
    // Splits folder from pattern at the last slash: Z:\mods\*.dll gives /mods and *.dll. A pattern
    // without a slash searches the current folder.
    const size_t slash = path.rfind('/');
    auto* h = new FindHandle{nullptr, slash == std::string::npos ? "." : path.substr(0, slash),
                             slash == std::string::npos ? path : path.substr(slash + 1)};
    h->dir = opendir(h->folder.c_str());
    // A search that matches nothing fails like a missing folder, and everything opened so far is
    // released here, as the caller gets no handle to close.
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

// Makes one level only: it fails if the parent is missing or the name already exists.
BOOL CreateDirectoryW(LPCWSTR name, void*) { return mkdir(native_path(name).c_str(), 0755) == 0 ? TRUE : FALSE; }

BOOL RemoveDirectoryW(LPCWSTR name) { return rmdir(native_path(name).c_str()) == 0 ? TRUE : FALSE; }

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) {
    const int in = open(native_path(from).c_str(), O_RDONLY);
    if (in < 0) return set_error(ERROR_FILE_NOT_FOUND), FALSE;
    // With fail_if_exists, O_EXCL makes the existence check part of the open itself, so no file
    // can appear in between; otherwise an existing target is emptied first.
    const int out = open(native_path(to).c_str(), O_WRONLY | O_CREAT | (fail_if_exists ? O_EXCL : O_TRUNC), 0644);
    bool ok = out >= 0;
    char buffer[65536];
    // A write of fewer bytes than were read counts as a failure and ends the loop; the part
    // already copied stays in the target.
    for (ssize_t got; ok && (got = read(in, buffer, sizeof buffer)) > 0;) ok = write(out, buffer, size_t(got)) == got;
    close(in);
    if (out >= 0) close(out);
    return ok ? TRUE : (set_error(ERROR_ACCESS_DENIED), FALSE);
}

// Treats the text as UTF-8 whatever code page is passed. A negative byte count takes the
// terminator along, so "ab" with -1 gives 3; with an explicit count no terminator is added and the
// caller must write its own.
int MultiByteToWideChar(UINT, DWORD, LPCSTR text, int bytes, LPWSTR out, int chars) {
    const std::wstring wide = from_utf8(text, bytes < 0 ? strlen(text) + 1 : size_t(bytes));
    // Zero room asks for the size only, so callers can measure, allocate and call again. Too
    // little room gives 0 and writes nothing.
    if (chars == 0) return int(wide.size());
    if (int(wide.size()) > chars) return 0;
    wmemcpy(out, wide.data(), wide.size());
    return int(wide.size());
}

// The mirror of MultiByteToWideChar, with the same rules for a negative count, for measuring with
// zero room and for a buffer that is too small.
int WideCharToMultiByte(UINT, DWORD, LPCWSTR text, int chars, LPSTR out, int bytes, LPCSTR, BOOL*) {
    const std::string narrow = to_utf8(text, chars < 0 ? wcslen(text) + 1 : size_t(chars));
    if (bytes == 0) return int(narrow.size());
    if (int(narrow.size()) > bytes) return 0;
    memcpy(out, narrow.data(), narrow.size());
    return int(narrow.size());
}
