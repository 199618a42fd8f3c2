// Adding translations from files, as the portable host sees it: the platform unit reads the
// sources in a child process and places what it made in the Translations folder.
#pragma once

#include <string>
#include <vector>

#include "added_translations.h"
#include "result.h"

// What the user gives: a file or folder, or a SWORD module installed on this computer; and, when
// chosen, the slot ("ibo" or "yor") the translation is to fill.
struct importRequest {
    std::string path;
    std::string fileName;  // what the user calls the file, when `path` is a copy of it
    std::string module;
    std::string slot;
};

// A SWORD Bible installed on this computer (under /usr/share/sword, ~/.sword or $SWORD_PATH).
struct installedBible {
    std::string module;
    std::string label;
    std::string language;
};

// Every failure is one sentence the user reads.
inline constexpr const char* noBibleBooks = "This file holds no Bible books.";
inline constexpr const char* fileTooLarge = "This file is larger than 64 MB.";
inline constexpr const char* codeTaken = "A translation with this code is already added.";
inline constexpr const char* moduleLocked = "This module is locked by its publisher and cannot be added.";
inline constexpr const char* fileDamaged = "This file is damaged and cannot be read.";
inline constexpr const char* pathOutside = "This file names a place outside its own folder and cannot be added.";
inline constexpr const char* cannotOpenSource = "This file or folder cannot be opened.";
inline constexpr const char* moduleNotInstalled = "This SWORD module is not installed on this computer.";
inline constexpr const char* cannotAdd = "The translation could not be added.";
inline constexpr const char* cannotList = "The SWORD Bibles on this computer could not be listed.";

// Files over this size are refused, uploaded or named on the command line.
inline constexpr std::size_t maxSourceBytes = 64u << 20;

class translationImporter {
public:
    virtual ~translationImporter() = default;
    // Reads the source and adds it to the Translations folder; nothing is left there on failure.
    virtual result<addedTranslation> Add(const importRequest& request) = 0;
    // The SWORD Bibles installed on this computer, by module name.
    virtual result<std::vector<installedBible>> Installed() = 0;
};
