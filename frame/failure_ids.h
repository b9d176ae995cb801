// Failure keys and actions: the numbers a gauge puts in its failure records
// (gauge_records.h) and the host reads back. A key names a part of the
// simulated aircraft that can fail; an action says what an element does while
// that part has failed. Both are the host's numbers and pass unchanged, so
// each is written here once, with its literal value; the gauges use the
// names, and the host's tables of what they mean (host/sim/failures.h) are
// keyed by them.
#pragma once

#include <stdint.h>

enum FailureKey : uint32_t {
    kFailureListEnd = 0,  // the record that ends a failure list
    kFailureTemperatureProbes = 1,
    kFailureElectrical = 2,
    kFailureAirspeedIndicator = 3,
    kFailurePitotStatic = 6,
};

enum FailureAction : uint32_t {
    kFailActionHold = 0,   // keeps what it showed
    kFailActionRest = 1,   // falls to its rest state
    kFailActionBlank = 2,  // not drawn
    kFailActionFlag = 3,   // drawn with a failure flag over it
};

// The records' words are 32 bits; so are the numbers.
static_assert(sizeof(FailureKey) == 4 && sizeof(FailureAction) == 4, "failure numbers are 32-bit words");
