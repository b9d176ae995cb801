#include "failures.h"

namespace panelhost {

const FailureKeyInfo kFailureKeys[4] = {
    {kFailTemperatureProbes, "temperature probes",
     "the outside-air and cylinder-head temperature probes: no reading reaches the panel"},
    {kFailElectrical, "electrical",
     "the electrical bus: the panel no longer learns where the magneto and master switches stand"},
    {kFailAirspeedIndicator, "airspeed indicator", "the airspeed indicator itself: the instrument is out"},
    {kFailPitotStatic, "pitot-static",
     "the pitot tube is blocked: no ram pressure reaches the airspeed indicator"},
};

const FailureActionInfo kFailureActions[4] = {
    {kFailureHold, "hold", "keeps the picture it showed", "stays where it was", "keeps the text it showed",
     "unchanged"},
    {kFailureRest, "rest", "shows picture 0", "falls to its table's first row, at its usual rate",
     "shows no text (its box in the back colour)", "unchanged"},
    {kFailureBlank, "blank", "not drawn", "not drawn", "not drawn", "not drawn"},
    {kFailureFlag, "flag", "drawn, with a failure flag over it", "drawn, with a failure flag over it",
     "drawn, with a failure flag over its box", "drawn, with a failure flag over it"},
};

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
