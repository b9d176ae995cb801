// The system folder the import check looks in after the module's own
// folder. Under the fuzzer it is FUZZ_SYSTEM_DIR when that is set (Wine's
// own libraries, say), else a folder of this process's (under TMPDIR) that
// holds two small libraries written here on the first call: USER32.dll and
// KERNEL32.dll, each exporting by name the few functions the pack's modules
// and the test modules import, and USER32.dll one function by ordinal only.
// So a module's import table is checked against real export tables, names
// found and missing alike, without reading anything of the system's.
#include "windows.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Library {
    const char* file;
    std::vector<std::string> names;
};

const Library kLibraries[] = {
    {"USER32.dll", {"wsprintfA", "MessageBoxA", "GetDC", "ReleaseDC"}},
    {"KERNEL32.dll",
     {"Sleep", "GetLastError", "VirtualQuery", "VirtualProtect", "VirtualAlloc", "CreateThread", "CloseHandle",
      "WriteFile", "GetStdHandle", "WaitForSingleObject", "ExitProcess", "GetProcAddress", "LoadLibraryA",
      "FreeLibrary", "GetModuleHandleA", "lstrlenA"}},
};

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
uint32_t round_up(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

// A library of headers and one readable section at RVA 0x1000 holding its
// export directory: functions 1..n by the sorted names, then one by
// ordinal n+1 without a name; each function's address a byte of the
// section past the directory.
std::vector<uint8_t> library_bytes(const Library& library) {
    std::vector<std::string> names = library.names;
    std::sort(names.begin(), names.end());
    const uint32_t n = uint32_t(names.size()), functions = n + 1;
    constexpr uint32_t kRva = 0x1000, kRaw = 0x200;
    // The section: directory, addresses, name pointers, ordinals, texts.
    const uint32_t addresses = 40, name_table = addresses + 4 * functions, ordinals = name_table + 4 * n;
    uint32_t text = ordinals + 2 * n;
    std::vector<uint8_t> section(text, 0);
    auto add_text = [&](const std::string& s) {
        const uint32_t at = uint32_t(section.size());
        section.insert(section.end(), s.begin(), s.end());
        section.push_back(0);
        return kRva + at;
    };
    put32(section, 12, add_text(library.file));  // Name
    put32(section, 16, 1);                        // Base
    put32(section, 20, functions);
    put32(section, 24, n);
    put32(section, 28, kRva + addresses);
    put32(section, 32, kRva + name_table);
    put32(section, 36, kRva + ordinals);
    for (uint32_t i = 0; i < n; ++i) {
        put32(section, name_table + 4 * i, add_text(names[i]));
        put16(section, ordinals + 2 * i, i);
    }
    const uint32_t directory_size = uint32_t(section.size());
    for (uint32_t i = 0; i < functions; ++i) put32(section, addresses + 4 * i, kRva + directory_size + i);
    section.resize(directory_size + functions, 0xC3);  // the functions: one ret each

    const uint32_t raw_size = round_up(uint32_t(section.size()), kRaw);
    std::vector<uint8_t> b(kRaw + raw_size, 0);
    put16(b, 0, 0x5A4D);  // MZ
    put32(b, 0x3C, 0x40);
    put32(b, 0x40, 0x00004550);  // PE
    put16(b, 0x44, 0x14C);       // i386
    put16(b, 0x46, 1);           // one section
    put16(b, 0x54, 224);         // optional header
    put16(b, 0x56, 0x2102);      // a 32-bit executable library
    const size_t o = 0x58;
    put16(b, o, 0x10B);
    put32(b, o + 28, 0x10000000);  // image base
    put32(b, o + 32, 0x1000);      // section alignment
    put32(b, o + 36, kRaw);        // file alignment
    put32(b, o + 56, kRva + round_up(uint32_t(section.size()), 0x1000));  // SizeOfImage
    put32(b, o + 60, kRaw);                                               // SizeOfHeaders
    put32(b, o + 92, 16);
    put32(b, o + 96, kRva);  // exports
    put32(b, o + 100, directory_size);
    const size_t s = o + 224;
    memcpy(&b[s], ".edata", 6);
    put32(b, s + 8, uint32_t(section.size()));
    put32(b, s + 12, kRva);
    put32(b, s + 16, raw_size);
    put32(b, s + 20, kRaw);
    put32(b, s + 36, 0x60000020);  // code, execute, read
    std::copy(section.begin(), section.end(), b.begin() + kRaw);
    return b;
}

std::string folder;

void remove_folder() {
    for (const Library& l : kLibraries) unlink((folder + "/" + l.file).c_str());
    rmdir(folder.c_str());
}

// The folder, made on the first call; empty if it cannot be.
const std::string& system_folder() {
    static bool made = false;
    if (made) return folder;
    made = true;
    if (const char* given = getenv("FUZZ_SYSTEM_DIR"); given && *given) return folder = given;
    const char* tmp = getenv("TMPDIR");
    const std::string at = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-system-" + std::to_string(getpid());
    if (mkdir(at.c_str(), 0755) != 0) return folder;
    folder = at;
    atexit(remove_folder);
    for (const Library& l : kLibraries) {
        const std::vector<uint8_t> bytes = library_bytes(l);
        FILE* f = fopen((folder + "/" + l.file).c_str(), "wb");
        if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            fprintf(stderr, "fuzz shim: cannot write the system folder's %s in %s\n", l.file, folder.c_str());
            abort();
        }
        fclose(f);
    }
    return folder;
}

}  // namespace

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    const std::string& at = system_folder();
    if (at.empty()) return 0;
    const int chars = MultiByteToWideChar(CP_UTF8, 0, at.data(), int(at.size()), nullptr, 0);
    if (chars <= 0) return 0;
    if (UINT(chars) + 1 > size) return UINT(chars) + 1;
    MultiByteToWideChar(CP_UTF8, 0, at.data(), int(at.size()), buffer, chars);
    buffer[chars] = 0;
    return UINT(chars);
}
