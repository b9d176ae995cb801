/*
 * Turns script text or command-line words into steps bound to table rows, then drives a context
 * through them. Both readers find a step's row, gather its words and have its arguments read
 * against the row before the next step is looked at, so a mistake near the end is reported before
 * anything runs. run_script then takes the finished list and relies on every step having a row.
 * Rows are held by pointer into the callers' tables, so those must outlive the steps.
 */
#include "script_engine.h"

#include <iterator>

#include "command_words.h"
#include "text.h"
#include "text_lines.h"

namespace panelhost {

namespace {

// For a row that is not for either, the two comparisons must agree: a panel row with a panel
// subject gives false == false, so it is taken, while a panel row with a gauge subject gives false
// == true and is not.
bool takes(const StepRow& row, Subject subject) {
    return row.on == StepFor::either || (row.on == StepFor::gauge) == (subject == Subject::gauge);
}

const char* script_noun(Subject subject) { return subject == Subject::panel ? "panel" : "gauge"; }

// "unknown step 'x'", saying so when the step is one of the other scripts'.
std::string unknown_step(const StepTables& tables, const std::string& name, Subject subject) {
    // Called once the look-up for `subject` has failed, so a hit under the other subject can only
    // be a row for that subject alone. A gauge-only step x in a panel script gives "unknown panel
    // step 'x' (a step of gauge scripts)".
    const Subject other = subject == Subject::panel ? Subject::gauge : Subject::panel;
    return std::string("unknown ") + (subject == Subject::panel ? "panel " : "") + "step '" + name + "'" +
           (find_step_row(tables, name, other) ? std::string(" (a step of ") + script_noun(other) + " scripts)" : "");
}

// Needs step.row set and the step's name in words[0]; both readers see to that first.
bool read_args(ScriptStep& step, std::string& error) {
    std::string why;
    if (read_step_args(step.row->kinds, std::size(step.row->kinds), step.words, step.args, why)) return true;
    error = step.where + ": " + step.words[0] + ": " + why;
    return false;
}

// A line's words, the rest-of-line step's text as one word after its name.
bool line_words(const std::string& line, const StepTables& tables, Subject subject, std::vector<std::string>& words,
                std::string& why) {
    std::vector<LineToken> tokens;
    if (!tokenize_line(line, tokens, why)) return false;
    words.clear();
    for (LineToken& t : tokens) words.push_back(std::move(t.text));
    const StepRow* row = words.empty() ? nullptr : find_step_row(tables, words[0], subject);
    // The text is cut from the raw line, from the first argument's start to the last token's end,
    // because joining the tokens would lose quotes and runs of blanks. Moving the tokens' text out
    // above leaves begin and end usable.
    if (row && row->rest_of_line && tokens.size() > 1)
        words = {words[0], line.substr(tokens[1].begin, tokens.back().end - tokens[1].begin)};
    return true;
}

}  // namespace

int ScriptContext::fail(const std::string& message) {
    // Flushed first so that what the steps printed comes before the error when both streams share
    // a terminal.
    out_.flush();
    err_ << "error: " << message << "\n";
    return 1;
}

int ScriptContext::usage(const ScriptStep& step, const std::string& message) {
    err_ << "error: " << step.where << ": " << step.words[0] << ": " << message << "\n";
    return 2;
}

// The first match wins, in table order and then row order, so a row in an earlier table hides a
// later one of the same name for the same subject. The result points into the table's own array.
const StepRow* find_step_row(const StepTables& tables, const std::string& name, Subject subject) {
    for (const StepTable& table : tables)
        for (size_t i = 0; i < table.count; ++i)
            if (name == table.rows[i].name && takes(table.rows[i], subject)) return &table.rows[i];
    return nullptr;
}

// On false, `steps` may still hold the steps read before the bad line, so it is to be used only on
// true.
bool read_script(const std::string& text, const std::string& file, Subject subject, const StepTables& tables,
                 std::vector<ScriptStep>& steps, std::string& error) {
    steps.clear();
    std::vector<TextLine> lines;
    if (!split_text_lines(text, file, lines, error)) return false;
    for (const TextLine& line : lines) {
        ScriptStep step;
        step.where = file + ":" + std::to_string(line.number);
        std::string why;
        if (!line_words(line.text, tables, subject, step.words, why)) {
            error = step.where + ": " + why;
            return false;
        }
        // A line without words gives no step, but the numbers in messages still come from the line
        // itself.
        if (step.words.empty()) continue;
        step.row = find_step_row(tables, step.words[0], subject);
        if (!step.row) {
            error = step.where + ": " + unknown_step(tables, step.words[0], subject);
            return false;
        }
        const StepRow& row = *step.row;
        // The name is not an argument: "x 1 2" has three words and a count of 2.
        const int count = int(step.words.size()) - 1;
        if (!row.rest_of_line && (count < row.min_args || count > row.max_args)) {
            error = step.where + ": step '" + row.name + "' takes " + (*row.args ? row.args : "nothing") + ", got " +
                    std::to_string(count) + " argument(s)";
            return false;
        }
        if (!read_args(step, error)) return false;
        steps.push_back(std::move(step));
    }
    // Running nothing and saying all went well would hide a wrong file.
    if (steps.empty()) {
        error = file + ": the script has no steps";
        return false;
    }
    return true;
}

// Words carry no line ends, so the row's limits decide where a step stops. Unlike a script's text,
// an empty list is accepted here and gives no steps.
bool read_script_words(const std::vector<std::string>& words, size_t first, Subject subject,
                       const StepTables& tables, std::vector<ScriptStep>& steps, std::string& error) {
    steps.clear();
    for (size_t i = first; i < words.size();) {
        ScriptStep step;
        // Counted from 1 over all the words, not from `first`: with `first` at 2, the first step
        // is "argument 3".
        step.where = "argument " + std::to_string(i + 1);
        step.row = find_step_row(tables, words[i], subject);
        if (!step.row) {
            error = step.where + ": " + unknown_step(tables, words[i], subject);
            return false;
        }
        const StepRow& row = *step.row;
        step.words.push_back(words[i++]);
        int taken = 0;
        while (taken < row.max_args && i < words.size()) {
            long long ignored;
            // Needed arguments are taken whatever they look like, even when they spell a step's
            // name. Past those, a word that is not an integer starts the next step: with one
            // needed and one optional argument, "a 5 b" gives a the 5 and leaves b, while "a 5 6
            // b" gives it both.
            if (taken >= row.min_args && !parse_integer(words[i], ignored)) break;
            step.words.push_back(words[i++]);
            ++taken;
        }
        // Only reached short when the words run out, since needed arguments are never refused
        // above.
        if (taken < row.min_args) {
            error = step.where + ": step '" + row.name + "' needs " + std::to_string(row.min_args) + " argument(s)";
            return false;
        }
        if (!read_args(step, error)) return false;
        steps.push_back(std::move(step));
    }
    return true;
}

Subject script_subject(const std::string& text, const std::string& file, const StepTables& tables,
                       Subject otherwise) {
    std::vector<TextLine> lines;
    std::string error;
    // Text that cannot be split gives the default and drops the message; read_script splits the
    // same text and reports it.
    if (!split_text_lines(text, file, lines, error)) return otherwise;
    for (const TextLine& line : lines) {
        std::vector<LineToken> tokens;
        if (!tokenize_line(line.text, tokens, error)) return otherwise;
        if (tokens.empty()) continue;
        // A row for either subject would match the gauge look-up first and prove nothing, so it
        // does not decide. Only the first line with words counts; an opening step further down is
        // not looked for.
        for (const Subject s : {Subject::gauge, Subject::panel})
            if (const StepRow* row = find_step_row(tables, tokens[0].text, s); row && row->opens && row->on != StepFor::either)
                return s;
        return otherwise;
    }
    return otherwise;
}

// The first non-zero status ends the run at once and becomes its result. finish() is then not
// called, so a context cannot count on it for clean-up after a failed step.
int run_script(ScriptContext& context, const std::vector<ScriptStep>& steps) {
    for (const ScriptStep& step : steps) {
        if (int status = context.prepare(step)) return status;
        if (int status = step.row->run(context, step)) return status;
        if (int status = context.complete(step)) return status;
    }
    return context.finish(steps);
}

std::vector<std::string> step_forms(const StepTables& tables, Subject subject) {
    std::vector<std::string> opening, forms;
    for (const StepTable& table : tables)
        for (size_t i = 0; i < table.count; ++i) {
            const StepRow& row = table.rows[i];
            // The look-up must come back to this very row; one hidden by an earlier row of the
            // same name could never run, so it is not shown.
            if (!row.listed || !takes(row, subject) || find_step_row(tables, row.name, subject) != &row) continue;
            (row.opens ? opening : forms).push_back(std::string(row.name) + (*row.args ? " " : "") + row.args);
        }
    opening.insert(opening.end(), forms.begin(), forms.end());
    return opening;
}

std::string steps_usage(const std::string& heading, const std::vector<std::string>& forms) {
    std::vector<std::string> items;
    // The bar belongs to the item before it, so wrapping between items leaves it at a line's end:
    // a, b, c become "a |", "b |", "c".
    for (size_t i = 0; i < forms.size(); ++i) items.push_back(forms[i] + (i + 1 < forms.size() ? " |" : ""));
    return usage_lines(heading, items, 88);
}

}  // namespace panelhost
