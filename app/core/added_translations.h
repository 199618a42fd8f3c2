// Translations the user added from files: Translations/<code>.json.gz under the data folder, in the
// form of the embedded ones, each listed by its description Translations/<code>.info.json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

struct addedTranslation {
    std::string code;
    std::string label;      // from the source's title
    std::string language;   // as the source names it ("es", "spa", "ibo")
    std::string voice;      // the two-letter language read-aloud asks for; "" for English or unknown
    std::string copyright;  // the source's copyright line, when it has one
    std::string licence;    // the source's licence line, when it has one
    bool attribution = false;  // the licence asks that the credit travel with a copied verse
    std::string format;     // "USFM" or "SWORD"
    std::string source;     // the module's name, or the file's
    std::int64_t books = 0;     // books of the catalogue the source holds
    std::int64_t leftOut = 0;   // books outside the catalogue, left out
    std::int64_t verses = 0;
};

inline constexpr const char* translationsFolderName = "Translations";
inline constexpr const char* translationFileSuffix = ".json.gz";
inline constexpr const char* descriptionFileSuffix = ".info.json";
// Temporary names inside the folder while a translation is added.
inline constexpr const char* uploadTempPrefix = ".upload-";
inline constexpr const char* importTempPrefix = ".import-";

std::string translationsFolder(const std::string& dataDir);

// Lower-case letters, digits and inner hyphens, 2 to 24 characters: safe as a file name and in the page.
bool validTranslationCode(std::string_view code);

// {"code":…,"label":…,…} in the order of the record's fields.
std::string describeAdded(const addedTranslation& t);
result<addedTranslation> readDescription(std::string_view json);

// Every added translation whose description and file are both there, sorted by code.
std::vector<addedTranslation> listAddedTranslations(const std::string& dataDir);

// Moves a finished translation file and its description into the folder under t.code; the
// description goes last, so the translation is listed only once it is whole. `taken` when the
// code is in use there already: then nothing of it is left in the folder.
result<void> placeAddedTranslation(const std::string& dataDir, const addedTranslation& t, const std::string& translationFile, bool& taken);

// The description first, so that a translation is never listed without its file.
result<void> removeAddedTranslation(const std::string& dataDir, std::string_view code);
