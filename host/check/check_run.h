// The checker's gauge run, between its two processes. The checker re-runs
// this program with a hidden command for each run of a gauge
// (check_child_run.cpp drives the gauge there, one row per step); the
// child sends each check as a frame of values on the supervisor's sealed
// report pipe and notes the step it is at in the status block, which the
// checker reads back (check_gauge_run.cpp) when the child dies.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

namespace panelhost {

// The hidden command, and the child's first frame.
extern const char kCheckRunCommand[];
extern const char kCheckRunHello[];

// What the status block's step is: its kind, as a number there.
enum class StepKind : uint32_t { none, load, routine, click, unload };
const char* step_kind_name(uint32_t kind);  // "click"; "" for none or one the host does not know

// One run of a gauge as the command line hands it to the child.
struct CheckRunArgs {
    std::string path;
    size_t gauge_index = 0;
    uint32_t frames = 0;
    uint64_t seed = 0;
    bool strict = false;
    long resume_after = -1;     // the click row a run before this one ended in
    std::vector<size_t> skip;  // click rows not to click again
};
// The hidden command's words for `run`, and back; false when they are not
// a run's words.
std::vector<std::string> check_run_words(const CheckRunArgs& run);
bool read_check_run_words(const std::vector<std::string>& words, CheckRunArgs& run);

// The child's side: runs the gauge's steps, sending its checks. Exit
// status 0 when every step ran, 1 when one ended the run, 2 when it was
// not started as the checker's run.
int run_check_child(const std::vector<std::string>& args, std::ostream& out);

}  // namespace panelhost
