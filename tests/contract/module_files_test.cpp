// Every built module as a file the panel system loads: exactly the two
// exports, no libraries beyond the system ones it uses, its bitmaps as US
// English BITMAP resources of the module table's sizes and a version
// resource 1.0.0.0.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>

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
    ModuleImage image{GetParam().file};
};

TEST_P(ModuleFiles, ExportsExactlyLinkageAndImportTable) {
    std::vector<std::string> names = image.export_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ImportTable", "Linkage"}));
}

TEST_P(ModuleFiles, ImportsOnlySystemLibrariesItUses) {
    for (const std::string& library : image.imported_libraries())
        EXPECT_TRUE(GetParam().libraries.count(library)) << "imports " << library;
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
