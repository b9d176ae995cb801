/*
 * Builds the wording a person meets around the command line: usage text, word lists and
 * suggestions for a mistyped word. A suggestion passes through three layers: did_you_mean asks
 * nearest_word, which measures the known words with edit_distance and keeps the closest within its
 * limits. An empty result means nothing to suggest, and no state is kept between calls.
 */
#include "command_words.h"

#include <algorithm>

namespace panelhost {

std::string usage_lines(const std::string& head, const std::vector<std::string>& items, size_t width) {
    std::string usage, line = head;
    for (const std::string& item : items) {
        // Breaks only a line that already holds an item, so an item wider than the width causes no
        // blank line.
        if (line.size() > head.size() && line.size() + 1 + item.size() > width) {
            usage += line + "\n";
            line = std::string(head.size(), ' ');
        }
        line += " " + item;
    }
    return usage + line + "\n";
}

std::string word_list(const std::vector<std::string>& words, const std::string& last) {
    std::string list;
    for (size_t i = 0; i < words.size(); ++i)
        list += (i == 0 ? "" : i + 1 == words.size() ? " " + last + " " : ", ") + words[i];
    return list;
}

size_t edit_distance(const std::string& a, const std::string& b) {
    // Three rows of the table of distances between the words' beginnings:
    // a swap of neighbours looks two rows back.
    std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // Rotates the buffers: row becomes last, last becomes before, and the oldest is
        // overwritten on the next pass.
        before.swap(last);
        last.swap(row);
    }
    return last[b.size()];
}

std::string nearest_word(const std::string& word, const std::vector<std::string>& known) {
    std::string best;
    size_t best_distance = 0;
    for (const std::string& k : known) {
        const size_t d = edit_distance(word, k);
        // The limit scales with the known word: one edit needs three letters, two need six. 'chek'
        // for 'check' gives 3 <= 5 and passes.
        if (d == 0 || d > 2 || 3 * d > k.size()) continue;
        if (best.empty() || d < best_distance) {
            best = k;
            best_distance = d;
        }
    }
    return best;
}

std::string did_you_mean(const std::string& word, const std::vector<std::string>& known) {
    const std::string nearest = nearest_word(word, known);
    return nearest.empty() ? std::string() : " (did you mean '" + nearest + "'?)";
}

}  // namespace panelhost
