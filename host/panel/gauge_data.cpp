/*
 * Turns a gauge pack's line-based text into GaugeData records, then derives from them the live
 * window's keys and side panel lines. parse_gauge_data looks up a line's first word in kDataLines
 * and calls that row's reader, which works on the last gauge in the list; shows and watch lines
 * are taken whole before that. Order in the text matters: a module line opens a gauge, a shows
 * line serves the states after it, and night and failure lines find only states already read. The
 * first bad line ends the reading with its file and line number.
 */
#include "gauge_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "module_files.h"
#include "step_args.h"
#include "text_lines.h"

namespace panelhost {

namespace {

// UTF-8 text as the sheet draws it, one byte a character (Latin-1). False
// with why for broken UTF-8 or a character past U+00FF.
bool latin1_of(const std::string& utf8, std::string& out, std::string& why) {
    out.clear();
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        // Only a two-byte sequence can reach U+0080 to U+00FF, so a longer sequence, a stray
        // continuation byte or a pair cut off by the end of the text leaves this false.
        const bool two = (c & 0xE0) == 0xC0 && i + 1 < utf8.size() &&
                         (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80;
        // For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, one Latin-1 byte. Without a pair the
        // value is 0x100, just past the range. The lower bound of 0x80 below refuses overlong
        // forms such as C0 80.
        const unsigned point = two ? ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) : 0x100;
        if (!two || point < 0x80 || point > 0xFF) {
            why = "'" + utf8 + "' holds a character the sheet cannot draw (it draws U+0000 to U+00FF, as UTF-8)";
            return false;
        }
        out += char(point);
        // The pair's second byte is used up here; the loop's own step passes the first.
        ++i;
    }
    return true;
}

// A shows or watch line's text, as the sheet draws it, in its pieces: the
// text between fields, handed to `literal`, and each "{...}" field's words
// between the braces, handed to `field`, which says whether it reads. A
// '{' with no '}' after it is `unclosed`.
template <class Literal, class Field>
bool read_fields(const std::string& line, const char* unclosed, std::string& why, Literal literal, Field field) {
    std::string text;
    // Converting before the split means that both callbacks get Latin-1 text, one byte a
    // character.
    if (!latin1_of(line, text, why)) return false;
    for (size_t i = 0; i < text.size();) {
        const size_t open = text.find('{', i);
        // "ALT {value} ft" goes as literal "ALT ", field "value", literal " ft". An empty literal
        // is never handed on, since this branch needs at least one character before the brace or
        // the end.
        if (open != i) {
            const size_t end = open == std::string::npos ? text.size() : open;
            literal(text.substr(i, end - i));
            i = end;
            continue;
        }
        // The first '}' closes the field, so a second '{' before it belongs to the field's words.
        // A '}' outside a field is plain text.
        const size_t close = text.find('}', open);
        if (close == std::string::npos) {
            why = unclosed;
            return false;
        }
        if (!field(text.substr(open + 1, close - open - 1))) return false;
        i = close + 1;
    }
    return true;
}

// "{picture}", "{picture:a|b}", "{text}", "{angle}", "{value}",
// "{window:40}" and the text between them.
bool read_shows(const std::string& line, std::vector<ShowsPiece>& out, std::string& why) {
    out.clear();
    const auto literal = [&](std::string text) { out.push_back({ShowsPiece::Field::literal, std::move(text)}); };
    return read_fields(line, "shows: a '{' without its '}'", why, literal, [&](const std::string& field) {
        // Only the first colon divides, so a picture name may itself hold colons.
        const size_t colon = field.find(':');
        const std::string name = field.substr(0, colon), arg = colon == std::string::npos ? "" : field.substr(colon + 1);
        ShowsPiece piece;
        if (name == "picture" && colon != std::string::npos) {
            piece.field = ShowsPiece::Field::picture_name;
            // Empty names are kept, because a name's position is what ties it to a picture: "a||b"
            // gives three names, the middle one empty.
            for (size_t from = 0;;) {
                const size_t bar = arg.find('|', from);
                piece.names.push_back(arg.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
                if (bar == std::string::npos) break;
                from = bar + 1;
            }
        } else if (name == "window" && colon != std::string::npos) {
            ArgValue id;
            if (!read_step_arg(kVariableArg, arg, id, why)) {
                // Replaces the reason read_step_arg gave, so that the message shows the whole
                // field.
                why = "shows: {window:" + arg + "}: '" + arg + "' is not a panel window identifier";
                return false;
            }
            piece.field = ShowsPiece::Field::window;
            piece.window = uint32_t(id.whole);
        } else if (colon == std::string::npos && (name == "picture" || name == "text" || name == "angle" ||
                                                  name == "value")) {
            piece.field = name == "picture" ? ShowsPiece::Field::picture
                          : name == "text"  ? ShowsPiece::Field::text
                          : name == "angle" ? ShowsPiece::Field::angle
                                            : ShowsPiece::Field::value;
        } else {
            why = "shows: unknown field {" + field +
                  "} (a field is {picture}, {picture:<name>|<name>...}, {text}, {angle}, {value} or {window:<id>})";
            return false;
        }
        out.push_back(std::move(piece));
        return true;
    });
}

// The state carried from line to line of one parse. `gauges` is the caller's own list, filled in
// place. gauge() points into that vector, so a pointer from it does not outlive the next module
// line, which may move the elements.
struct DataReader {
    std::vector<GaugeData>& gauges;
    std::vector<ShowsPiece> shows;  // for the states that follow
    GaugeData* gauge() { return gauges.empty() ? nullptr : &gauges.back(); }
};

using Words = std::vector<LineToken>;
// One keyword's row. The parser checks the word count against `least` and `most` before it calls
// `read`, which is why the readers use t[1] and later words up to `least` without a test. A row
// with a null `read` only lends its keyword to the list in the error message.
struct DataLine {
    const char* keyword;
    const char* form;  // what follows the keyword
    size_t least, most;  // words after the keyword
    bool (*read)(DataReader&, const Words&, std::string&);
};

// The words from t[from] on, read as `kinds` (as a step's words after its name).
bool words_of(const Words& t, size_t from, const StepArg* const* kinds, size_t count, std::vector<ArgValue>& out,
              std::string& why) {
    std::vector<std::string> words;
    // Starts one word early because read_step_args takes the step's name in front of its
    // arguments; here the keyword fills that place. So `from` must be at least 1.
    for (size_t i = from - 1; i < t.size(); ++i) words.push_back(t[i].text);
    return read_step_args(kinds, count, words, out, why);
}

// Stores the one word after the keyword. With `latin1` it is converted and can be refused;
// otherwise the bytes are kept as written and the read cannot fail.
bool text_field(const Words& t, std::string& field, bool latin1, std::string& why) {
    if (!latin1) {
        field = t[1].text;
        return true;
    }
    return latin1_of(t[1].text, field, why);
}

// Opens a new gauge, which the lines after it fill until the next module line. A module name may
// appear once in the text. The new gauge's `line` is still 0 on return; the parse loop sets it.
bool read_module(DataReader& r, const Words& t, std::string& why) {
    for (const GaugeData& g : r.gauges)
        if (g.module == t[1].text) {
            why = "module " + t[1].text + " is there already, from line " + std::to_string(g.line);
            return false;
        }
    r.gauges.push_back({});
    r.gauges.back().module = t[1].text;
    // A shows line does not reach past its module: the next gauge's states start with no pieces.
    r.shows.clear();
    return true;
}
// Accepts the keywords that mean nothing here. Their lines still have to follow a module line and
// keep to the table's word counts.
bool ignore(DataReader&, const Words&, std::string&) { return true; }
bool read_gauge(DataReader& r, const Words& t, std::string& why) { return text_field(t, r.gauge()->gauge, false, why); }
bool read_caption(DataReader& r, const Words& t, std::string& why) { return text_field(t, r.gauge()->caption, false, why); }
bool read_what(DataReader& r, const Words& t, std::string& why) { return text_field(t, r.gauge()->what, false, why); }
bool read_sheet(DataReader& r, const Words& t, std::string& why) { return text_field(t, r.gauge()->sheet_note, true, why); }
bool read_text(DataReader& r, const Words& t, std::string& why) { return text_field(t, r.gauge()->text, false, why); }

constexpr StepArg kOrderArg{ArgKind::whole, "an order", -0x7FFFFFFFll, 0x7FFFFFFFll};
bool read_order(DataReader& r, const Words& t, std::string& why) {
    static const StepArg* const kinds[] = {&kOrderArg};
    std::vector<ArgValue> v;
    if (!words_of(t, 1, kinds, 1, v, why)) return false;
    r.gauge()->order = v[0].whole;
    return true;
}

bool positive_number(const Words& t, size_t at, double& out, std::string& why) {
    ArgValue v;
    if (!read_step_arg(kValueArg, t[at].text, v, why)) return false;
    // Written as a negated "in range" so that a NaN, for which both comparisons are false, is
    // refused too.
    if (!(v.number > 0 && v.number <= 1000)) {
        why = "'" + t[at].text + "' is not a positive number of at most 1000";
        return false;
    }
    out = v.number;
    return true;
}
bool read_scale(DataReader& r, const Words& t, std::string& why) { return positive_number(t, 1, r.gauge()->scale, why); }
bool read_numerals(DataReader& r, const Words& t, std::string& why) {
    return positive_number(t, 1, r.gauge()->numerals, why);
}
// The table lets one or two words through for either form, so the exact count is checked here:
// "bench memory 2" and a bare "bench cycle" are both refused. The two forms set separate fields,
// so a gauge may have a line of each.
bool read_bench(DataReader& r, const Words& t, std::string& why) {
    if (t[1].text == "memory" && t.size() == 2) {
        r.gauge()->bench_memory = true;
        return true;
    }
    if (t[1].text != "cycle" || t.size() != 3) {
        why = "bench: the line is bench cycle <times the baseline> or bench memory";
        return false;
    }
    return positive_number(t, 2, r.gauge()->bench_cycle, why);
}
bool read_boxes(DataReader& r, const Words&, std::string&) {
    r.gauge()->boxes = true;
    return true;
}

// A layout line's width, as a layout takes it.
constexpr StepArg kLayoutWidthArg{ArgKind::whole, "a width in pixels", 1, 4096};
bool read_layout(DataReader& r, const Words& t, std::string& why) {
    // The null entries stand for the words "at" and "width". They keep their places in the list,
    // so v[i] belongs to t[i + 1] and the width, t[5], is v[4].
    static const StepArg* const kinds[] = {nullptr, &kPixelArg, &kPixelArg, nullptr, &kLayoutWidthArg};
    std::vector<ArgValue> v;
    const bool form = t[1].text == "at" && (t.size() == 4 || (t.size() == 6 && t[4].text == "width"));
    if (!form) {
        why = "layout: the position is at <x> <y> [width <pixels>]";
        return false;
    }
    if (!words_of(t, 1, kinds, std::size(kinds), v, why)) return false;
    std::string& out = r.gauge()->layout;
    // 0 can mean "no width given" because kLayoutWidthArg starts at 1.
    r.gauge()->layout_width = t.size() == 6 ? int32_t(v[4].whole) : 0;
    out.clear();
    // Joined again with single blanks, so the stored text does not depend on the spacing in the
    // file: "at 740 220 width 280".
    for (size_t i = 1; i < t.size(); ++i) out += (i > 1 ? " " : "") + t[i].text;
    return true;
}

// Reads the label, then steps of three words each (name and two arguments), and files the state
// under the current gauge. The state is added only after its whole line has been read.
bool read_state(DataReader& r, const Words& t, std::string& why) {
    SheetState state;
    if (!t[1].quoted) {
        why = "state: the state's label is quoted";
        return false;
    }
    if (!latin1_of(t[1].text, state.label, why)) return false;
    // Labels must be unique within a gauge, since night and failure lines find a state by label.
    // They are compared in Latin-1, the form in which they are stored.
    for (const SheetState& s : r.gauge()->states)
        if (s.label == state.label) {
            why = "state \"" + t[1].text + "\" is there already";
            return false;
        }
    for (size_t i = 2; i < t.size();) {
        const std::string& step = t[i].text;
        static const StepArg* const set_kinds[] = {&kVariableArg, &kValueArg};
        static const StepArg* const seti_kinds[] = {&kVariableArg, &kInt32Arg};
        static const StepArg* const click_kinds[] = {&kPixelArg, &kPixelArg};
        // An unknown word also lands on click_kinds, but the test below refuses it before `kinds`
        // is used.
        const StepArg* const* kinds = step == "set" ? set_kinds : step == "seti" ? seti_kinds : click_kinds;
        if (step != "set" && step != "seti" && step != "click") {
            why = "state: unknown step '" + step + "' (a state's steps are set <id> <double>, seti <id> <int> "
                  "and click <x> <y>)";
            return false;
        }
        // For `state "a" set 5` there are 4 words and i is 2, so 2 + 2 >= 4 and the step is
        // refused for its missing second argument.
        if (i + 2 >= t.size()) {
            why = "state: " + step + " takes two words";
            return false;
        }
        std::vector<std::string> words{step, t[i + 1].text, t[i + 2].text};
        std::vector<ArgValue> v;
        if (!read_step_args(kinds, 2, words, v, why)) {
            why = "state: " + step + ": " + why;
            return false;
        }
        SheetStep s;
        // The fields below are filled whatever the step is; `kind` tells which of them count. A
        // click's x comes from the same argument as a set's variable.
        s.kind = step == "set" ? SheetStep::Kind::set : step == "seti" ? SheetStep::Kind::seti : SheetStep::Kind::click;
        s.variable = uint32_t(v[0].whole);
        s.value = v[1].number;
        s.whole = int32_t(uint32_t(v[1].whole));
        s.x = int32_t(v[0].whole);
        s.y = int32_t(v[1].whole);
        state.steps.push_back(s);
        i += 3;
    }
    // A copy, not a move: one shows line serves every state after it until the next shows or
    // module line.
    state.shows = r.shows;
    r.gauge()->states.push_back(std::move(state));
    return true;
}

// Finds a state by label among those read so far and gives its index. States are only appended
// during the parse, so the index stays good.
bool state_named(const GaugeData& g, const LineToken& word, size_t& out, std::string& why) {
    std::string label;
    if (!latin1_of(word.text, label, why)) return false;
    for (size_t i = 0; i < g.states.size(); ++i)
        if (g.states[i].label == label) {
            out = i;
            return true;
        }
    why = "no state \"" + word.text + "\" above";
    return false;
}
// Without this line `night` stays 0, the gauge's first state. The same holds for both ends of a
// failure line.
bool read_night(DataReader& r, const Words& t, std::string& why) {
    return state_named(*r.gauge(), t[1], r.gauge()->night, why);
}
bool read_failure(DataReader& r, const Words& t, std::string& why) {
    return state_named(*r.gauge(), t[1], r.gauge()->failed_from, why) &&
           state_named(*r.gauge(), t[2], r.gauge()->failed_to, why);
}

// Takes exactly one ASCII character; lower case is refused, not converted.
bool key_letter(const std::string& word, char& out, std::string& why) {
    if (word.size() == 1 && ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= '0' && word[0] <= '9'))) {
        out = word[0];
        return true;
    }
    why = "key: '" + word + "' is not a key (a capital letter or a digit)";
    return false;
}

// key <key> <back> <variable> <step> [scale <s>] "<help>", or
// key <key> toggle <variable> "<help>".
bool read_key(DataReader& r, const Words& t, std::string& why) {
    LiveKeyData k;
    ArgValue v;
    const bool toggle = t.size() == 5 && t[2].text == "toggle";
    // Sizes include the keyword itself: 5 words for a toggle, 6 for a nudge, 8 for a nudge with a
    // scale. Seven words pass the table's limits and are refused here.
    const bool nudge = t.size() == 6 || (t.size() == 8 && t[5].text == "scale");
    if (!(toggle || nudge) || !t.back().quoted) {
        why = "key: the line is key <key> <back key> <variable> <step> [scale <s>] \"<help>\" or "
              "key <key> toggle <variable> \"<help>\"";
        return false;
    }
    if (!key_letter(t[1].text, k.key, why)) return false;
    // The variable is the fourth word in both forms, as "toggle" stands where a nudge has its back
    // key.
    if (!read_step_arg(kVariableArg, t[3].text, v, why)) return false;
    k.variable = uint32_t(v.whole);
    k.toggle = toggle;
    if (nudge) {
        if (!key_letter(t[2].text, k.back, why)) return false;
        if (!read_step_arg(kValueArg, t[4].text, v, why)) return false;
        k.step = v.number;
        if (t.size() == 8 && !positive_number(t, 6, k.scale, why)) return false;
        // A step of 0 would make the key do nothing. A negative step is accepted.
        if (!std::isfinite(k.step) || k.step == 0) {
            why = "key: the step '" + t[4].text + "' is no number to step by";
            return false;
        }
    }
    if (!latin1_of(t.back().text, k.help, why)) return false;
    r.gauge()->keys.push_back(std::move(k));
    return true;
}

// A side panel line: "{<variable>[*<factor>]:%.<n>f}" or
// "{<variable>:<name for 0>|<name otherwise>}" and the text between them.
bool read_watch(const std::string& line, std::vector<WatchPiece>& out, std::string& why) {
    out.clear();
    static const char kFieldForms[] = "watch: a field is {<variable>[*<factor>]:%.<decimals>f} or {<variable>:<name>|<name>}";
    const auto literal = [&](std::string text) { out.push_back({std::move(text)}); };
    return read_fields(line, kFieldForms, why, literal, [&](const std::string& field) {
        const size_t colon = field.find(':');
        if (colon == std::string::npos) {
            why = kFieldForms;
            return false;
        }
        // "{12*0.5:%.1f}" splits into value "12*0.5" and format "%.1f", giving variable 12, factor
        // 0.5 and 1 decimal.
        const std::string value = field.substr(0, colon), format = field.substr(colon + 1);
        const size_t star = value.find('*');
        WatchPiece piece;
        piece.field = true;
        ArgValue v;
        if (!read_step_arg(kVariableArg, value.substr(0, star), v, why)) return false;
        piece.variable = uint32_t(v.whole);
        if (star != std::string::npos) {
            if (!read_step_arg(kValueArg, value.substr(star + 1), v, why) || !std::isfinite(v.number)) {
                why = "watch: '" + value.substr(star + 1) + "' is not a factor";
                return false;
            }
            piece.factor = v.number;
        }
        const size_t bar = format.find('|');
        // The format is matched character by character and only its digit is kept, so text from
        // the file never reaches snprintf as a format string.
        if (format.size() == 4 && format[0] == '%' && format[1] == '.' && format[2] >= '0' && format[2] <= '9' && format[3] == 'f') {
            piece.decimals = format[2] - '0';
        } else if (bar != std::string::npos && format.find('|', bar + 1) == std::string::npos) {
            // Exactly two names, as a second '|' is refused. watch_text relies on this when it
            // indexes `names`.
            piece.names = {format.substr(0, bar), format.substr(bar + 1)};
        } else {
            why = "watch: {" + value + ":" + format + "}: say %.<decimals>f or <name for 0>|<name otherwise>";
            return false;
        }
        out.push_back(std::move(piece));
        return true;
    });
}

// Upper limit on the words after a keyword for the open-ended lines. A state line thus holds its
// label and at most 21 steps: 1 + 21 * 3 = 64.
constexpr size_t kAny = 64;
const DataLine kDataLines[] = {
    {"module", "<module file>", 1, 1, read_module},
    {"build", "<sources and resource script...>", 1, kAny, ignore},  // the build's
    {"define", "<compile definitions...>", 1, kAny, ignore},
    {"libraries", "<system import libraries...>", 1, kAny, ignore},
    {"base", "<image base>", 1, 1, ignore},
    {"gauge", "<gauge name>", 1, 1, read_gauge},
    {"order", "<whole number>", 1, 1, read_order},
    {"caption", "<title>", 1, 1, read_caption},
    {"what", "<what it is>", 1, 1, read_what},
    {"sheet", "<the sheet's note>", 1, 1, read_sheet},
    {"text", "<designers' text file>", 1, 1, read_text},
    {"layout", "at <x> <y> [width <pixels>]", 3, 5, read_layout},
    {"scale", "<the sheet's scale>", 1, 1, read_scale},
    {"numerals", "<a dial face's numerals per unit of the needle's value>", 1, 1, read_numerals},
    {"boxes", "", 0, 0, read_boxes},
    {"bench", "cycle <times the baseline> | memory", 1, 2, read_bench},
    {"shows", "<text with {fields}>", 0, 0, nullptr},  // the rest of its line
    {"state", "\"<label>\" [set|seti|click <two words>]...", 1, kAny, read_state},
    {"night", "\"<state>\"", 1, 1, read_night},
    {"failure", "\"<from state>\" \"<to state>\"", 2, 2, read_failure},
    {"key", "<key> <back key> <variable> <step> [scale <s>] \"<help>\" | <key> toggle <variable> \"<help>\"", 4, 7,
     read_key},
    {"watch", "<text with {fields}>", 0, 0, nullptr},  // the rest of its line
};

// Built from the table, so a new row shows up in the error message by itself: commas between the
// keywords, " or " before the last.
std::string keyword_list() {
    std::string list;
    for (size_t i = 0; i < std::size(kDataLines); ++i)
        list += std::string(i == 0 ? "" : i + 1 == std::size(kDataLines) ? " or " : ", ") + kDataLines[i].keyword;
    return list;
}

// "shows <text>" or "watch <text>": the rest of the line as written, blanks
// at its ends taken off.
bool rest_of_line(const std::string& line, const std::string& keyword, std::string& rest) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, keyword.size(), keyword) != 0) return false;
    // The word ends where a line's word ends: at a blank, a '#' or the end.
    const size_t after = start + keyword.size();
    // Keeps a longer word that merely starts with the keyword, such as "showsx", from matching.
    if (after < line.size() && std::string(" \t\r#").find(line[after]) == std::string::npos) return false;
    const size_t from = line.find_first_not_of(" \t\r", after);
    const size_t to = line.find_last_not_of(" \t\r");
    // A keyword with nothing after it gives an empty text, which is still a match: an empty shows
    // line clears the pieces for the states that follow. A '#' in the rest is kept as text.
    rest = from == std::string::npos ? std::string() : line.substr(from, to + 1 - from);
    return true;
}

// A finished module block: what the sheet and the rest need of it.
bool complete(const GaugeData& g, std::string& why) {
    // At least one state is required because `night`, `failed_from` and `failed_to` default to
    // index 0, which must exist. An empty gauge name counts as missing.
    const char* missing = g.gauge.empty() ? "gauge" : g.states.empty() ? "state" : nullptr;
    if (!missing) return true;
    why = "module " + g.module + " has no " + missing + " line";
    return false;
}

}  // namespace

// Adds a '/' only when the folder is not empty and does not already end in a slash of either kind:
// "" gives "gauges.txt", "mods" gives "mods/gauges.txt".
std::string gauge_data_path(const std::string& module_dir) {
    const bool slash = !module_dir.empty() && (module_dir.back() == '/' || module_dir.back() == '\\');
    return module_dir + (module_dir.empty() || slash ? "" : "/") + kGaugeDataFile;
}

bool parse_gauge_data(const std::string& text, const std::string& file, std::vector<GaugeData>& out,
                      std::string& error) {
    out.clear();
    DataReader r{out, {}};
    std::vector<TextLine> lines;
    if (!split_text_lines(text, file, lines, error)) return false;
    auto fail = [&](int line, const std::string& what) {
        error = file + ":" + std::to_string(line) + ": " + what;
        out.clear();  // nothing of data refused is used
        return false;
    };
    for (const auto& [line, line_text] : lines) {
        std::string rest, why;
        // shows and watch lines are taken before tokenize_line, so that their text keeps its own
        // spacing and is not split into words.
        if (rest_of_line(line_text, "shows", rest)) {
            if (!r.gauge()) return fail(line, "a shows line before the first module line");
            if (!read_shows(rest, r.shows, why)) return fail(line, why);
            continue;
        }
        if (rest_of_line(line_text, "watch", rest)) {
            if (!r.gauge()) return fail(line, "a watch line before the first module line");
            // The new line is added before it is read. If the read fails, `fail` empties the whole
            // list and the unfinished entry goes with it.
            r.gauge()->watches.emplace_back();
            if (!read_watch(rest, r.gauge()->watches.back(), why)) return fail(line, why);
            continue;
        }
        Words t;
        if (!tokenize_line(line_text, t, why)) return fail(line, why);
        if (t.empty()) continue;
        const DataLine* kind = nullptr;
        for (const DataLine& k : kDataLines)
            if (!t[0].quoted && t[0].text == k.keyword) kind = &k;
        if (!kind || !kind->read)  // a shows or watch line never comes here: it is read whole above
            return fail(line, "unknown keyword '" + t[0].text + "' (a line is " + keyword_list() + ")");
        if (t.size() - 1 < kind->least || t.size() - 1 > kind->most)
            return fail(line, std::string(kind->keyword) + ": the line is " + kind->keyword + " " + kind->form);
        if (kind->read != read_module && !r.gauge())
            return fail(line, std::string("a ") + kind->keyword + " line before the first module line");
        // A block has no closing line, so the next module line is where the previous gauge is
        // checked. This must come before read_module, after which gauge() is the new one. The
        // error names the line where the unfinished block began.
        if (kind->read == read_module && r.gauge() && !complete(*r.gauge(), why)) return fail(r.gauge()->line, why);
        if (!kind->read(r, t, why)) return fail(line, why);
        // The reader does not get the line number, so it is set here, in time for the duplicate
        // check and for complete's errors.
        if (kind->read == read_module) r.gauge()->line = line;
    }
    std::string why;
    if (out.empty()) {
        error = file + ": no module lines (module <module file>, then what is known of it)";
        return false;
    }
    // No module line follows the last block, so it is checked here, and before the sort, while
    // back() is still the last block of the text.
    if (!complete(out.back(), why)) return fail(out.back().line, why);
    // The stable sort keeps gauges of equal `order`, including those that give none and stay at 0,
    // as written.
    std::stable_sort(out.begin(), out.end(), [](const GaugeData& a, const GaugeData& b) { return a.order < b.order; });
    return true;
}

bool read_gauge_data(const std::string& module_dir, std::vector<GaugeData>& out, std::string& error) {
    return read_gauge_data_file(gauge_data_path(module_dir), out, error);
}

// Collects the folders in order of first appearance, reads each folder's data file once, and keeps
// the gauges that one of the paths names. `order` sorts only within a folder; the folders follow
// one another. When a later file is refused, `out` may already hold gauges from earlier folders.
bool gauge_data_of_modules(const std::vector<std::string>& module_paths, std::vector<GaugeData>& out,
                           std::string& error) {
    out.clear();
    std::vector<std::string> folders;
    for (const std::string& path : module_paths) {
        const size_t slash = path.find_last_of("/\\");
        // A bare file name counts as being in ".". Folders are compared as written, and the match
        // below must derive the folder in the same way.
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    for (const std::string& folder : folders) {
        if (path_kind(gauge_data_path(folder)) == PathKind::missing) continue;
        std::vector<GaugeData> gauges;
        if (!read_gauge_data(folder, gauges, error)) return false;
        for (GaugeData& g : gauges) {
            // Folder and file name must both match, so a module of the same name placed from
            // another folder does not bring in this one's gauge.
            const bool placed = std::any_of(module_paths.begin(), module_paths.end(), [&](const std::string& p) {
                const size_t slash = p.find_last_of("/\\");
                return (slash == std::string::npos ? "." : p.substr(0, slash)) == folder &&
                       p.substr(slash == std::string::npos ? 0 : slash + 1) == g.module;
            });
            if (placed) out.push_back(std::move(g));
        }
    }
    return true;
}

bool panel_keys(const std::vector<GaugeData>& data, const std::string& reserved, std::vector<LiveKeyData>& out,
                std::string& why) {
    out.clear();
    auto name = [](const LiveKeyData& k) { return std::string(1, k.key) + (k.back ? std::string(" / ") + k.back : ""); };
    for (const GaugeData& g : data)
        for (const LiveKeyData& k : g.keys) {
            // `back` is 0 for a toggle and is tested first, so the 0 is never looked up among the
            // reserved keys.
            if (reserved.find(k.key) != std::string::npos || (k.back && reserved.find(k.back) != std::string::npos)) {
                why = g.module + ": key " + name(k) + " is one of the live window's own";
                return false;
            }
            bool again = false;
            for (const LiveKeyData& o : out) {
                // Two entries meet if they share any key, in either role: with "A / B" taken, "B /
                // C" meets it through B. The 0 of a toggle never matches, because `key` is always
                // a real character.
                const bool meets = o.key == k.key || o.key == k.back || (o.back && (o.back == k.key || o.back == k.back));
                if (!meets) continue;
                // Everything but the help text must agree for the key to count as the same; the
                // first gauge's help is the one kept.
                again = o.key == k.key && o.back == k.back && o.variable == k.variable && o.step == k.step &&
                        o.scale == k.scale && o.toggle == k.toggle;
                if (!again) {
                    why = g.module + ": key " + name(k) + " is " + name(o) + " (" + o.help + ") already";
                    return false;
                }
            }
            if (!again) out.push_back(k);
        }
    return true;
}

std::vector<std::vector<WatchPiece>> panel_watches(const std::vector<GaugeData>& data) {
    std::vector<std::vector<WatchPiece>> out;
    for (const GaugeData& g : data)
        for (const std::vector<WatchPiece>& w : g.watches) {
            // The four-iterator std::equal also compares lengths, so a line that is only the start
            // of another stays separate. Factors are compared exactly.
            auto same = [&w](const std::vector<WatchPiece>& o) {
                return std::equal(o.begin(), o.end(), w.begin(), w.end(), [](const WatchPiece& a, const WatchPiece& b) {
                    return a.text == b.text && a.field == b.field && a.variable == b.variable &&
                           a.factor == b.factor && a.decimals == b.decimals && a.names == b.names;
                });
            };
            if (std::none_of(out.begin(), out.end(), same)) out.push_back(w);
        }
    return out;
}

// Joins the pieces in order, reading each variable from the model at the time of the call.
std::string watch_text(const std::vector<WatchPiece>& pieces, const SimModel& model) {
    std::string text;
    for (const WatchPiece& p : pieces) {
        if (!p.field) {
            text += p.text;
            continue;
        }
        const double v = model.value(p.variable) * p.factor;
        char number[64];
        // `decimals` is a single digit from read_watch. A number too long for the buffer is cut at
        // 63 characters.
        std::snprintf(number, sizeof number, "%.*f", p.decimals, v);
        // The comparison serves as the index: 0.0 picks names[0], anything else names[1]. It tests
        // the value after the factor.
        text += p.names.empty() ? std::string(number) : p.names[v != 0.0];
    }
    return text;
}

// The path also serves as the file name in the parser's "file:line" errors. A file that cannot be
// read gives an error without a line number.
bool read_gauge_data_file(const std::string& path, std::vector<GaugeData>& out, std::string& error) {
    std::string bytes, why;
    if (!read_text_file(path, bytes, why)) {
        error = path + ": the gauge data file " + why;
        return false;
    }
    return parse_gauge_data(bytes, path, out, error);
}

}  // namespace panelhost
