// The words of the command line as a person meets them: a usage line made
// from a command's items, and the word a person most likely meant when a
// command line names something the host does not know ("chek" for check,
// "--nigth" for --night).
#pragma once

#include <string>
#include <vector>

namespace panelhost {

// "       panelhost panel <layout> [--out <file.png>] ...": `head` and then
// the items, broken into lines no wider than `width` where an item would
// pass it, the lines after the first indented under the first item.
std::string usage_lines(const std::string& head, const std::vector<std::string>& items, size_t width = 100);

// "run, sheet or check": the words, the last two joined by `last` ("or",
// "and").
std::string word_list(const std::vector<std::string>& words, const std::string& last = "or");

// Edits that turn one word into the other: a letter put in, taken out,
// changed, or two neighbours swapped.
size_t edit_distance(const std::string& a, const std::string& b);

// The first of `known` nearest to `word`, if it is close: at most two
// edits, and no more than a third of the known word's letters changed.
// Empty when none is close enough to be worth saying.
std::string nearest_word(const std::string& word, const std::vector<std::string>& known);

// " (did you mean 'check'?)" for the nearest known word; empty when none
// is close. For the end of an "unknown ..." error.
std::string did_you_mean(const std::string& word, const std::vector<std::string>& known);

}  // namespace panelhost
