// Simulator failures, as the host defines them. A gauge's element names, in
// its failure records, the failure keys it depends on and what it does while
// one of them has failed (the record's action). The keys are the parts of
// the simulated aircraft that can fail; the actions are what the panel shows
// of a failed part. These two tables are the host's whole meaning of both
// numbers: the README's tables are written from them, and a test compares.
#pragma once

#include <stdint.h>

#include <string>

namespace panelhost {

enum : uint32_t {
    kFailTemperatureProbes = 1,
    kFailElectrical = 2,
    kFailAirspeedIndicator = 3,
    kFailPitotStatic = 6,
};

struct FailureKeyInfo {
    uint32_t key;
    const char* name;  // "electrical"
    const char* what;  // what fails in the simulated aircraft
};
// Every failure key the host knows, in key order.
extern const FailureKeyInfo kFailureKeys[4];
// Null for a key the host does not know.
const FailureKeyInfo* find_failure_key(uint32_t key);
// The keys for a message: "1 temperature probes, 2 electrical, ...".
std::string failure_key_list();

enum FailureAction : uint32_t {
    kFailureHold = 0,
    kFailureRest = 1,
    kFailureBlank = 2,
    kFailureFlag = 3,
};

struct FailureActionInfo {
    uint32_t action;
    const char* name;  // "hold"
    // What it does to each kind of element.
    const char* icon;
    const char* needle;
    const char* string;
    const char* static_image;
};
// Every failure action the host knows, in action order.
extern const FailureActionInfo kFailureActions[4];
// Null for an action the host does not know.
const FailureActionInfo* find_failure_action(uint32_t action);

}  // namespace panelhost
