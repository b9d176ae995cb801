// The panel host handed hostile module files: files made here by patching
// built modules (export and resource directories, bitmap headers, element
// records), libraries whose start-up faults or refuses, files under names
// outside the ANSI code page, under long paths and under two names. Every
// command that loads a module refuses what the checker refuses, with its
// message; walks stay bounded; nothing crashes.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdint.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitmap.h"
#include "checker.h"
#include "child_process.h"
#include "gauge_instance.h"
#include "gauge_records.h"
#include "module_directories.h"
#include "module_files.h"
#include "panel_layout.h"
#include "record_check.h"
#include "render.h"
#include "text.h"

using namespace panelhost;

namespace {

// --- Files --------------------------------------------------------------------------

std::string module_path(const std::string& file) { return std::string(GAUGE_MODULE_DIR) + "/" + file; }
std::string hostile_path(const std::string& file) { return std::string(HOSTILE_MODULE_DIR) + "/" + file; }

std::string slurp(const std::string& path) {
    std::string bytes, why;
    EXPECT_TRUE(read_whole_file(path, bytes, why)) << path << " " << why;
    return bytes;
}

void spill(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path << " error " << GetLastError();
    DWORD put = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &put, nullptr);
    CloseHandle(file);
    ASSERT_EQ(put, bytes.size());
}

void make_folder(const std::string& path) {
    // Every level, so that a long path can be made in one call.
    std::wstring wide = wide_path(path);
    for (size_t at = wide.find_first_of(L"/\\", 7); at != std::wstring::npos; at = wide.find_first_of(L"/\\", at + 1))
        CreateDirectoryW(wide.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(wide.c_str(), nullptr);
    ASSERT_EQ(path_kind(path), PathKind::directory) << path;
}

// A folder of this test's own, under the build's scratch folder.
std::string scratch(const std::string& name) {
    const std::string dir = std::string(SCRATCH_DIR) + "/" + name;
    make_folder(dir);
    return dir;
}

// --- A module file's PE layout, for patching ------------------------------------------

struct Pe {
    std::string bytes;
    uint32_t nt = 0;

    explicit Pe(std::string b) : bytes(std::move(b)) { nt = u32(0x3C); }
    uint32_t u32(uint32_t at) const {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    uint16_t u16(uint32_t at) const {
        uint16_t v;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    }
    void put32(uint32_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    void put16(uint32_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
    uint32_t directory_rva(int which) const { return u32(nt + 24 + 96 + 8 * which); }
    uint32_t image_size() const { return u32(nt + 24 + 56); }
    // File offset of an RVA, through the section table.
    uint32_t offset(uint32_t rva) const {
        const uint32_t sections = nt + 24 + u16(nt + 20);
        for (uint32_t i = 0; i < u16(nt + 6); ++i) {
            const uint32_t s = sections + 40 * i;
            const uint32_t va = u32(s + 12), raw_size = u32(s + 16), raw = u32(s + 20);
            if (rva >= va && rva - va < raw_size) return raw + (rva - va);
        }
        ADD_FAILURE() << "RVA " << rva << " lies in no section";
        return 0;
    }
    // Resource tree, by file offset.
    uint32_t resource_root() const { return offset(directory_rva(2)); }
    // The entry of directory `dir` (file offset) for numeric id, its file offset.
    uint32_t resource_entry(uint32_t dir, uint32_t id) const {
        const uint32_t count = uint32_t(u16(dir + 12)) + u16(dir + 14);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t e = dir + 16 + 8 * i;
            if (u32(e) == id) return e;
        }
        ADD_FAILURE() << "no resource entry " << id;
        return 0;
    }
    uint32_t below(uint32_t entry) const { return resource_root() + (u32(entry + 4) & 0x7FFFFFFFu); }
    // The data entry (file offset) of resource type/id, first language.
    uint32_t data_entry(uint32_t type, uint32_t id) const {
        const uint32_t names = below(resource_entry(resource_root(), type));
        const uint32_t languages = below(resource_entry(names, id));
        return resource_root() + (u32(languages + 16 + 4) & 0x7FFFFFFFu);
    }
};

// The numeric resources of a module file, by the host's own walk.
std::vector<ModuleResource> resources_of(const std::string& path) {
    const ModuleMapping mapping(path);
    ResourceList list;
    walk_resources(mapping.image(), list);
    for (ModuleResource& r : list.resources) r.address -= mapping.image().base();  // as RVAs
    return list.resources;
}

// --- The program, run as a panel designer runs it -------------------------------------

struct ProgramRun {
    DWORD exit_code = 0;
    std::string output;
};

ProgramRun run_panelhost(const std::vector<std::string>& args) {
    const gaugetest::ChildRun run = gaugetest::run_child(PANELHOST_PROGRAM, args, {.merge_output = true});
    if (!run.started) return {~0u, "cannot start panelhost: " + run.why};
    EXPECT_FALSE(run.timed_out) << "panelhost did not end";
    return {run.exit_code, run.out};
}

std::string failures_of(const CheckReport& report) {
    std::string out;
    for (const CheckLine& l : report.lines)
        if (!l.passed) out += "  FAIL " + l.subject + ": " + l.detail + "\n";
    return out;
}

const CheckLine* line_of(const CheckReport& report, bool passed, const std::string& subject) {
    for (const CheckLine& l : report.lines)
        if (l.passed == passed && l.subject.find(subject) != std::string::npos) return &l;
    return nullptr;
}

CheckOptions check_options() {
    CheckOptions o;
    o.child_program = PANELHOST_PROGRAM;
    return o;
}

// Every way into loading a module refuses `file` with `refusal` (the
// checker's static failure, "subject: detail"), and the checker says it.
void expect_refused_everywhere(const std::string& dir, const std::string& file, const std::string& gauge,
                               const std::string& refusal) {
    const std::string path = dir + "/" + file;
    EXPECT_EQ(static_refusal(path), refusal);
    const CheckReport report = check_module(path, check_options());
    EXPECT_FALSE(report.passed());
    bool listed = false;
    for (const CheckLine& l : report.lines) listed = listed || (!l.passed && l.subject + ": " + l.detail == refusal);
    EXPECT_TRUE(listed) << failures_of(report);

    SimModel model;
    std::string error;
    EXPECT_EQ(GaugeInstance::load(path, gauge, model, &error), nullptr);
    EXPECT_EQ(error, file + ": " + refusal);

    const ProgramRun run = run_panelhost({"run", path, gauge, "frames", "1"});
    EXPECT_EQ(run.exit_code, 1u) << run.output;
    EXPECT_NE(run.output.find(file + ": " + refusal), std::string::npos) << run.output;

    const std::string script = dir + "/" + file + ".txt";
    spill(script, "load " + path + " " + gauge + "\nframes 1\n");
    const ProgramRun scripted = run_panelhost({"--script", script});
    EXPECT_EQ(scripted.exit_code, 1u) << scripted.output;
    EXPECT_NE(scripted.output.find(refusal), std::string::npos) << scripted.output;

    const std::string layout = dir + "/" + file + ".panel";
    spill(layout, "gauge " + file + " \"" + gauge + "\" at 0 0\n");
    const ProgramRun panel = run_panelhost({"panel", layout, "--out", dir + "/" + file + ".png"});
    EXPECT_EQ(panel.exit_code, 1u) << panel.output;
    EXPECT_NE(panel.output.find(":1: " + file + ": " + refusal), std::string::npos) << panel.output;
}

}  // namespace

// --- Export directories ---------------------------------------------------------------

struct ExportPatch {
    const char* name;
    uint32_t field;  // offset in IMAGE_EXPORT_DIRECTORY
    uint32_t value;
    const char* refusal;
};

TEST(HostileExports, EveryLoadingCommandRefusesWhatTheCheckerRefuses) {
    const ExportPatch patches[] = {
        {"wild_names", 32, 0x7FFF0000, "exports: export name table runs outside the module"},
        {"wild_ordinals", 36, 0x7FFF0000, "exports: export name table runs outside the module"},
        {"wild_functions", 28, 0x7FFF0000, "exports: export address table runs outside the module"},
        {"huge_count", 20, 0x40000000, "exports: the export directory claims 1073741824 functions and 2 names"},
    };
    const std::string dir = scratch("exports");
    const Pe sound(slurp(module_path("ignition_starboard.gau")));
    for (const ExportPatch& p : patches) {
        SCOPED_TRACE(p.name);
        Pe pe = sound;
        pe.put32(pe.offset(pe.directory_rva(0)) + p.field, p.value);
        const std::string file = std::string(p.name) + ".gau";
        spill(dir + "/" + file, pe.bytes);
        expect_refused_everywhere(dir, file, "ignition_starboard", p.refusal);
    }
}

// --- Files the loader refuses or faults on -----------------------------------------------

namespace {

// The sound switch module with one more base relocation block, for the
// page at `page`, holding `entries`; the block's number.
uint32_t add_relocation_block(Pe& pe, uint32_t page, const std::vector<uint16_t>& entries) {
    const uint32_t optional = pe.nt + 24;
    const uint32_t rva = pe.directory_rva(5), size = pe.u32(optional + 96 + 8 * 5 + 4);
    uint32_t blocks = 0;
    for (uint32_t at = 0; at < size; at += pe.u32(pe.offset(rva + at) + 4)) ++blocks;
    const uint32_t end = pe.offset(rva) + size, block_size = 8 + 2 * uint32_t(entries.size());
    pe.put32(end, page);
    pe.put32(end + 4, block_size);
    for (size_t i = 0; i < entries.size(); ++i) pe.put16(end + 8 + 2 * uint32_t(i), entries[i]);
    pe.put32(optional + 96 + 8 * 5 + 4, size + block_size);
    const uint32_t sections = optional + pe.u16(pe.nt + 20);
    for (uint32_t i = 0; i < pe.u16(pe.nt + 6); ++i)
        if (pe.u32(sections + 40 * i + 12) == rva) pe.put32(sections + 40 * i + 8, size + block_size);
    return blocks;
}

// The sound switch module placed where the loader must relocate it (at
// the program's own base), with one more relocation entry, aimed at a
// word of its PE header.
std::string relocated_into_header(std::string& refusal) {
    Pe pe(slurp(module_path("ignition_starboard.gau")));
    pe.put32(pe.nt + 24 + 28, 0x00400000);
    // Page RVA 0, the headers: the 32-bit word at 0x3C, then padding.
    const uint32_t block = add_relocation_block(pe, 0, {(3 << 12) | 0x3C, 0});
    refusal = "file: base relocations: block " + std::to_string(block) +
              " (page RVA 0x0), entry 0, aims at RVA 0x3C, inside the PE header: the loader would write into the header";
    return pe.bytes;
}

// A relocation block of the sound switch module that ends in the high half
// of a high-adjust pair (type 4), whose low half would be the next entry,
// after a sound 32-bit entry.
std::string high_adjust_cut(std::string& refusal) {
    Pe pe(slurp(module_path("ignition_starboard.gau")));
    const uint32_t code = pe.u32(pe.nt + 24 + pe.u16(pe.nt + 20) + 12);  // the first section's RVA
    const uint32_t block = add_relocation_block(pe, code, {(3 << 12) | 0x10, (4 << 12) | 0x20});
    refusal = "file: base relocations: block " + std::to_string(block) + " (page RVA " + hex(code) +
              "), entry 1, is a high-adjust entry with no low half after it";
    return pe.bytes;
}

// A section table of 96 entries, past the headers, or also past the end
// of a file cut after its headers.
std::string table_out_of_bounds(bool cut, std::string& refusal) {
    Pe pe(slurp(module_path("ignition_starboard.gau")));
    pe.put16(pe.nt + 6, 96);
    const uint32_t table = pe.nt + 24 + pe.u16(pe.nt + 20);
    const uint32_t headers = pe.u32(pe.nt + 24 + 60);
    if (cut) pe.bytes.resize(headers);
    refusal = "file: section table: 96 sections of 40 bytes at file offset " + hex(table) + " run past the " +
              (cut ? "end of the file (" + std::to_string(headers) + " bytes)" : "headers (SizeOfHeaders " + hex(headers) + ")");
    return pe.bytes;
}

// The file cut 256 bytes short, inside its last section's raw data.
std::string raw_data_past_end(std::string& refusal) {
    Pe pe(slurp(module_path("ignition_starboard.gau")));
    const uint16_t count = pe.u16(pe.nt + 6);
    const uint32_t last = pe.nt + 24 + pe.u16(pe.nt + 20) + 40 * (count - 1u);
    pe.bytes.resize(pe.bytes.size() - 256);
    refusal = "file: section " + std::to_string(count) + " (" + std::string(&pe.bytes[last], strnlen(&pe.bytes[last], 8)) +
              "): its raw data at file offset " + hex(pe.u32(last + 20)) + ", " + hex(pe.u32(last + 16)) +
              " bytes, runs past the end of the file (" + std::to_string(pe.bytes.size()) +
              " bytes): the loader refuses such an image";
    return pe.bytes;
}

std::string system_folder() {
    char folder[MAX_PATH + 1] = {};
    GetSystemDirectoryA(folder, MAX_PATH);
    return folder;
}

// The LCD module, which imports one function of USER32, with the text of
// that name or of its library's name rewritten (same length).
std::string import_renamed(const std::string& from, const std::string& to, std::string& refusal) {
    std::string bytes = slurp(module_path("airtemp_lcd.gau"));
    const size_t at = bytes.find(from + '\0');
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    refusal = from == "USER32.dll"
                  ? "import " + to + ": library " + to + " is not found beside the module or in the system folder (" +
                        system_folder() + "): the loader refuses a module whose library is missing"
                  : "import USER32.dll: " + system_folder() + "\\USER32.dll does not export " + to +
                        ": the loader refuses a module that imports a function its library does not export";
    return bytes;
}

}  // namespace

// Each is refused by every command with a line naming what and where,
// and the checker goes on to the next module of its command line. The
// first one made Wine's loader fault in the checker's own process.
struct HostileFile {
    const char* file;
    const char* gauge;
    std::string (*make)(std::string& refusal);  // the file's bytes, and the line that refuses it
};
void PrintTo(const HostileFile& c, std::ostream* out) { *out << c.file; }

const HostileFile kHostileFiles[] = {
    {"relocated_into_header.gau", "ignition_starboard", relocated_into_header},
    {"high_adjust_cut.gau", "ignition_starboard", high_adjust_cut},
    {"table_past_headers.gau", "ignition_starboard", [](std::string& r) { return table_out_of_bounds(false, r); }},
    {"table_past_end.gau", "ignition_starboard", [](std::string& r) { return table_out_of_bounds(true, r); }},
    {"raw_past_end.gau", "ignition_starboard", raw_data_past_end},
    {"function_not_exported.gau", "SDK.Temperature",
     [](std::string& r) { return import_renamed("wsprintfA", "wsprintfQ", r); }},
    {"library_missing.gau", "SDK.Temperature",
     [](std::string& r) { return import_renamed("USER32.dll", "NOSUCH.dll", r); }},
    // A name with a wildcard names no library, though a search would match one.
    {"library_by_pattern.gau", "SDK.Temperature",
     [](std::string& r) { return import_renamed("USER32.dll", "USER3*.dll", r); }},
};

class HostileFiles : public testing::TestWithParam<HostileFile> {};

TEST_P(HostileFiles, RefusedWithWhatAndWhereAndTheNextModuleIsChecked) {
    const HostileFile& c = GetParam();
    std::string refusal;
    const std::string bytes = c.make(refusal);
    // A folder of each case's own: the cases run side by side.
    const std::string dir = scratch(std::string("files_") + c.file);
    spill(dir + "/" + c.file, bytes);
    expect_refused_everywhere(dir, c.file, c.gauge, refusal);
    const ProgramRun run = run_panelhost({"check", dir + "/" + c.file, module_path("ignition_port.gau")});
    EXPECT_EQ(run.exit_code, 1u) << run.output;
    EXPECT_NE(run.output.find("FAIL " + refusal), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\nignition_port.gau: all "), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Crafted, HostileFiles, testing::ValuesIn(kHostileFiles),
                         [](const testing::TestParamInfo<HostileFile>& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

// --- Library start-up -------------------------------------------------------------------

TEST(LibraryStartUp, AFaultOrARefusalIsSaidAndTheHostCarriesOn) {
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"hostile_startup_faults.gau",
         "hostile_startup_faults.gau: its library start-up (DllMain) faulted: access violation at 0x"},
        {"hostile_startup_refuses.gau",
         "hostile_startup_refuses.gau: its library start-up (DllMain) returned FALSE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The checker's static half runs no code of it: the file itself is sound.
        EXPECT_EQ(static_refusal(hostile_path(c.file)), "");
        SimModel model;
        std::string error;
        EXPECT_EQ(GaugeInstance::load(hostile_path(c.file), "defective_gauge", model, &error), nullptr);
        EXPECT_EQ(error.substr(0, std::strlen(c.message)), c.message);
        const ProgramRun run = run_panelhost({"run", hostile_path(c.file), "defective_gauge", "frames", "1"});
        EXPECT_EQ(run.exit_code, 1u) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    // The fault's address is told inside the module.
    SimModel model;
    std::string error;
    GaugeInstance::load(hostile_path("hostile_startup_faults.gau"), "defective_gauge", model, &error);
    EXPECT_NE(error.find("(reading or writing 0x00000010) (module+0x"), std::string::npos) << error;
    // And the host loads the next module as ever.
    auto sound = GaugeInstance::load(hostile_path("hostile_spare_resource.gau"), "defective_gauge", model, &error);
    ASSERT_TRUE(sound) << error;
    EXPECT_TRUE(sound->ensure_installed());
}

// A gauge's name is read from a mapping that runs none of the module's code,
// so a module whose start-up faults or refuses still has its names read,
// and a layout that picks a gauge by prefix reaches the start-up and says
// what it did there.
TEST(LibraryStartUp, GaugeNamesAreReadWithoutRunningIt) {
    const std::string dir = scratch("startup_names");
    for (const char* file : {"hostile_startup_faults.gau", "hostile_startup_refuses.gau"}) {
        SCOPED_TRACE(file);
        const ReadModule read = check_statically(hostile_path(file)).module;
        EXPECT_EQ(read.refusal, "");
        EXPECT_EQ(read.gauge_names, std::vector<std::string>{"defective_gauge"});

        const std::string layout = dir + "/" + file + ".panel";
        spill(layout, "gauge " + hostile_path(file) + " \"defective*\" at 0 0\n");
        const ProgramRun panel = run_panelhost({"panel", layout, "--out", dir + "/" + file + ".png"});
        EXPECT_EQ(panel.exit_code, 1u) << panel.output;
        EXPECT_NE(panel.output.find(":1: " + std::string(file) + ": its library start-up (DllMain) "),
                  std::string::npos)
            << panel.output;
    }
}

// --- Paths --------------------------------------------------------------------------------

TEST(ModulePaths, AFolderIsCalledAFolder) {
    const std::string dir = scratch("a folder.gau");
    const CheckReport report = check_module(dir, check_options());
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_EQ(report.lines[0].detail, "is a directory, not a module file: " + dir);
    SimModel model;
    std::string error;
    EXPECT_EQ(GaugeInstance::load(dir, "", model, &error), nullptr);
    EXPECT_EQ(error, "a folder.gau: file: is a directory, not a module file: " + dir);
    const ProgramRun run = run_panelhost({"check", dir});
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_NE(run.output.find("FAIL file: is a directory, not a module file"), std::string::npos) << run.output;
}

TEST(ModulePaths, NamesOutsideTheCodePageAndLongPathsLoadAsAnyOther) {
    const std::string sound = slurp(module_path("ignition_starboard.gau"));
    std::string long_dir = scratch("long");
    while (long_dir.size() < 300) long_dir += "/a-folder-of-forty-characters-in-a-path";
    const std::string folders[] = {
        scratch("Z\xC3\xBCrich \xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC"),  // Zürich Ω 日本
        long_dir,
    };
    for (const std::string& dir : folders) {
        SCOPED_TRACE(dir);
        make_folder(dir);
        const std::string path = dir + "/z\xC3\xBCndung.gau";  // zündung
        spill(path, sound);
        EXPECT_TRUE(is_file(path));
        EXPECT_EQ(static_refusal(path), "");
        SimModel model;
        std::string error;
        auto gauge = GaugeInstance::load(path, "ignition_starboard", model, &error);
        ASSERT_TRUE(gauge) << error;
        EXPECT_TRUE(gauge->ensure_installed());
        gauge.reset();

        const ProgramRun run = run_panelhost({"run", path, "ignition_starboard", "frames", "1"});
        EXPECT_EQ(run.exit_code, 0u) << run.output;
        const std::string layout = dir + "/\xC3\xA9tude.panel";  // étude
        spill(layout, "gauge z\xC3\xBCndung.gau ignition_starboard at 0 0\n");
        const ProgramRun panel = run_panelhost({"panel", layout, "--out", scratch("pictures") + "/panel.png"});
        EXPECT_EQ(panel.exit_code, 0u) << panel.output;
    }
}

// --- One read of a module file ---------------------------------------------------------

// The file's bytes patched in place, its size and write time kept: the
// first `from` becomes `to` (of the same length).
void patch_in_place(const std::string& path, const std::string& from, const std::string& to) {
    HANDLE file = CreateFileW(wide_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    FILETIME written{};
    ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
    std::string bytes = slurp(path);
    const size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << path;
    ASSERT_EQ(from.size(), to.size());
    bytes.replace(at, to.size(), to);
    file = CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD put = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &put, nullptr);
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
    ASSERT_EQ(put, bytes.size());
}

// "Linkage" becomes "Linkagf".
void rename_linkage_in_place(const std::string& path) {
    patch_in_place(path, std::string("Linkage\0", 8), std::string("Linkagf\0", 8));
}

// Every read of a module file is judged: a file that passed once and was
// rewritten with its size and write time kept is refused when read again,
// as a host that remembered passed files by those would not. And a module
// is loaded from the read that judged it: a file changed after that read is
// not loaded in its place, however it was changed (its size and write time
// kept too: the file system moves its change time, which no program sets).
TEST(ModuleRead, EachReadIsJudgedAndTheLoadIsOfThatRead) {
    const std::string dir = scratch("one_read");
    const std::string path = dir + "/ignition_starboard.gau";
    spill(path, slurp(module_path("ignition_starboard.gau")));
    ASSERT_EQ(static_refusal(path), "");
    rename_linkage_in_place(path);
    EXPECT_NE(static_refusal(path).find("export Linkage: missing"), std::string::npos) << static_refusal(path);

    const struct {
        const char* change;
        void (*make)(const std::string& path);
    } changes[] = {
        {"rewritten with another module's bytes",
         [](const std::string& at) { spill(at, slurp(module_path("ignition_port.gau"))); }},
        {"patched in place, its size and write time kept", rename_linkage_in_place},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        spill(path, slurp(module_path("ignition_starboard.gau")));
        const ReadModule read = check_statically(path).module;
        ASSERT_EQ(read.refusal, "");
        EXPECT_EQ(read.gauge_names, std::vector<std::string>{"ignition_starboard"});
        c.make(path);
        SimModel model;
        std::string error;
        EXPECT_EQ(GaugeInstance::load(read, "ignition_starboard", model, &error), nullptr);
        EXPECT_EQ(error, "ignition_starboard.gau: file: changed on disk since the host read and checked it; read it "
                         "again to load it");
    }
}

// What a library beside a module exports is read again once the library
// changed, however it was changed: the LCD module made to import its one
// function from a copy of USER32 beside it, which is then patched in place
// (its size and write time kept) to export that function under another name.
TEST(ModuleRead, ALibraryBesideTheModuleIsReadAgainOnceItChanged) {
    const std::string dir = scratch("library_beside");
    const std::string path = dir + "/airtemp_lcd.gau";
    std::string unused;
    spill(path, import_renamed("USER32.dll", "BESIDE.dll", unused));
    spill(dir + "/BESIDE.dll", slurp(system_folder() + "\\USER32.dll"));
    ASSERT_EQ(static_refusal(path), "");
    patch_in_place(dir + "/BESIDE.dll", std::string("wsprintfA\0", 10), std::string("wsprintfB\0", 10));
    EXPECT_EQ(static_refusal(path), "import BESIDE.dll: " + dir + "/BESIDE.dll does not export wsprintfA: the loader "
                                    "refuses a module that imports a function its library does not export");
}

// --- One module file under two names ---------------------------------------------------

TEST(ModuleIdentity, TheSameFileUnderAnotherNameIsRefusedInALayout) {
    const std::string dir = scratch("identity");
    const std::string first = dir + "/switch.gau";
    spill(first, slurp(module_path("ignition_starboard.gau")));
    DeleteFileW(wide_path(dir + "/hard.gau").c_str());
    ASSERT_TRUE(CreateHardLinkW(wide_path(dir + "/hard.gau").c_str(), wide_path(first).c_str(), nullptr))
        << GetLastError();
    spill(dir + "/copy.gau", slurp(first));  // a copy is another file

    FileIdentity a, b, c;
    std::string why;
    ASSERT_TRUE(file_identity(first, a, why)) << why;
    ASSERT_TRUE(file_identity(dir + "/hard.gau", b, why)) << why;
    ASSERT_TRUE(file_identity(dir + "/copy.gau", c, why)) << why;
    EXPECT_TRUE(a.same_file(b));
    EXPECT_FALSE(a.same_file(c));

    const std::string symbolic = std::string(LINKED_DIR) + "/symbolic.gau";  // to the built module
    const struct {
        std::string first, second;
        std::string error;  // empty: accepted
    } cases[] = {
        {"switch.gau", "hard.gau", "identity.panel:3: hard.gau is already placed on line 1"},
        {"switch.gau", "./sub/../switch.gau", "identity.panel:3: ./sub/../switch.gau is already placed on line 1"},
        {module_path("ignition_starboard.gau"), symbolic, "identity.panel:3: " + symbolic + " is already placed on line 1"},
        {"switch.gau", "copy.gau", ""},
    };
    make_folder(dir + "/sub");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        const std::string text = "gauge " + c.first + " ignition_starboard at 0 0\n# the other\ngauge " +
                                 c.second + " ignition_starboard at 100 0\n";
        PanelLayout layout;
        std::string error;
        const bool ok = parse_panel_layout(text, dir + "/identity.panel", {dir}, layout, error);
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << error;
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// --- Resource trees ---------------------------------------------------------------------

namespace {

// The spare-resource module with its RCDATA resource 300 rewritten: the
// bytes become directories of the test's making, and the root's RCDATA
// entry points at the first of them.
struct SpareTree {
    Pe pe{slurp(hostile_path("hostile_spare_resource.gau"))};
    uint32_t root = pe.resource_root();
    uint32_t spare = pe.offset(pe.u32(pe.data_entry(10, 300)));  // file offset of the spare bytes
    uint32_t spare_size = pe.u32(pe.data_entry(10, 300) + 4);
    uint32_t rsrc_rva = pe.directory_rva(2);
    uint32_t spare_rva = pe.u32(pe.data_entry(10, 300));

    // Offset from the resource root of spare byte `at`.
    uint32_t tree_offset(uint32_t at) const { return spare_rva - rsrc_rva + at; }
    // A directory of `count` id entries at spare byte `at`, every entry
    // pointing at `target` (a tree offset, with the directory bit or not).
    void directory(uint32_t at, uint32_t count, uint32_t target) {
        EXPECT_LE(at + 16 + 8 * count, spare_size);
        std::memset(&pe.bytes[spare + at], 0, 16);
        pe.put16(spare + at + 14, uint16_t(count));
        for (uint32_t i = 0; i < count; ++i) {
            pe.put32(spare + at + 16 + 8 * i, i + 1);
            pe.put32(spare + at + 20 + 8 * i, target);
        }
    }
    void point_rcdata_at(uint32_t at) { pe.put32(pe.resource_entry(root, 10) + 4, 0x80000000u | tree_offset(at)); }
};

}  // namespace

TEST(HostileResources, SharedAndLoopingDirectoriesEndAndTheGoodEntriesStay) {
    const std::string dir = scratch("resources");
    struct Case {
        const char* name;
        const char* defect;
    };
    std::vector<std::pair<Case, std::string>> files;
    {
        // 4096 names sharing one language directory of 4096 entries, all the
        // same data entry: 16 million resources to a walk that follows them.
        SpareTree t;
        t.directory(0, 4096, 0x80000000u | t.tree_offset(32768 + 64));
        t.directory(32768 + 64, 4096, t.tree_offset(32768 + 48));
        std::memcpy(&t.pe.bytes[t.spare + 32768 + 48], &t.pe.bytes[t.pe.data_entry(10, 300)], 16);
        t.point_rcdata_at(0);
        files.push_back({{"shared.gau", "is reached a second time: its directories share a subdirectory"},
                         t.pe.bytes});
    }
    {
        // A name entry pointing back at the root.
        SpareTree t;
        t.directory(0, 3, 0x80000000u);
        t.point_rcdata_at(0);
        files.push_back({{"loop.gau", "resource directory at offset 0x0 is reached a second time"}, t.pe.bytes});
    }
    {
        // One bitmap's data entry pointing outside the module.
        Pe pe(slurp(hostile_path("hostile_spare_resource.gau")));
        pe.put32(pe.data_entry(2, 8198), 0x7FFFFFF0);
        files.push_back({{"bad_data.gau", "resource type 2 number 8198 language 1033: its "}, pe.bytes});
    }
    for (const auto& [c, bytes] : files) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        spill(path, bytes);
        const CheckReport report = check_module(path, check_options());
        const CheckLine* defect = line_of(report, false, "resources");
        ASSERT_NE(defect, nullptr) << failures_of(report);
        EXPECT_NE(defect->detail.find(c.defect), std::string::npos) << defect->detail;
        // Everything the tree holds apart from the bad entry is still found.
        EXPECT_NE(line_of(report, true, "version resource"), nullptr) << failures_of(report);
        for (const CheckLine& l : report.lines) {
            if (!l.passed && l.subject != "resources" && l.subject != "run") {
                EXPECT_NE(l.detail.find("bitmap 8198"), std::string::npos) << l.subject << ": " << l.detail;
            }
        }
        // And no command loads it.
        SimModel model;
        std::string error;
        EXPECT_EQ(GaugeInstance::load(path, "defective_gauge", model, &error), nullptr);
        EXPECT_EQ(error, std::string(c.name) + ": resources: " + defect->detail);
    }
}

// --- Sizes -----------------------------------------------------------------------------

TEST(HostileSizes, ABitmapClaimingMoreThanTheModuleHoldsIsRefused) {
    // The bitmap whose data lies last in the image claims 64 KiB past its
    // end, and a header to match.
    const std::string path = hostile_path("hostile_spare_resource.gau");
    std::vector<ModuleResource> bitmaps;
    for (const ModuleResource& r : resources_of(path))
        if (r.type == kResourceBitmap) bitmaps.push_back(r);
    ASSERT_FALSE(bitmaps.empty());
    ModuleResource last = bitmaps.front();
    for (const ModuleResource& r : bitmaps)
        if (r.address > last.address) last = r;
    Pe pe(slurp(path));
    const uint32_t claimed = pe.image_size() - last.address + 65536;
    pe.put32(pe.data_entry(2, last.id) + 4, claimed);
    const uint32_t header = pe.offset(last.address);
    pe.put32(header + 4, 1024);                                      // width
    pe.put32(header + 8, (claimed - 40 - 1024) / 1024);              // height to fill the claim
    const std::string file = scratch("sizes") + "/claims_more.gau";
    spill(file, pe.bytes);

    const ModuleMapping mapping(file);
    ASSERT_TRUE(mapping.valid()) << mapping.refusal();
    ResourceList list;
    walk_resources(mapping.image(), list);
    Bitmap decoded;
    std::string why;
    EXPECT_FALSE(load_bitmap_resource(mapping.image(), list, int32_t(last.id), decoded, why));
    // The walk already leaves out a resource whose data runs past the
    // image, and says so; the decoder is never handed more than the image
    // holds, and every line of the report tells one account of it.
    const std::string refused = "its " + std::to_string(claimed) + " bytes of data at RVA " + hex(last.address) +
                                " lie outside the module";
    EXPECT_EQ(why, "bitmap " + std::to_string(last.id) + " was refused with the module's resources: " + refused);
    const CheckReport report = check_module(file, check_options());
    const std::string bitmap = "bitmap " + std::to_string(last.id);
    size_t told = 0;
    for (const CheckLine& l : report.lines) {
        if (l.passed || l.subject == "run") continue;
        EXPECT_NE(l.detail.find(refused), std::string::npos) << l.subject << ": " << l.detail;
        EXPECT_EQ(l.detail.find("missing"), std::string::npos) << l.subject << ": " << l.detail;
        told += l.detail.find(bitmap) != std::string::npos || l.subject == "resources";
    }
    EXPECT_GE(told, 2u) << failures_of(report);
    EXPECT_NE(static_refusal(file), "");
}

TEST(HostileSizes, StringBoxesBeyondTheLimitsAreRefusedAndNeverDrawn) {
    const Pe sound(slurp(module_path("airtemp_lcd.gau")));
    // The string element, found through the host's own load.
    SimModel model;
    std::string error;
    auto lcd = GaugeInstance::load(module_path("airtemp_lcd.gau"), "SDK.Temperature", model, &error);
    ASSERT_TRUE(lcd) << error;
    ASSERT_TRUE(lcd->ensure_installed());
    const ElementState* text = lcd->elements().first_of_kind(kElementString);
    ASSERT_NE(text, nullptr);
    const uint32_t record_rva = reinterpret_cast<uint32_t>(text->element) - lcd->image().base();
    const struct {
        int32_t w, h;
    } boxes[] = {{INT32_MIN, 20}, {0x7FFFFFFF, 20}, {65536, 32768}, {20, 0}, {20, -5}, {4097, 10}};
    const std::string dir = scratch("boxes");
    for (const auto& box : boxes) {
        const std::string label = std::to_string(box.w) + " x " + std::to_string(box.h);
        SCOPED_TRACE(label);
        Pe pe = sound;
        const uint32_t at = pe.offset(record_rva);
        pe.put32(at + offsetof(StringElement, box_width), uint32_t(box.w));
        pe.put32(at + offsetof(StringElement, box_height), uint32_t(box.h));
        const std::string path = dir + "/box.gau";
        spill(path, pe.bytes);
        const std::string refusal = static_refusal(path);
        EXPECT_NE(refusal.find("text box is " + label + " pixels"), std::string::npos) << refusal;

        // A box the module changes once installed is not drawn either.
        auto* record = reinterpret_cast<StringElement*>(text->element);
        const int32_t w = record->box_width, h = record->box_height;
        GaugeRenderer renderer;
        lcd->elements().set_painter(&renderer);
        record->box_width = box.w;
        record->box_height = box.h;
        EXPECT_TRUE(lcd->frame());
        lcd->elements().set_painter(nullptr);
        record->box_width = w;
        record->box_height = h;
    }
}

TEST(HostileSizes, AGaugeScaledBeyondTheSurfaceLimitIsRefused) {
    // A root bitmap of 4 x 8192 pixels, scaled to the widest gauge a layout
    // allows: 4096 x 8 million pixels.
    const std::string path = module_path("headtemp_dial.gau");
    SimModel model;
    std::string error;
    std::vector<ModuleResource> bitmaps;
    uint32_t root_id = 0;
    {
        auto dial = GaugeInstance::load(path, "", model, &error);
        ASSERT_TRUE(dial) << error;
        ASSERT_TRUE(dial->ensure_installed());
        root_id = uint32_t(dial->elements().element(0)->bitmap()->resource);
    }
    for (const ModuleResource& r : resources_of(path))
        if (r.type == kResourceBitmap && r.id == root_id) bitmaps.push_back(r);
    ASSERT_EQ(bitmaps.size(), 1u);
    Pe pe(slurp(path));
    ASSERT_GE(bitmaps[0].size, 40u + 1024u + 4u * 8192u) << "the root bitmap is too small to patch";
    const uint32_t header = pe.offset(bitmaps[0].address);
    pe.put32(header + 4, 4);
    pe.put32(header + 8, 8192);
    const std::string dir = scratch("surface");
    spill(dir + "/tall.gau", pe.bytes);
    PanelLayout layout;
    ASSERT_TRUE(parse_panel_layout("gauge tall.gau headtemp_dial at 0 0 width 4096\n", dir + "/tall.panel", {dir},
                                   layout, error))
        << error;
    auto panel = Panel::open(layout, &error);
    EXPECT_EQ(panel, nullptr);
    EXPECT_NE(error.find("tall.panel:1: tall.gau: the gauge's root bitmap of 4 x 8192 pixels at width 4096 makes "
                         "a surface beyond"),
              std::string::npos)
        << error;
}
