// The reader of translation sources: archives and folders through libarchive, SWORD modules through
// libsword. Built as a module of its own that only the --import-translation child loads, so that
// neither library is ever mapped into the reader's window process.
#pragma once

#include <string>
#include <vector>

#include "imports.h"
#include "translation_import.h"

struct sourceReading {
    std::string error;  // one sentence for the user, empty on success
    translationSource source;
};

// A file (.zip, .tar.gz, a lone USFM book, a SWORD .conf) or folder at `path`, or the installed
// SWORD module `module`; `fileName` is the name the user knows the file by (an upload's is
// lost on the way); `workDir` is an empty private folder the reader may unpack into.
using readSourceFunction = void (*)(const std::string& path, const std::string& fileName, const std::string& module, const std::string& workDir, sourceReading& out);
// The Bible modules of the SWORD library of this computer.
using listModulesFunction = void (*)(std::vector<installedBible>& out, std::string& error);

inline constexpr const char* sourcesModuleFile = "lectorna-sources.so";
inline constexpr const char* readSourceSymbol = "lectornaReadSource";
inline constexpr const char* listModulesSymbol = "lectornaListModules";

extern "C" void lectornaReadSource(const std::string& path, const std::string& fileName, const std::string& module, const std::string& workDir, sourceReading& out);
extern "C" void lectornaListModules(std::vector<installedBible>& out, std::string& error);
