// The inputs the fuzz targets found faults with (tests/fuzz/findings/<target>/,
// each kept minimised after its fix), replayed through the panel host as it
// is built and run, under Wine: each gets a clear answer (a refusal that
// says why, or a reading that keeps the reader's promises), never a crash.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap.h"
#include "commands.h"
#include "gauge_data.h"
#include "module_files.h"
#include "number_properties.h"
#include "panel_layout.h"
#include "pe_file.h"
#include "record_check.h"
#include "text_properties.h"

using namespace panelhost;

namespace {

const std::string kFindings = std::string(GAUGE_SOURCE_DIR) + "/tests/fuzz/findings";

// What is wrong with the host's answer to one kept input, or empty.
using Replay = std::function<std::string(const std::string& path, const std::string& bytes)>;

std::string command_refuses(const std::string& path) {
    std::ostringstream out, err;
    const int status = run_command_line({"--script", path}, out, err);
    if (status == 0) return "the script ran to its end: " + out.str();
    if (err.str().find("error: ") == std::string::npos) return "exit status " + std::to_string(status) + " without an error";
    return {};
}

const std::map<std::string, Replay> kReplays = {
    {"numbers",
     [](const std::string&, const std::string& bytes) {
         return number_properties::defect(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
     }},
    {"text_lines", [](const std::string&, const std::string& bytes) { return text_properties::defect(bytes); }},
    {"module_file",
     [](const std::string& path, const std::string&) -> std::string {
         const CheckReport report = check_statically(path).report;
         if (report.passed()) return "the checker passed it";
         for (const CheckLine& l : report.lines)
             if (!l.passed && !l.skipped && l.detail.empty()) return l.subject + " failed without saying why";
         return static_refusal(path).empty() ? "loading does not refuse it" : "";
     }},
    // A PE file the reader alone found a fault with: the host's check
    // reads it to a report whose every failure says why, and its
    // relocations get one verdict wherever the image is placed.
    {"pe_file",
     [](const std::string& path, const std::string& bytes) -> std::string {
         const CheckReport report = check_statically(path).report;
         if (report.lines.empty()) return "no report";
         for (const CheckLine& l : report.lines)
             if (!l.passed && !l.skipped && l.detail.empty()) return l.subject + " failed without saying why";
         const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
         PeHeaders h;
         PeDefect defect;
         if (!read_pe_headers(data, bytes.size(), h, defect) || !check_raw_data(h, bytes.size(), defect)) return "";
         std::vector<uint8_t> own = lay_out_image(data, bytes.size(), h), moved = own;
         PeDefect at_own, elsewhere;
         const bool own_ok = relocate_image(own, h, h.image_base, at_own);
         const bool moved_ok =
             relocate_image(moved, h, h.image_base == 0x10000000u ? 0x20000000u : 0x10000000u, elsewhere);
         if (own_ok != moved_ok || at_own.what != elsewhere.what)
             return "the relocations' verdict depends on where the image is placed: '" + at_own.what + "' against '" +
                    elsewhere.what + "'";
         return "";
     }},
    {"bitmap",
     [](const std::string&, const std::string& bytes) -> std::string {
         Bitmap bitmap;
         std::string why;
         if (!decode_dib(bytes.data(), uint32_t(bytes.size()), bitmap, why)) return why.empty() ? "refused without a reason" : "";
         return bitmap.pixels.size() == size_t(bitmap.width) * size_t(bitmap.height) ? "" : "pixels of the wrong size";
     }},
    {"layout",
     [](const std::string& path, const std::string& bytes) -> std::string {
         PanelLayout layout;
         std::string error;
         if (parse_panel_layout(bytes, path, {GAUGE_MODULE_DIR}, layout, error)) return error.empty() ? "" : "read, with an error";
         return error.rfind(path + ":", 0) == 0 ? "" : "refused without naming the file and line: " + error;
     }},
    // Gauge data is read whole or refused whole, naming the file and line.
    {"gauge_data",
     [](const std::string& path, const std::string& bytes) -> std::string {
         std::vector<GaugeData> gauges;
         std::string error;
         if (parse_gauge_data(bytes, path, gauges, error)) return error.empty() ? "" : "read, with an error";
         if (!gauges.empty()) return "refused, with gauges read: " + error;
         return error.rfind(path + ":", 0) == 0 ? "" : "refused without naming the file: " + error;
     }},
    {"gauge_script", [](const std::string& path, const std::string&) { return command_refuses(path); }},
    {"panel_script", [](const std::string& path, const std::string&) { return command_refuses(path); }},
};

TEST(FuzzFindings, EveryKeptInputGetsAClearAnswerFromTheHost) {
    size_t replayed = 0;
    for (const auto& folder : std::filesystem::directory_iterator(kFindings)) {
        const std::string target = folder.path().filename().string();
        const auto replay = kReplays.find(target);
        ASSERT_NE(replay, kReplays.end()) << "kept findings of a target this test cannot replay: " << target;
        std::vector<std::string> files;
        for (const auto& f : std::filesystem::directory_iterator(folder.path())) files.push_back(f.path().string());
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            std::string bytes, why;
            ASSERT_TRUE(read_whole_file(file, bytes, why)) << file << ": " << why;
            EXPECT_EQ(replay->second(file, bytes), "") << target << ": " << file;
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0u) << "no kept input under " << kFindings;
}

}  // namespace
