// The host's own pixel loops, each alone, beside the loops written for the
// purpose that the panel's limits are counted in (panelbench
// --pixel-loops): the same pixels a run, runs alternated, so that the
// machine's load moves both alike.
#pragma once

// ns a pixel of the purpose-written loops, one run of each.
struct PurposeLoops {
    double palette = 0, rotate = 0;
};

// `runs` runs of every host loop, each run after one of `purpose`; prints
// each loop's median, its counterpart's and the median of their ratios.
// False if a loop drew other pixels than its first run did.
bool print_host_loops(int runs, PurposeLoops (*purpose)());
