// The few Windows types and calls the host's readers use, for building them
// natively (32-bit Linux, clang) under the fuzzer. Only what the readers
// touch is here; layouts follow the PE file format and the Windows ABI of a
// 32-bit program (every structure below has the size the format gives it).
// shim.cpp implements the calls over the native file system;
// system_folder.cpp gives the import check a system folder of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#if !defined(__i386__)
#error "the readers take addresses as 32-bit words: build the fuzz targets with -m32"
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int BOOL;
typedef int32_t NTSTATUS;
typedef int64_t LONGLONG;
typedef uint32_t ULONG_PTR;
typedef uint32_t SIZE_T;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
// A pointer to a named, incomplete struct converts to HANDLE without a cast, but C++ refuses the
// way back, so a file handle can't slip in where a module is wanted.
typedef struct ShimModule* HMODULE;
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;

#define WINAPI
#define NTAPI
#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

// Both macros cast to DWORD first, so the shift in HIWORD brings in zeros even for a negative
// argument. 0x00020005 gives a low word of 5 and a high word of 2.
#define LOWORD(l) ((WORD)((DWORD)(l) & 0xFFFF))
#define HIWORD(l) ((WORD)(((DWORD)(l) >> 16) & 0xFFFF))
// The signed cast carries the test: a failure status has its top bit set, so 0xC0000005 turns
// negative and fails, while 0 and positive statuses pass.
#define NT_SUCCESS(status) (((NTSTATUS)(status)) >= 0)

// The low half comes first to match the little-endian order of QuadPart: LowPart 1 with HighPart 1
// reads as 0x100000001. The halves are reached only through `u`.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER;

// Two 32-bit halves, not one 64-bit field, so it needs only 4-byte alignment. To join them, widen
// the high half to 64 bits before shifting it by 32.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

// --- Memory -------------------------------------------------------------------------

#define MEM_COMMIT 0x1000
#define MEM_RESERVE 0x2000
#define MEM_FREE 0x10000
#define MEM_IMAGE 0x1000000
#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_WRITECOPY 0x08
#define PAGE_EXECUTE 0x10
#define PAGE_EXECUTE_READ 0x20
#define PAGE_EXECUTE_READWRITE 0x40
#define PAGE_EXECUTE_WRITECOPY 0x80
// A modifier bit added to one of the protections above, not a protection by itself: a guarded
// read-write page has 0x104. Test protections with masks, since an equality test would miss that.
#define PAGE_GUARD 0x100

// Seven 4-byte fields, 28 bytes in all. RegionSize counts from BaseAddress, so a walk over pages
// goes on at their sum; AllocationBase is where the whole allocation starts.
typedef struct _MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
} MEMORY_BASIC_INFORMATION;

// Asked only of a loaded module's pages: the readers read images the host
// laid out from a file's bytes, and the fuzz targets load no module.
SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* info, SIZE_T length);

// --- Files --------------------------------------------------------------------------

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
// All bits are set, including FILE_ATTRIBUTE_DIRECTORY, so compare with this value before testing
// any attribute bit, or a failed query looks like a folder.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_READ_ATTRIBUTES 0x80
#define FILE_SHARE_READ 1
#define FILE_SHARE_WRITE 2
#define FILE_SHARE_DELETE 4
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define MOVEFILE_REPLACE_EXISTING 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_ACCESS_DENIED 5
#define ERROR_BAD_EXE_FORMAT 193
#define ERROR_CANT_RESOLVE_FILENAME 1921

// The size and index have the high word first, the reverse of FILETIME. nFileSizeHigh 1 with
// nFileSizeLow 0 is 4 GiB, so the low word alone isn't the size.
typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh, nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh, nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION;

// The value chosen here decides which structure GetFileInformationByHandleEx fills. Its `info` is
// an untyped pointer, so the compiler can't catch a mismatch between the two.
typedef enum _FILE_INFO_BY_HANDLE_CLASS { FileBasicInfo = 0, FileStandardInfo = 1 } FILE_INFO_BY_HANDLE_CLASS;
typedef struct _FILE_BASIC_INFO {
    LARGE_INTEGER CreationTime, LastAccessTime, LastWriteTime, ChangeTime;
    DWORD FileAttributes;
} FILE_BASIC_INFO;
typedef struct _FILE_STANDARD_INFO {
    LARGE_INTEGER AllocationSize, EndOfFile;
    DWORD NumberOfLinks;
    BOOL DeletePending, Directory;
} FILE_STANDARD_INFO;

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
    DWORD nFileSizeHigh, nFileSizeLow;
    DWORD dwReserved0, dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW;

#define FILE_TYPE_UNKNOWN 0
#define FILE_TYPE_DISK 1
#define FILE_TYPE_CHAR 2
#define FILE_TYPE_PIPE 3

// In the Windows contract a failed open returns INVALID_HANDLE_VALUE, not null, so a null test
// doesn't detect it.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE templ);
// On Windows, reading a file at its end succeeds with `*got` at 0, so a read loop must stop on the
// count as well as on failure.
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes, DWORD* got, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes, DWORD* written, void* overlapped);
DWORD GetFileSize(HANDLE file, DWORD* high);
DWORD GetFileType(HANDLE file);
BOOL CloseHandle(HANDLE handle);
DWORD GetLastError(void);
DWORD GetFileAttributesW(LPCWSTR name);
// By the Windows contract the result excludes the ending zero when the path fits, and includes it
// when the buffer is too small: a 10-character path gives 10 for a buffer of 11, but 11 for a
// buffer of 10.
DWORD GetFullPathNameW(LPCWSTR name, DWORD length, LPWSTR buffer, LPWSTR* file_part);
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* info, DWORD size);
// A search handle is released with FindClose, not CloseHandle.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found);
BOOL FindClose(HANDLE search);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL DeleteFileW(LPCWSTR name);
BOOL CreateDirectoryW(LPCWSTR name, void* security);
BOOL RemoveDirectoryW(LPCWSTR name);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
// The folder the import check looks in after the module's own: FUZZ_SYSTEM_DIR
// when set (Wine's libraries, say), else a folder of small libraries the shim
// writes (system_folder.cpp).
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);

#define CP_UTF8 65001
// In the Windows contract, `chars` 0 asks for the needed length without writing. A `bytes` of -1
// takes the text up to its ending zero and counts that zero; an explicit count adds no terminator.
int MultiByteToWideChar(UINT page, DWORD flags, LPCSTR text, int bytes, LPWSTR out, int chars);
int WideCharToMultiByte(UINT page, DWORD flags, LPCWSTR text, int chars, LPSTR out, int bytes, LPCSTR fallback,
                        BOOL* used_fallback);

// --- The PE format ------------------------------------------------------------------

#pragma pack(push, 2)
typedef struct _IMAGE_DOS_HEADER {
    WORD e_magic, e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum, e_ip, e_cs,
        e_lfarlc, e_ovno;
    WORD e_res[4];
    WORD e_oemid, e_oeminfo;
    WORD e_res2[10];
    // Lies at offset 60 (28 + 8 + 4 + 20 bytes before it) and gives the file offset of the NT
    // headers. It is signed and comes from the file, so it needs a range check before use.
    LONG e_lfanew;
} IMAGE_DOS_HEADER;
#pragma pack(pop)

typedef struct _IMAGE_FILE_HEADER {
    WORD Machine;
    WORD NumberOfSections;
    DWORD TimeDateStamp;
    DWORD PointerToSymbolTable;
    DWORD NumberOfSymbols;
    // The section table starts this many bytes after the optional header's start, so its place
    // follows from this field rather than from sizeof(IMAGE_OPTIONAL_HEADER32).
    WORD SizeOfOptionalHeader;
    WORD Characteristics;
} IMAGE_FILE_HEADER;

typedef struct _IMAGE_DATA_DIRECTORY {
    // Relative to the image base, not a file offset; in a raw file it must first be mapped through
    // the section table.
    DWORD VirtualAddress;
    DWORD Size;
} IMAGE_DATA_DIRECTORY;

#define IMAGE_NUMBEROF_DIRECTORY_ENTRIES 16
typedef struct _IMAGE_OPTIONAL_HEADER32 {
    WORD Magic;
    BYTE MajorLinkerVersion, MinorLinkerVersion;
    DWORD SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData, AddressOfEntryPoint, BaseOfCode,
        BaseOfData, ImageBase, SectionAlignment, FileAlignment;
    WORD MajorOperatingSystemVersion, MinorOperatingSystemVersion, MajorImageVersion, MinorImageVersion,
        MajorSubsystemVersion, MinorSubsystemVersion;
    DWORD Win32VersionValue, SizeOfImage, SizeOfHeaders, CheckSum;
    WORD Subsystem, DllCharacteristics;
    // NumberOfRvaAndSizes says how many directories the file declares. It may differ from the
    // array's 16, so an index must be below both.
    DWORD SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit, LoaderFlags,
        NumberOfRvaAndSizes;
    IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
} IMAGE_OPTIONAL_HEADER32;

typedef struct _IMAGE_NT_HEADERS32 {
    DWORD Signature;
    IMAGE_FILE_HEADER FileHeader;
    IMAGE_OPTIONAL_HEADER32 OptionalHeader;
} IMAGE_NT_HEADERS32;

#define IMAGE_DIRECTORY_ENTRY_EXPORT 0
#define IMAGE_DIRECTORY_ENTRY_RESOURCE 2

// The name and name-ordinal tables run in parallel, and a name's ordinal entry is an index into
// the functions without Base added. With Base 5, an entry of 2 means function slot 2, exported as
// ordinal 7.
typedef struct _IMAGE_EXPORT_DIRECTORY {
    DWORD Characteristics, TimeDateStamp;
    WORD MajorVersion, MinorVersion;
    DWORD Name, Base, NumberOfFunctions, NumberOfNames, AddressOfFunctions, AddressOfNames,
        AddressOfNameOrdinals;
} IMAGE_EXPORT_DIRECTORY;

typedef struct _IMAGE_RESOURCE_DIRECTORY {
    DWORD Characteristics, TimeDateStamp;
    WORD MajorVersion, MinorVersion;
    // The entries follow this header directly, named ones first, so their number is the sum of
    // both counts.
    WORD NumberOfNamedEntries, NumberOfIdEntries;
} IMAGE_RESOURCE_DIRECTORY;

// The readers use the entry's two words whole (name or id; data or
// subdirectory offset, with the high bit saying which).
typedef struct _IMAGE_RESOURCE_DIRECTORY_ENTRY {
    DWORD Name;
    // Counted from the start of the resource directory once the high bit is masked off: 0x80000018
    // is a subdirectory at offset 0x18.
    DWORD OffsetToData;
} IMAGE_RESOURCE_DIRECTORY_ENTRY;

// Here OffsetToData is an address relative to the image base, unlike the field of the same name in
// the directory entry.
typedef struct _IMAGE_RESOURCE_DATA_ENTRY {
    DWORD OffsetToData, Size, CodePage, Reserved;
} IMAGE_RESOURCE_DATA_ENTRY;

typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature, dwStrucVersion, dwFileVersionMS, dwFileVersionLS, dwProductVersionMS, dwProductVersionLS,
        dwFileFlagsMask, dwFileFlags, dwFileOS, dwFileType, dwFileSubtype, dwFileDateMS, dwFileDateLS;
} VS_FIXEDFILEINFO;

#define BI_RGB 0
typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    // A positive height stores rows bottom-up, a negative one top-down. Rows are padded to 4
    // bytes: 3 pixels at 24 bits take 9 bytes, stored as 12.
    LONG biWidth, biHeight;
    WORD biPlanes, biBitCount;
    DWORD biCompression, biSizeImage;
    LONG biXPelsPerMeter, biYPelsPerMeter;
    // For a palette bitmap, biClrUsed 0 means the full palette, 256 entries at 8 bits.
    DWORD biClrUsed, biClrImportant;
} BITMAPINFOHEADER;

#ifdef __cplusplus
static_assert(sizeof(IMAGE_DOS_HEADER) == 64, "DOS header");
// 4 for the signature, 20 for the file header and 224 for the optional header (96 plus 16
// directories of 8). These assertions catch a changed size, but not two swapped fields of equal
// size.
static_assert(sizeof(IMAGE_NT_HEADERS32) == 248, "NT headers");
static_assert(sizeof(IMAGE_EXPORT_DIRECTORY) == 40, "export directory");
static_assert(sizeof(IMAGE_RESOURCE_DIRECTORY) == 16, "resource directory");
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "fixed file information");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "bitmap header");
static_assert(sizeof(MEMORY_BASIC_INFORMATION) == 28, "memory information");
#endif
