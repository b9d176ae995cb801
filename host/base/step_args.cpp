/*
 * Reads the words of a script step into typed values. read_step_args pairs each word after the
 * step's name with its StepArg, and read_step_arg picks the parser by kind and words the refusal.
 * The integer parsers accept a word only if it is used up to its last character, so '12x' is
 * refused rather than read as 12.
 */
#include "step_args.h"

#include <charconv>

#include "text.h"

namespace panelhost {

namespace {

// Decimal with an optional minus, or 0x and hex digits; nothing else, not
// even a blank, and nothing out of a long long's range. A leading 0 is a
// decimal 0, never octal.
bool whole_number(const std::string& word, long long& out) {
    const char* first = word.data();
    const char* const last = word.data() + word.size();
    int base = 10;
    // A bare '0x' stays in base 10, where parsing stops at the x and the word is refused.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        first += 2;
        base = 16;
    }
    // from_chars takes a minus in any base, so without this test '0x-5' would be read as -5.
    if (first == last || *first == '+' || (base == 16 && *first == '-')) return false;
    const std::from_chars_result r = std::from_chars(first, last, out, base);
    return r.ec == std::errc() && r.ptr == last;
}

// Decimal digits only, up to 2^64 - 1.
bool whole_number64(const std::string& word, uint64_t& out) {
    if (word.empty() || word[0] < '0' || word[0] > '9') return false;
    const std::from_chars_result r = std::from_chars(word.data(), word.data() + word.size(), out, 10);
    return r.ec == std::errc() && r.ptr == word.data() + word.size();
}

// Sixteen hex digits fill 64 bits exactly, so the length limit rules out overflow. A 0x prefix is
// refused, as parsing stops at the x.
bool hex_bytes(const std::string& word, uint64_t& out) {
    if (word.empty() || word.size() > 16) return false;
    const std::from_chars_result r = std::from_chars(word.data(), word.data() + word.size(), out, 16);
    return r.ec == std::errc() && r.ptr == word.data() + word.size();
}

}  // namespace

// Clears out first, so fields of other kinds hold their defaults; why is written only on refusal.
bool read_step_arg(const StepArg& arg, const std::string& word, ArgValue& out, std::string& why) {
    out = ArgValue{};
    out.text = word;
    switch (arg.kind) {
    case ArgKind::whole:
        if (whole_number(word, out.whole) && out.whole >= arg.lo && out.whole <= arg.hi) return true;
        why = "'" + word + "' is not " + arg.what + ", a whole number from " + std::to_string(arg.lo) + " to " +
              std::to_string(arg.hi);
        return false;
    case ArgKind::whole64:
        if (whole_number64(word, out.whole64)) return true;
        why = "'" + word + "' is not " + arg.what + ", a whole number from 0 to 18446744073709551615";
        return false;
    case ArgKind::number:
        if (parse_double(word, out.number)) return true;
        why = "'" + word + "' is not a number";
        return false;
    case ArgKind::bytes:
        if (hex_bytes(word, out.bytes)) return true;
        why = "'" + word + "' is not 8 bytes in hex (1 to 16 hex digits)";
        return false;
    case ArgKind::on_off:
        out.on = word == "on";
        if (word == "on" || word == "off") return true;
        why = "say 'on' or 'off'";
        return false;
    case ArgKind::word:
        return true;
    }
    return false;
}

// The number of words is not compared with count: out gets one value per word given, so a caller
// that needs a fixed number must check its size. After a refusal, the entries past the bad one are
// still defaults.
bool read_step_args(const StepArg* const* kinds, size_t count, const std::vector<std::string>& words,
                    std::vector<ArgValue>& out, std::string& why) {
    // Guards the subtraction, which would wrap to a huge size for an empty list.
    out.assign(words.size() > 1 ? words.size() - 1 : 0, ArgValue{});
    for (size_t i = 0; i < out.size(); ++i) {
        const StepArg& kind = i < count && kinds[i] ? *kinds[i] : kWordArg;
        if (!read_step_arg(kind, words[i + 1], out[i], why)) return false;
    }
    return true;
}

}  // namespace panelhost
