// The host's standard output and error as every reader of them gets them,
// a terminal, a pipe or a file, on Windows or through Wine on Linux: UTF-8
// (the host's own text, a module's names and messages: well-formed UTF-8
// as it is, every other byte as the Latin-1 character of its value, as the
// reports write them), lines ending in LF alone, and where a stream is a
// console, its output code page UTF-8 while the host runs.
#pragma once

namespace panelhost {

// Sets std::cout and std::cerr (and the C streams under them) so, for the
// rest of the process. Called once, first thing, before anything is
// written.
void use_utf8_standard_streams();

}  // namespace panelhost
