#include "failures.h"

namespace panelhost {

// One row per number, in rising order, and no key 0 (it ends a list): the
// look-ups below take the first row that matches.
static_assert(
    [] {
        for (size_t i = 0; i < std::size(kFailureKeys); ++i)
            if (kFailureKeys[i].key == kFailureListEnd || (i && kFailureKeys[i].key <= kFailureKeys[i - 1].key))
                return false;
        return true;
    }(),
    "kFailureKeys: one row per key, in key order, none 0");
static_assert(
    [] {
        for (size_t i = 1; i < std::size(kFailureActions); ++i)
            if (kFailureActions[i].action <= kFailureActions[i - 1].action) return false;
        return true;
    }(),
    "kFailureActions: one row per action, in action order");

const FailureKeyInfo* find_failure_key(uint32_t key) {
    for (const FailureKeyInfo& k : kFailureKeys)
        if (k.key == key) return &k;
    return nullptr;
}

std::string failure_key_list() {
    std::string list;
    for (const FailureKeyInfo& k : kFailureKeys)
        list += (list.empty() ? "" : ", ") + std::to_string(k.key) + " " + k.name;
    return list;
}

const FailureActionInfo* find_failure_action(uint32_t action) {
    for (const FailureActionInfo& a : kFailureActions)
        if (a.action == action) return &a;
    return nullptr;
}

}  // namespace panelhost
