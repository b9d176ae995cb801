// The arguments of a script's steps, for the gauge scripts and the panel
// scripts alike: what each one is and the range it lies in, and the one
// parser that reads them, so that a bad argument is refused with its line
// when the script is read, before any step runs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace panelhost {

enum class ArgKind {
    whole,   // decimal, or hexadecimal after 0x; from lo to hi
    whole64,  // decimal, from 0 to 18446744073709551615 (a seed)
    number,  // a double, as C reads one
    bytes,   // one to sixteen hex digits: the eight bytes of a value field
    on_off,  // "on" or "off"
    word,    // any text: a module, a gauge name, a file, a message
};

struct StepArg {
    ArgKind kind;
    const char* what;  // as a refusal names it: "a frame count"
    long long lo, hi;  // a whole number's range
};

// The arguments the steps take.
inline constexpr StepArg kVariableArg{ArgKind::whole, "a variable identifier", 0, 0xFFFFFFFFll};
inline constexpr StepArg kValueArg{ArgKind::number, "a number", 0, 0};
// Any 32-bit pattern, signed or not: 4294967295 is -1.
inline constexpr StepArg kInt32Arg{ArgKind::whole, "a 32-bit whole number", -0x80000000ll, 0xFFFFFFFFll};
inline constexpr StepArg kBytesArg{ArgKind::bytes, "8 bytes in hex", 0, 0};
inline constexpr StepArg kFrameCountArg{ArgKind::whole, "a frame count", 0, 1000000};
inline constexpr StepArg kPhaseArg{ArgKind::whole, "a generate phase", 0, 0xFFFFFFFFll};
inline constexpr StepArg kPixelArg{ArgKind::whole, "a pixel coordinate", -0x80000000ll, 0x7FFFFFFFll};
inline constexpr StepArg kFailureKeyArg{ArgKind::whole, "a failure key", 0, 0xFFFFFFFFll};
inline constexpr StepArg kElementArg{ArgKind::whole, "an element number", 0, 0x7FFFFFFFll};
inline constexpr StepArg kPictureArg{ArgKind::whole, "a picture number", 0, 0xFFFFFFFFll};
inline constexpr StepArg kOnOffArg{ArgKind::on_off, "on or off", 0, 0};
inline constexpr StepArg kWordArg{ArgKind::word, "a word", 0, 0};
inline constexpr StepArg kSeedArg{ArgKind::whole64, "a seed", 0, 0};

struct ArgValue {
    long long whole = 0;
    uint64_t whole64 = 0;
    double number = 0.0;
    uint64_t bytes = 0;
    bool on = false;
    std::string text;  // the word as written, whatever its kind
};

// One word read as `arg`; false with why ("'-5' is not a frame count, a
// whole number from 0 to 1000000").
bool read_step_arg(const StepArg& arg, const std::string& word, ArgValue& out, std::string& why);

// A step's words after its name, each read as the row's argument at its
// place (`kinds`, `count` of them; a null entry or a word past them is
// text). False with why, for the first bad one.
bool read_step_args(const StepArg* const* kinds, size_t count, const std::vector<std::string>& words,
                    std::vector<ArgValue>& out, std::string& why);

}  // namespace panelhost
