// The documentation's pages as the tests read them: a page by its path in
// the source tree (docs/checking.md) and the rows of a table on it, so that
// the tests can hold the pages' lists and tables to the code's own.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace gaugetest {

inline std::ifstream open_page(const std::string& page) {
    std::ifstream file(std::string(GAUGE_SOURCE_DIR) + "/" + page);
    EXPECT_TRUE(file.is_open()) << page << " cannot be read";
    return file;
}

// The rows of the page's table whose heading row starts with `heading`,
// each row's cells without the blank on either side. A table the page does
// not have, or one without rows, fails the test.
inline std::vector<std::vector<std::string>> page_table(const std::string& page, const std::string& heading) {
    std::ifstream file = open_page(page);
    std::string line;
    while (std::getline(file, line) && line.rfind(heading, 0) != 0) {
    }
    EXPECT_TRUE(file) << page << " has no table headed \"" << heading << "\"";
    std::getline(file, line);  // |---|---|
    std::vector<std::vector<std::string>> rows;
    while (std::getline(file, line) && line.rfind("| ", 0) == 0) {
        std::vector<std::string> cells;
        for (size_t at = 1, bar; (bar = line.find(" |", at)) != std::string::npos; at = bar + 2)
            cells.push_back(line.substr(at + 1, bar - at - 1));
        rows.push_back(cells);
    }
    EXPECT_FALSE(rows.empty()) << page << ": the table headed \"" << heading << "\" has no rows";
    return rows;
}

}  // namespace gaugetest
