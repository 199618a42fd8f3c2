// The command-line argument: the process looks only at a lone argument, taken verbatim.
#pragma once

#include <string>

inline constexpr const char* companionArgument = "--daily-companion";
inline constexpr const char* serveArgument = "--serve";
inline constexpr const char* versionArgument = "--version";
inline constexpr const char* helpArgument = "--help";
// Internal: the engine starts the executable so to speak one reading.
inline constexpr const char* speechChildArgument = "--speech-child";
// Internal: the reader starts the executable so to read one translation's source.
inline constexpr const char* importChildArgument = "--import-translation";
// Followed by a path: adds the translation there and prints the result.
inline constexpr const char* addTranslationArgument = "--add-translation";

inline constexpr const char* usageText =
    "Usage: lectorna [OPTION]\n"
    "An offline Bible reader. Only a lone option is looked at, or --add-translation with its path.\n"
    "\n"
    "  (none)                      open the reader, or bring the open one to the front\n"
    "  --daily-companion           open the reader on the daily companion page\n"
    "  --serve                     serve the reader to a local browser, without a window\n"
    "  --reading-reminder=HH:MM    show the daily reading reminder set for HH:MM\n"
    "  --test-reading-reminder     show a test of the reading reminder\n"
    "  --remove-reading-reminder   turn the daily reading reminder off\n"
    "  --add-translation PATH      add a translation from a USFM download or a SWORD module\n"
    "  --version                   print the release\n"
    "  --help                      print this help\n";

// Exactly one argument after the program name, or the empty string (none, or two and more).
inline std::string commandArgument(int argc, const char* const* argv) { return argc == 2 && argv[1] ? argv[1] : ""; }
