// The command-line argument: the process looks only at a lone argument, taken verbatim.
#pragma once

#include <string>

inline constexpr const char* companionArgument = "--daily-companion";
inline constexpr const char* serveArgument = "--serve";

// Exactly one argument after the program name, or the empty string (none, or two and more).
inline std::string commandArgument(int argc, const char* const* argv) { return argc == 2 && argv[1] ? argv[1] : ""; }
