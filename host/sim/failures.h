// Simulator failures, as the host defines them. A gauge's element names, in
// its failure records, the failure keys it depends on and what it does while
// one of them has failed (the record's action). The keys are the parts of
// the simulated aircraft that can fail; the actions are what the panel shows
// of a failed part. The numbers are the frame's (failure_ids.h); these two
// tables, a row per key and a row per action, are the host's whole meaning
// of them: the commands, the layout reader and the designers' guide's
// tables (docs/designers.md) are
// written from them, and a test compares.
#pragma once

#include <stdint.h>

#include <iterator>
#include <string>

#include "failure_ids.h"

namespace panelhost {

struct FailureKeyInfo {
    uint32_t key;
    const char* name;  // "electrical", as the layout, the scripts and the log say it
    const char* what;  // what fails in the simulated aircraft
};

// Every failure key the host knows, in key order.
inline constexpr FailureKeyInfo kFailureKeys[] = {
    {kFailureTemperatureProbes, "temperature probes",
     "the outside-air and cylinder-head temperature probes: no reading reaches the panel"},
    {kFailureElectrical, "electrical",
     "the electrical bus: the panel no longer learns where the magneto and master switches stand"},
    {kFailureAirspeedIndicator, "airspeed indicator", "the airspeed indicator itself: the instrument is out"},
    {kFailurePitotStatic, "pitot-static",
     "the pitot tube is blocked: no ram pressure reaches the airspeed indicator"},
};

// Null for a key the host does not know.
const FailureKeyInfo* find_failure_key(uint32_t key);
// The keys for a message: "1 temperature probes, 2 electrical, ...".
std::string failure_key_list();

// What an action does to an element while its failure is in force. Each
// layer applies its part: the element's update what it shows
// (element_failure.cpp), the renderer whether it is drawn and flagged
// (render.cpp). No failure in force, or an action the host does not know,
// is the default: shown as updated, drawn, no flag.
struct FailureEffect {
    enum Shows : uint8_t {
        as_updated,  // what its own update made of it
        as_before,   // what it showed before the update: picture, needle, text
        at_rest,     // picture 0, a needle at its table's first row, no text
    };
    Shows shows = as_updated;
    bool drawn = true;     // false: not drawn at all
    bool flagged = false;  // drawn with a failure flag over it
};

struct FailureActionInfo {
    uint32_t action;
    const char* name;  // "hold"
    FailureEffect effect;
    // What it does to each kind of element, in words.
    const char* icon;
    const char* needle;
    const char* string;
    const char* static_image;
};

// Every failure action the host knows, in action order.
inline constexpr FailureActionInfo kFailureActions[] = {
    {kFailActionHold, "hold", {FailureEffect::as_before}, "keeps the picture it showed", "stays where it was",
     "keeps the text it showed", "unchanged"},
    {kFailActionRest, "rest", {FailureEffect::at_rest}, "shows picture 0",
     "falls to its table's first row, at its usual rate", "shows no text (its box in the back colour)",
     "unchanged"},
    {kFailActionBlank, "blank", {FailureEffect::as_updated, false}, "not drawn", "not drawn", "not drawn",
     "not drawn"},
    {kFailActionFlag, "flag", {FailureEffect::as_updated, true, true}, "drawn, with a failure flag over it",
     "drawn, with a failure flag over it", "drawn, with a failure flag over its box",
     "drawn, with a failure flag over it"},
};

// Null for an action the host does not know.
const FailureActionInfo* find_failure_action(uint32_t action);

}  // namespace panelhost
