// Every built module as a file the panel system loads: exactly the two
// exports, exactly the imports its own code calls, a library entry of its
// own that answers TRUE and does nothing else, no thread-local storage, its
// bitmaps as US English BITMAP resources of the module table's sizes and a
// version resource 1.0.0.0.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "module_image.h"
#include "support/module_table.h"

using namespace contract;
using gaugetest::BitmapFacts;
using gaugetest::kModules;
using gaugetest::ModuleFacts;

namespace {

constexpr WORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033

class ModuleFiles : public testing::TestWithParam<ModuleFacts> {
protected:
    void SetUp() override { ASSERT_TRUE(image.loaded()) << image.error(); }
    HMODULE handle() const { return static_cast<HMODULE>(image.handle()); }
    const IMAGE_NT_HEADERS32& headers() const {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.base());
        return *reinterpret_cast<const IMAGE_NT_HEADERS32*>(image.base() + dos->e_lfanew);
    }
    const IMAGE_DATA_DIRECTORY& directory(int which) const { return headers().OptionalHeader.DataDirectory[which]; }
    std::vector<IMAGE_SECTION_HEADER> sections() const {
        const IMAGE_SECTION_HEADER* first = IMAGE_FIRST_SECTION(&headers());
        return {first, first + headers().FileHeader.NumberOfSections};
    }
    // The bytes of every section the module can write, as they are now.
    std::vector<uint8_t> writable_bytes() const;
    ModuleImage image{GetParam().file};
};

std::vector<uint8_t> ModuleFiles::writable_bytes() const {
    std::vector<uint8_t> bytes;
    for (const IMAGE_SECTION_HEADER& s : sections()) {
        if (!(s.Characteristics & IMAGE_SCN_MEM_WRITE)) continue;
        const auto* at = reinterpret_cast<const uint8_t*>(image.base() + s.VirtualAddress);
        bytes.insert(bytes.end(), at, at + s.Misc.VirtualSize);
    }
    return bytes;
}

TEST_P(ModuleFiles, ExportsExactlyLinkageAndImportTable) {
    std::vector<std::string> names = image.export_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ImportTable", "Linkage"}));
}

// Nothing of the C run time (its start-up alone imports eight functions
// from KERNEL32 and MSVCRT), nothing the module's code does not call, and
// so no data either.
TEST_P(ModuleFiles, ImportsExactlyWhatItsCodeCalls) {
    const std::set<std::string> found = image.imports();
    std::string listed;
    for (const std::string& name : found) listed += " " + name;
    EXPECT_EQ(found, GetParam().imports) << "imports:" << listed;
}

// The library entry is the frame's own: TRUE for every reason, called any
// number of times, and nothing written. The C run time's start-up keeps
// counts and tables in the module's data and runs initialisers there.
TEST_P(ModuleFiles, LibraryEntryAnswersTrueForEveryReasonAndWritesNothing) {
    const uint32_t entry = headers().OptionalHeader.AddressOfEntryPoint;
    ASSERT_NE(entry, 0u) << "no library entry";
    bool in_code = false;
    for (const IMAGE_SECTION_HEADER& s : sections())
        in_code |= (s.Characteristics & IMAGE_SCN_MEM_EXECUTE) && entry >= s.VirtualAddress &&
                   entry - s.VirtualAddress < s.Misc.VirtualSize;
    ASSERT_TRUE(in_code) << "the library entry 0x" << std::hex << entry << " lies outside the module's code";
    using LibraryEntry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
    const auto library_entry = reinterpret_cast<LibraryEntry>(image.base() + entry);
    const std::vector<uint8_t> before = writable_bytes();
    // Process detach last: a run-time start-up would tear itself down there.
    struct Call {
        DWORD reason;
        LPVOID reserved;
    };
    const Call calls[] = {{DLL_THREAD_ATTACH, nullptr}, {DLL_THREAD_DETACH, nullptr},
                          {DLL_PROCESS_ATTACH, nullptr}, {DLL_PROCESS_ATTACH, reinterpret_cast<LPVOID>(1)},
                          {DLL_THREAD_ATTACH, nullptr}, {DLL_PROCESS_DETACH, nullptr}};
    for (const Call& call : calls) {
        SCOPED_TRACE(testing::Message() << "reason " << call.reason << ", reserved " << call.reserved);
        EXPECT_EQ(library_entry(handle(), call.reason, call.reserved), TRUE);
        EXPECT_TRUE(writable_bytes() == before) << "the library entry wrote to the module's data";
    }
}

// No TLS directory (the loader would run its callbacks before the entry)
// and none of the sections the C run time's start-up brings: its
// initialiser tables (.CRT), thread-local data (.tls) and the unwind frames
// its objects carry (.eh_frame).
TEST_P(ModuleFiles, NoThreadLocalStorageAndNoRunTimeSections) {
    EXPECT_EQ(directory(IMAGE_DIRECTORY_ENTRY_TLS).VirtualAddress, 0u) << "a TLS directory";
    for (const IMAGE_SECTION_HEADER& s : sections()) {
        const std::string name(reinterpret_cast<const char*>(s.Name), strnlen(reinterpret_cast<const char*>(s.Name), 8));
        EXPECT_TRUE(name != ".CRT" && name != ".tls" && name.rfind(".eh_fram", 0) != 0) << "a section " << name;
    }
}

TEST_P(ModuleFiles, BitmapsAreUsEnglishBitmapResources) {
    for (const BitmapFacts& b : GetParam().bitmaps) {
        SCOPED_TRACE(b.id);
        HRSRC found =
            FindResourceExA(handle(), MAKEINTRESOURCEA(2) /* RT_BITMAP */, MAKEINTRESOURCEA(b.id), kUsEnglish);
        ASSERT_NE(found, nullptr) << "no US English BITMAP " << b.id;
        // 8-bit uncompressed with a full palette.
        auto info = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(handle(), found)));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->biBitCount, 8);
        EXPECT_EQ(info->biCompression, static_cast<DWORD>(BI_RGB));
        EXPECT_TRUE(info->biClrUsed == 0 || info->biClrUsed == 256) << info->biClrUsed;
        EXPECT_EQ(info->biWidth, b.width);
        EXPECT_EQ(std::abs(info->biHeight), b.height);
    }
}

TEST_P(ModuleFiles, VersionResourceIsOnePointZero) {
    HRSRC found = FindResourceExA(handle(), MAKEINTRESOURCEA(16) /* RT_VERSION */, MAKEINTRESOURCEA(1), kUsEnglish);
    ASSERT_NE(found, nullptr) << "no US English version resource 1";
    const auto* block = static_cast<const uint8_t*>(LockResource(LoadResource(handle(), found)));
    const DWORD size = SizeofResource(handle(), found);
    // VS_VERSIONINFO: its fixed part follows the key "VS_VERSION_INFO",
    // aligned to four bytes; find it by its signature.
    const VS_FIXEDFILEINFO* fixed = nullptr;
    for (DWORD at = 0; at + sizeof(VS_FIXEDFILEINFO) <= size; at += 4) {
        auto candidate = reinterpret_cast<const VS_FIXEDFILEINFO*>(block + at);
        if (candidate->dwSignature == 0xFEEF04BD) {
            fixed = candidate;
            break;
        }
    }
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryModule, ModuleFiles, testing::ValuesIn(kModules),
                         [](const auto& info) { return info.param.stem(); });

}  // namespace
