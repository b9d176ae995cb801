// What a read script must be, whatever its bytes: either read, every step
// with its row, a row the script's subject takes, its name first and its
// arguments within the row's count; or refused, with words saying where.
#pragma once

#include <stdlib.h>

#include <string>
#include <vector>

#include "script_engine.h"

namespace fuzzcheck {

inline void check_read(bool read, panelhost::Subject subject, const std::vector<panelhost::ScriptStep>& steps,
                       const std::string& error) {
    if (!read) {
        if (error.empty()) abort();
        return;
    }
    const panelhost::StepFor other =
        subject == panelhost::Subject::gauge ? panelhost::StepFor::panel : panelhost::StepFor::gauge;
    for (const panelhost::ScriptStep& s : steps) {
        if (!s.row || s.row->on == other || s.words.empty() || s.words[0] != s.row->name) abort();
        const int given = int(s.words.size()) - 1;
        if (!s.row->rest_of_line && (given < s.row->min_args || given > s.row->max_args)) abort();
    }
}

// The text's lines as a command line's words.
inline std::vector<std::string> lines_as_words(const std::string& text) {
    std::vector<std::string> words(1);
    for (char c : text) {
        if (c == '\n')
            words.emplace_back();
        else
            words.back().push_back(c);
    }
    return words;
}

}  // namespace fuzzcheck
