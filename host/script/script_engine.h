// The one engine that reads and runs the host's scripts: gauge scripts,
// which drive one gauge, and panel scripts, which drive a whole panel.
//
// A script's steps are rows of step tables. A row says which scripts take
// the step (a gauge's, a panel's, or either), what it needs before it runs,
// what its arguments are (step_args.h) and which handler does its work; the
// handler works on a ScriptContext, which a gauge run (gauge_run.h) and a
// panel run (the panel layer) each implement. This layer holds the gauge
// scripts' rows and those both take; the panel layer adds its own rows and
// hands the engine both tables.
//
// A script file is read whole before any step runs: every line split into
// words by the layout's tokenizer (text_lines.h: quotes keep blanks, '#'
// starts a comment), its step found, its arguments read against its row.
// A bad line is "file:line: what is wrong" and nothing has run.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "step_args.h"

namespace panelhost {

class SimModel;

// What a script drives.
enum class Subject : uint8_t { gauge, panel };

// Which scripts take a step.
enum class StepFor : uint8_t { gauge, panel, either };

// What a step needs before its own work.
enum class Needs : uint8_t {
    nothing,  // runs before anything is loaded: echo, and the step that loads
    model,    // the simulator model (a gauge script has it from the start, a panel script once its panel is open)
    subject,  // the gauge loaded, the panel open
    drives,   // the gauge installed and driven: what the step changed is printed after it
};

class ScriptContext;
struct ScriptStep;
using StepHandler = int (*)(ScriptContext& context, const ScriptStep& step);

struct StepRow {
    const char* name;
    const char* args;  // as the usage and the script reference show them; "" for none
    StepFor on;
    Needs needs;
    int min_args, max_args;
    StepHandler run;  // 0, or the exit status the run ends with
    const StepArg* kinds[3] = {};  // what each argument is; none: a word
    bool opens = false;            // loads the gauge or opens the panel
    bool listed = true;            // in the usage's list (a gauge script's load has a line of its own)
    bool rest_of_line = false;     // in a file, its one argument is the rest of its line as written
};

// A table of rows, counted from the array itself.
struct StepTable {
    const StepRow* rows;
    size_t count;
};
template <size_t N>
constexpr StepTable step_table(const StepRow (&rows)[N]) {
    return {rows, N};
}
using StepTables = std::vector<StepTable>;

// One step as read: its row, its words (the name first), where it was given
// ("script.txt:3" or "argument 4") and its arguments as the row reads them.
struct ScriptStep {
    const StepRow* row = nullptr;
    std::vector<std::string> words;
    std::string where;
    std::vector<ArgValue> args;
};

// What a script runs on. The engine calls prepare() before each step, the
// row's handler, complete() after it, and finish() after the last one.
class ScriptContext {
public:
    ScriptContext(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    virtual ~ScriptContext() = default;

    virtual Subject subject() const = 0;
    // What the step's row needs, made ready: 0, or the status the run ends with.
    virtual int prepare(const ScriptStep& step) = 0;
    // After the step's handler returned 0.
    virtual int complete(const ScriptStep&) { return 0; }
    // After the last step: the subject unloaded; the run's exit status.
    virtual int finish(const std::vector<ScriptStep>& steps) = 0;

    // What both subjects do, each in its own way.
    virtual SimModel& model() = 0;
    virtual int frames(const ScriptStep& step, long long count) = 0;
    virtual int click(const ScriptStep& step, int32_t x, int32_t y) = 0;

    std::ostream& out() { return out_; }
    // "error: <message>"; 1.
    int fail(const std::string& message);
    // "error: <where>: <step>: <message>"; 2.
    int usage(const ScriptStep& step, const std::string& message);

private:
    std::ostream& out_;
    std::ostream& err_;
};

// The row of a step named `name` that a script of `subject` takes; null if
// none does.
const StepRow* find_step_row(const StepTables& tables, const std::string& name, Subject subject);

// A script's text read into steps for `subject`, without running any. False
// with "file:line: what is wrong" (or "file: ...").
bool read_script(const std::string& text, const std::string& file, Subject subject, const StepTables& tables,
                 std::vector<ScriptStep>& steps, std::string& error);

// Steps given as command-line words from `first` on: a step's name takes
// the arguments it needs, and an optional one only if it is a number.
// False with "argument N: what is wrong".
bool read_script_words(const std::vector<std::string>& words, size_t first, Subject subject,
                       const StepTables& tables, std::vector<ScriptStep>& steps, std::string& error);

// The subject of the row that the text's first step opens, if its first
// step is one that opens; else `otherwise`.
Subject script_subject(const std::string& text, const std::string& file, const StepTables& tables,
                       Subject otherwise);

// Runs the steps on the context: the exit status (0 all ran and every
// expectation held, 1 a step failed, 2 bad usage).
int run_script(ScriptContext& context, const std::vector<ScriptStep>& steps);

// Each listed step a script of `subject` takes, with its arguments
// ("click <x> <y>"), in table order, the step that opens first.
std::vector<std::string> step_forms(const StepTables& tables, Subject subject);

// "<heading> form | form | ..." wrapped as a terminal shows it, 88 columns
// at most, each line but the last ending in " |".
std::string steps_usage(const std::string& heading, const std::vector<std::string>& forms);

}  // namespace panelhost
