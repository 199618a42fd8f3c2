// Turning a translation's source into the reader's own shape: USFM books and OSIS verse markup to
// plain verse texts, those laid on the catalogue's 1189 chapters, and the rules for its code,
// language and credit. Portable, and free of the libraries that read archives and SWORD modules.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "added_translations.h"
#include "imports.h"
#include "records.h"
#include "result.h"

struct sourceVerse {
    std::string book;  // USFM book id, upper case
    std::int64_t chapter = 0;
    std::int64_t number = 0;
    std::string text;  // plain text
};

// A translation as read from its source, before it is laid on the catalogue.
struct translationSource {
    std::string format;        // "USFM" or "SWORD"
    std::string name;          // module name, or what the files are called
    std::string title;
    std::string language;
    std::string copyright;
    std::string licence;
    std::vector<sourceVerse> verses;
};

// Adds the verses of one USFM book to `into`; `fileName` may name the translation eBible.org's way
// ("02-GENfraLSG.usfm"). Footnotes, cross references, word attributes, headings and Psalm titles
// are not verse text. Answers the book's id, empty when the text has no \id line.
std::string readUSFM(std::string_view text, translationSource& into);

// The verse text of an OSIS entry: notes and titles left out, markup removed, white space collapsed.
std::string osisPlainText(std::string_view osis);

// The translation's name, title and language as eBible.org's file names and a download's own
// name ("french_louis_segond_1910") tell them, where the source itself has none.
void nameFromFiles(translationSource& source, const std::vector<std::string>& usfmFiles, std::string_view downloadName);

// The copyright and licence lines of a copyright page (HTML or text), when it has them.
void creditFromPage(std::string_view page, translationSource& into);

struct laidTranslation {
    std::vector<std::vector<verse>> chapters;  // indexed like the catalogue's chapters
    std::int64_t books = 0;                     // catalogue books with verses
    std::int64_t leftOut = 0;                   // books outside the catalogue
    std::int64_t verses = 0;
};

// Verses keep their own numbers (ascending, each once; a number given twice joins its texts);
// empty verses, chapters past a book's count and books outside the catalogue are left out.
laidTranslation layOnCatalogue(const translationSource& source, const std::vector<book>& books);


// The code of a new translation: the ibo or yor slot for an Igbo or Yoruba source (or when the user
// chose it), unless this build has that text (`embedded`); otherwise the module's or the files'
// own name, lower case, made unique against every built-in code (`builtIn`, whether or not this
// build has its text). Fails with codeTaken when an added one has it.
result<std::string> chooseCode(const translationSource& source, std::string_view slot, const std::vector<std::string>& builtIn,
                               const std::vector<std::string>& embedded, const std::vector<std::string>& added);

// The two-letter language of a language name or code ("spa", "es", "Spanish"); "" for English or unknown.
std::string voiceLanguageOf(std::string_view language);

// Whether a licence line asks that the credit go with the text (Creative Commons "BY" licences).
bool attributionAsked(std::string_view licence);

// The record the Translations folder keeps for a source laid on the catalogue.
addedTranslation describeImport(const translationSource& source, const laidTranslation& laid, const std::string& code);
