// Panel scripts: a whole panel driven step by step, as a panel designer saw
// it in the live window. `live --record <file>` writes one; `panelhost
// --script <file>` runs it when its first step is `panel`:
//
//   panel panels/example.panel          # the layout, and a modules folder if one was given
//   set 350 0.05859375                  # the model as the session found it
//   frames 12                           # panel frames, as the window ran them
//   click 105 80                        # in panel pixels
//   set 61 40                           # a key that moved a variable: its new value
//   night on                            # day / night
//   fail 2 on                           # a failure set (--fail, the F key) or cleared
//   reload compass.gau                  # the module file loaded again from disk
//   expect-int 400 1                    # what the session ended with
//   expect-picture compass.gau 1 2
//
// The script engine (script_engine.h) reads and runs them: the steps are
// the rows both kinds of script take (panel_script.cpp) and the panel
// scripts' own (panel_session.cpp); panel_step_forms() lists them. The
// recorder is in session_recorder.cpp.
#pragma once

#include <stdint.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "panel_layout.h"
#include "script_engine.h"

namespace panelhost {

// Every step row of both kinds of script: this layer's below's and the
// panel scripts' own.
const StepTables& script_step_tables();

// Each step a panel script takes with its arguments, in the tables' order,
// panel first ("click <x> <y>").
std::vector<std::string> panel_step_forms();
const char* panel_script_usage();

// Whether the script file's first step is `panel`.
bool is_panel_script(const std::string& file);

// A panel script's text read as its steps would be run, each argument
// checked against its step, without running any: empty when all is well,
// else "file:line: what is wrong" (`file` names the text).
std::string panel_script_error(const std::string& text, const std::string& file);

// Runs a panel script. 0: every step ran and every expectation held; 1 a
// step, an expectation or a gauge failed; 2 bad usage or an unreadable file.
int run_panel_script(const std::string& file, std::ostream& out, std::ostream& err);

// Writes what happens in a live window as a panel script: begin() when the
// panel is up, the window's frames and input as they come, finish() at the
// end, which adds an expectation for every variable the session changed and
// for every icon's picture, and writes the file.
class SessionRecorder {
public:
    // `layout` and `modules` as the live command was given them.
    void begin(const Panel& panel, const std::string& layout, const std::string& modules);
    void frame() { ++frames_; }
    void click(int32_t x, int32_t y);
    void variable(const Panel& panel, uint32_t id);  // a key set it: its new value
    void night(bool on);
    // The failures in force now, as `fail` steps for each key set or cleared
    // since the last call (or since begin()).
    void failures(const Panel& panel);
    void reload(const std::string& module);
    // False with a reason if the file cannot be written.
    bool finish(const Panel& panel, const std::string& file, std::string& why);
    size_t steps() const { return lines_.size(); }

private:
    void step(const std::string& line);
    std::string set_line(const Panel& panel, uint32_t id) const;

    std::vector<std::string> lines_;
    uint64_t frames_ = 0;
    std::map<uint32_t, uint64_t> start_;  // the model's variables when the session began
    std::set<uint32_t> touched_;          // set by a key
    std::set<uint32_t> failed_;           // the failure keys in force as recorded so far
};

}  // namespace panelhost
