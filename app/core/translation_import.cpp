/*
 * Turns Bible text in USFM or OSIS markup, with the file names and web page that come with it,
 * into verses and a description of an added translation. A translationSource carries the data:
 * readUSFM appends verses to it, while nameFromFiles and creditFromPage fill just the fields that
 * are still empty, so whichever source is read first wins. layOnCatalogue then sorts the verses
 * into the catalogue's chapters, chooseCode picks a code that clashes with no other translation,
 * and describeImport joins the results into one record. The functions share no changing state
 * beyond their arguments; the tables at the top are constant.
 */
#include "translation_import.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "json.h"

namespace {

// In bytes. chooseCode cuts the name to three less than this, 21, so that a suffix from "-2" to
// "-99" still fits.
constexpr std::size_t maxCodeLength = 24;
constexpr std::size_t maxCreditLength = 240;

// Markers whose whole line is not verse text: identification, titles, headings, Psalm titles,
// introductions, remarks.
const std::set<std::string, std::less<>> lineMarkers = {
    "id", "ide", "h", "toc1", "toc2", "toc3", "toca1", "toca2", "toca3", "mt", "mt1", "mt2", "mt3", "mt4", "mte", "mte1", "mte2",
    "ms", "ms1", "ms2", "ms3", "mr", "s", "s1", "s2", "s3", "s4", "s5", "sr", "r", "d", "sp", "sd", "sd1", "sd2", "rem", "cl", "cd",
    "sts", "usfm", "imt", "imt1", "imt2", "is", "is1", "is2", "ip", "ipi", "im", "imi", "ipq", "imq", "ipr", "iq", "iq1", "iq2",
    "ib", "ili", "ili1", "ili2", "iot", "io", "io1", "io2", "ior", "iex", "imte", "ie", "restore", "periph"};

// Spans left out with what they hold, up to their end marker: notes, cross references, figures,
// alternate and published verse and chapter numbers.
const std::set<std::string, std::less<>> droppedSpans = {"f", "fe", "ef", "x", "ex", "fig", "va", "vp", "ca", "rq"};

// ASCII only and independent of the locale. No byte of a multi-byte UTF-8 character matches, so
// collapsed can work byte by byte without splitting one.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Runs of ASCII white space and no-break-free separators become one space; ends trimmed.
std::string collapsed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A space is remembered here and written just before the next visible byte, so trailing space
    // never reaches the output and leading space is dropped while out is empty: "  a \n b "
    // becomes "a b".
    bool space = false;
    for (unsigned char c : text) {
        if (isSpace(c)) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += static_cast<char>(c);
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Reads at most six digits, so the sum cannot overflow. "12-14" gives 12, "3a" gives 3, and text
// without a leading digit gives 0, which readUSFM takes as no number.
std::int64_t leadingNumber(std::string_view s) {
    std::int64_t n = 0;
    std::size_t i = 0;
    for (; i < s.size() && i < 6 && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10 + (s[i] - '0');
    return i == 0 ? 0 : n;
}

struct marker {
    std::string name;  // without "\" and "+", "*" kept off
    bool end = false;
    std::size_t next = 0;  // where the text after it begins
};

// The marker at text[at] == '\\'.
marker readMarker(std::string_view text, std::size_t at) {
    // For "\+nd*" the name is "nd" and end is true; for "\v 3" the name is "v" and next points at
    // the "3". A backslash with no letter, digit or dash after it gives an empty name, which the
    // caller must handle.
    marker m;
    std::size_t i = at + 1;
    if (i < text.size() && text[i] == '+') ++i;
    std::size_t start = i;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-')) ++i;
    m.name = std::string(text.substr(start, i - start));
    if (i < text.size() && text[i] == '*') {
        m.end = true;
        ++i;
    } else if (i < text.size() && text[i] == ' ') {
        ++i;  // the space after a marker belongs to it
    }
    m.next = i;
    return m;
}

// The index of the newline itself, not of the byte after it, or the text's size on a last line
// without one.
std::size_t lineEnd(std::string_view text, std::size_t from) {
    std::size_t end = text.find('\n', from);
    return end == std::string_view::npos ? text.size() : end;
}

std::string fromHTML(std::string_view page) {
    std::string out;
    bool inTag = false;
    for (std::size_t i = 0; i < page.size(); ++i) {
        char c = page[i];
        if (c == '<') inTag = true;
        else if (c == '>') {
            inTag = false;
            // Each tag leaves a space, so that words parted by markup alone do not run together:
            // "a<br>b" becomes "a b". collapsed later removes the surplus.
            out += ' ';
        } else if (!inTag) out += c;
    }
    for (auto [entity, text] : {std::pair{"&copy;", "©"}, {"&nbsp;", " "}, {"&amp;", "&"}, {"&#169;", "©"}, {"&quot;", "\""}}) {
        // The search starts again from the front after each replacement. It ends because every
        // replacement is shorter than its entity.
        for (std::size_t at; (at = out.find(entity)) != std::string::npos;) out.replace(at, std::string_view(entity).size(), text);
    }
    return out;
}

// The name and both codes are in small letters, as findLanguage compares them with lowered input.
// An empty two stands for English, the form the speech engine expects.
struct languageName {
    std::string_view name, three, two;
};
const languageName languages[] = {
    {"english", "eng", ""},    {"french", "fra", "fr"},  {"spanish", "spa", "es"},  {"portuguese", "por", "pt"},
    {"german", "deu", "de"},   {"igbo", "ibo", "ig"},    {"yoruba", "yor", "yo"},   {"hausa", "hau", "ha"},
    {"italian", "ita", "it"},  {"dutch", "nld", "nl"},   {"swahili", "swh", "sw"},  {"russian", "rus", "ru"},
    {"romanian", "ron", "ro"}, {"polish", "pol", "pl"},  {"czech", "ces", "cs"},    {"swedish", "swe", "sv"},
    {"danish", "dan", "da"},   {"finnish", "fin", "fi"}, {"norwegian", "nor", "nb"}, {"hungarian", "hun", "hu"},
    {"greek", "ell", "el"},    {"latin", "lat", "la"},   {"chinese", "zho", "zh"},  {"vietnamese", "vie", "vi"},
    {"indonesian", "ind", "id"}, {"tagalog", "tgl", "tl"}, {"afrikaans", "afr", "af"}, {"ukrainian", "ukr", "uk"},
};

const languageName* findLanguage(std::string_view language) {
    std::string l = lower(language);
    // Only the part before a dash, underscore or space counts, so "pt-BR" finds Portuguese by
    // "pt". English has an empty two, hence the separate test for "en" and the guard that keeps an
    // empty language from matching it. The pointer returned leads into the constant table, or is
    // null when nothing matches.
    std::string head = l.substr(0, l.find_first_of("-_ "));
    for (const auto& entry : languages)
        if (head == entry.name || head == entry.three || (!entry.two.empty() && head == entry.two) || (head == "en" && entry.three == "eng"))
            return &entry;
    return nullptr;
}

}  // namespace

// One pass over the text, in which each marker either changes the book, chapter or verse, skips
// something, or lets the verse go on. Verses are appended, so several files can be read into one
// source; the title comes from the first file that has one. Returns the last book id read, or an
// empty string when there was no \id.
std::string readUSFM(std::string_view text, translationSource& into) {
    // A UTF-8 byte order mark is no part of the text.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::string bookId;
    std::int64_t chapter = 0;
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    // An index and not a pointer, because push_back may move the verses.
    std::size_t current = none;  // index of the verse being read in into.verses
    std::string pending;
    // The only place where a verse gets its text. It must run before the book, chapter or verse
    // changes and once after the loop, or the verse being read would stay empty. With no verse
    // open it just throws away what has gathered.
    auto finish = [&] {
        if (current != none) into.verses[current].text = collapsed(pending);
        current = none;
        pending.clear();
    };
    bool attributes = false;  // after a "|" inside a character span: word attributes up to its end
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '\\') {
            std::size_t next = text.find_first_of("\\|", i);
            if (next == std::string_view::npos) next = text.size();
            // Text before the first verse, or after a "|", is passed over. In "\w
            // grace|strong="G5485"\w*" the word "grace" is kept and the rest up to "\w*" is
            // dropped.
            if (!attributes && current != none) pending.append(text.substr(i, next - i));
            i = next;
            if (i < text.size() && text[i] == '|') {
                attributes = true;
                ++i;
            }
            continue;
        }
        marker m = readMarker(text, i);
        // Any marker, whether it opens or closes, ends the attributes; without this the rest of
        // the verse would be lost.
        attributes = false;
        i = m.next;
        if (m.end || m.name.empty()) {
            // An end marker adds nothing, so "\nd Lord\nd*'s" reads "Lord's". A backslash without
            // a name becomes a space.
            pending += m.end ? "" : " ";
            continue;
        }
        if (m.name == "id") {
            finish();
            std::size_t end = lineEnd(text, i);
            std::string_view line = text.substr(i, end - i);
            bookId.clear();
            // The id is the first three bytes in capitals, the form that layOnCatalogue looks up.
            // What follows on the line serves as a title: "GEN - Genesis" gives "Genesis".
            for (char b : line.substr(0, 3)) bookId += static_cast<char>(std::toupper(static_cast<unsigned char>(b)));
            std::string rest = collapsed(line.size() > 3 ? line.substr(3) : std::string_view());
            while (!rest.empty() && (rest.front() == '-' || rest.front() == ' ')) rest.erase(0, 1);
            if (into.title.empty() && !rest.empty()) into.title = rest;
            // A new book starts without a chapter, so verses before its first \c are not filed
            // under the previous book's last chapter.
            chapter = 0;
            i = end;
        } else if (m.name == "c") {
            finish();
            // The number is read first and then its whole token is skipped, so that it does not
            // turn up as text.
            chapter = leadingNumber(text.substr(i));
            while (i < text.size() && !isSpace(static_cast<unsigned char>(text[i])) && text[i] != '\\') ++i;
        } else if (m.name == "v") {
            finish();
            std::size_t numberEnd = i;
            while (numberEnd < text.size() && !isSpace(static_cast<unsigned char>(text[numberEnd])) && text[numberEnd] != '\\') ++numberEnd;
            // A bridge such as "\v 12-14" is stored under its first number, 12, and the whole
            // token is skipped.
            std::int64_t number = leadingNumber(text.substr(i, numberEnd - i));
            i = numberEnd;
            // If the book, chapter or number is missing, no verse is opened; current stays at none
            // and the text up to the next valid verse is dropped.
            if (!bookId.empty() && chapter > 0 && number > 0) {
                into.verses.push_back({bookId, chapter, number, ""});
                current = into.verses.size() - 1;
            }
        } else if (lineMarkers.contains(m.name)) {
            // Not verse text, though the verse goes on after it on the next line.
            i = lineEnd(text, i);
            pending += ' ';
        } else if (droppedSpans.contains(m.name)) {
            std::string endMarker = "\\" + m.name + "*";
            std::size_t end = text.find(endMarker, i);
            // A note that is never closed ends at the next verse, so it costs the rest of one
            // verse and not the rest of the file.
            std::size_t nextVerse = text.find("\\v ", i);
            if (end == std::string_view::npos || (nextVerse != std::string_view::npos && nextVerse < end)) end = nextVerse;
            // Stopping at a verse leaves its marker to be read by the loop; stopping at an end
            // marker steps past it. With neither, the rest of the text is dropped.
            i = end == std::string_view::npos ? text.size() : (end == nextVerse ? end : end + endMarker.size());
        } else {
            // Paragraphs, poetry lines and character styles: the text goes on.
            if (m.name.starts_with('p') || m.name.starts_with('q') || m.name.starts_with('m') || m.name.starts_with('l') || m.name == "b" ||
                m.name == "nb")
                pending += ' ';
        }
    }
    finish();
    return bookId;
}

// Drops tags and keeps the text between them, adding spaces freely since collapsed tidies them at
// the end.
std::string osisPlainText(std::string_view osis) {
    std::string out;
    out.reserve(osis.size() / 2);
    std::size_t i = 0;
    std::string lastClosed;  // the element closed just before, when nothing came after it yet
    while (i < osis.size()) {
        char c = osis[i];
        if (c == '<') {
            std::size_t end = osis.find('>', i);
            // A "<" that is never closed ends the reading; what came before it is kept.
            if (end == std::string_view::npos) break;
            std::string_view tag = osis.substr(i + 1, end - i - 1);
            bool closing = tag.starts_with('/');
            std::string_view name = tag.substr(closing ? 1 : 0);
            // Cuts off attributes and the slash of an empty element, so "lb/" and "lb type="x""
            // both give "lb".
            name = name.substr(0, name.find_first_of(" \t\n/"));
            bool selfClosing = tag.ends_with('/');
            i = end + 1;
            if (!closing && !selfClosing && (name == "note" || name == "title")) {
                // Its content is not verse text; these do not nest in themselves.
                std::string close = "</" + std::string(name) + ">";
                // Without an end tag everything that remains counts as the note or title.
                std::size_t after = osis.find(close, i);
                i = after == std::string_view::npos ? osis.size() : after + close.size();
                out += ' ';
                lastClosed.clear();
                continue;
            }
            // Some modules lose the space between a word and an added word beside it.
            if (!closing && name == "transChange" && lastClosed == "w") out += ' ';
            // lastClosed is set only while two tags touch, since any text between them clears it.
            // So "<w>the</w><transChange>is</transChange>" gives "the is", while words already
            // parted by text are left alone.
            if (!closing && name == "w" && lastClosed == "transChange") out += ' ';
            lastClosed = closing ? std::string(name) : std::string();
            // Opening and closing tags both count here, so the last word of one line does not join
            // the first word of the next.
            if (name == "lb" || name == "l" || name == "p" || name == "lg" || name == "div" || name == "milestone") out += ' ';
            continue;
        }
        lastClosed.clear();
        if (c == '\\') {
            // USFM markers some converters leave in the OSIS ("\nd", "\+nd*").
            std::size_t j = i + 1;
            if (j < osis.size() && osis[j] == '+') ++j;
            std::size_t start = j;
            while (j < osis.size() && std::isalnum(static_cast<unsigned char>(osis[j]))) ++j;
            // A backslash that no letter or digit follows is no marker and is kept as ordinary
            // text.
            if (j > start) {
                if (j < osis.size() && osis[j] == '*') ++j;
                i = j;
                continue;
            }
        }
        if (c == '&') {
            std::size_t semi = osis.find(';', i);
            // The length limit keeps a plain "&" from being paired with a distant semicolon.
            // Unlisted entities stay as written, and decoded text is not read again: "&amp;lt;"
            // gives "&lt;".
            if (semi != std::string_view::npos && semi - i <= 8) {
                std::string_view entity = osis.substr(i, semi - i + 1);
                const char* text = entity == "&amp;" ? "&" : entity == "&lt;" ? "<" : entity == "&gt;" ? ">" : entity == "&quot;" ? "\"" : entity == "&apos;" ? "'" : nullptr;
                if (text) {
                    out += text;
                    i = semi + 1;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return collapsed(out);
}

void nameFromFiles(translationSource& source, const std::vector<std::string>& usfmFiles, std::string_view downloadName) {
    // eBible.org: "02-GENfraLSG.usfm", the translation's id after the book's.
    std::map<std::string, int> ids;
    for (const std::string& path : usfmFiles) {
        std::string_view file = path;
        file = file.substr(file.find_last_of('/') + 1);
        file = file.substr(0, file.find('.'));
        std::size_t dash = file.find('-');
        // Skips three characters of book code after the dash: "02-GENfraLSG" leaves "fraLSG".
        // Names without a dash, or with nothing after the book code, do not count.
        if (dash == std::string_view::npos || file.size() <= dash + 4) continue;
        ++ids[std::string(file.substr(dash + 4))];
    }
    std::string id;
    // The id found in most files wins. The map is sorted and the comparison strict, so a tie goes
    // to the first in byte order.
    for (const auto& [name, count] : ids)
        if (id.empty() || count > ids[id]) id = name;
    std::string words;
    for (char c : downloadName) words += std::isalnum(static_cast<unsigned char>(c)) ? c : ' ';
    std::vector<std::string> parts;
    for (std::size_t from = 0; from < words.size();) {
        std::size_t start = words.find_first_not_of(' ', from);
        if (start == std::string::npos) break;
        std::size_t end = std::min(words.find(' ', start), words.size());
        std::string part = words.substr(start, end - start);
        // Parts are never empty, so reading their first character below is allowed.
        if (lower(part) != "usfm") parts.push_back(part);
        from = end;
    }
    if (source.name.empty()) {
        if (!id.empty()) source.name = id;
        else if (parts.size() == 1) source.name = parts[0];
        else if (!parts.empty()) {
            // "french louis segond 1910": the language's first letters, the initials, the year.
            std::string code = lower(parts[0].substr(0, 3));
            // The example gives "fre", then "l", "s" and "1910": "frels1910".
            for (std::size_t k = 1; k < parts.size(); ++k)
                code += std::isdigit(static_cast<unsigned char>(parts[k][0])) ? parts[k] : std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(parts[k][0]))));
            source.name = code;
        }
    }
    if (source.language.empty()) {
        // The id's first three letters are tried before the download's first word: "fraLSG" and
        // "french" both give "fra".
        if (id.size() >= 3 && findLanguage(id.substr(0, 3))) source.language = lower(id.substr(0, 3));
        else if (!parts.empty() && findLanguage(parts[0])) source.language = std::string(findLanguage(parts[0])->three);
    }
    if (source.title.empty()) {
        for (std::string part : parts) {
            part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
            source.title += (source.title.empty() ? "" : " ") + part;
        }
    }
}

void creditFromPage(std::string_view page, translationSource& into) {
    std::string text = collapsed(fromHTML(page));
    if (into.copyright.empty()) {
        // The sign is looked for first and the word second, with its capital. The notice runs
        // through the next full stop, or to the end of the text, and is cut at maxCreditLength
        // bytes.
        std::size_t at = text.find("©");
        if (at == std::string::npos) at = text.find("Copyright");
        if (at != std::string::npos) {
            std::size_t end = text.find_first_of(".\n", at);
            into.copyright = text.substr(at, std::min(end == std::string::npos ? text.size() - at : end - at + 1, maxCreditLength));
            if (into.copyright.starts_with("©")) into.copyright = collapsed(into.copyright);
        }
    }
    if (into.licence.empty()) {
        std::string l = lower(page);  // the licence's address is often only in a link
        std::size_t cc = l.find("creativecommons.org/licenses/");
        if (cc != std::string::npos) {
            // An address that goes on "by-sa/4.0/" gives the kind "by-sa" and the version "4.0",
            // stored as "CC BY-SA 4.0", a form that attributionAsked recognises.
            std::size_t from = cc + std::string_view("creativecommons.org/licenses/").size();
            std::size_t slash = l.find('/', from);
            std::string kind = l.substr(from, slash - from);
            std::string version = slash == std::string::npos ? "" : l.substr(slash + 1, l.find_first_of("/ \"", slash + 1) - slash - 1);
            std::string upper;
            for (char c : kind) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            into.licence = "CC " + upper + (version.empty() ? "" : " " + version);
        } else if (l.find("public domain") != std::string::npos) {
            into.licence = "Public domain";
        }
    }
}

laidTranslation layOnCatalogue(const translationSource& source, const std::vector<book>& books) {
    laidTranslation laid;
    // All chapters lie in one flat list in catalogue order. If the first book has 50 chapters,
    // chapter 3 of the second is at index 50 + 2 = 52.
    std::map<std::string, std::pair<std::size_t, std::int64_t>, std::less<>> first;  // id to first chapter's index, count
    std::size_t total = 0;
    for (const book& b : books) {
        first[b.id] = {total, b.chapters};
        total += static_cast<std::size_t>(std::max<std::int64_t>(b.chapters, 0));
    }
    laid.chapters.resize(total);
    std::set<std::string> present, outside;
    for (const sourceVerse& v : source.verses) {
        auto at = first.find(v.book);
        if (at == first.end()) {
            // A set, so leftOut counts books and not their verses.
            outside.insert(v.book);
            continue;
        }
        // Unusable verses are skipped before the book is marked present, so a book with none left
        // does not count. The chapter check also keeps the index below within the book's own
        // range.
        if (v.text.empty() || v.number <= 0 || v.chapter <= 0 || v.chapter > at->second.second) continue;
        present.insert(v.book);
        laid.chapters[at->second.first + static_cast<std::size_t>(v.chapter - 1)].push_back({v.number, v.text});
    }
    for (auto& chapter : laid.chapters) {
        // The sort must be stable: verses that share a number are joined next, and their parts
        // have to stay in source order.
        std::stable_sort(chapter.begin(), chapter.end(), [](const verse& a, const verse& b) { return a.Number < b.Number; });
        std::vector<verse> once;
        for (verse& v : chapter) {
            if (!once.empty() && once.back().Number == v.Number) once.back().Text += " " + v.Text;
            else once.push_back(std::move(v));
        }
        chapter = std::move(once);
        // Counted after joining, so a verse given in two parts counts once.
        laid.verses += static_cast<std::int64_t>(chapter.size());
    }
    laid.books = static_cast<std::int64_t>(present.size());
    laid.leftOut = static_cast<std::int64_t>(outside.size());
    return laid;
}

result<std::string> chooseCode(const translationSource& source, std::string_view slot, const std::vector<std::string>& builtIn,
                               const std::vector<std::string>& embedded, const std::vector<std::string>& added) {
    using answer = result<std::string>;
    auto in = [](const std::vector<std::string>& list, std::string_view code) { return std::find(list.begin(), list.end(), code) != list.end(); };
    std::string wanted(slot);
    // Without a slot, the language decides whether one of the two reserved codes, "ibo" and "yor",
    // is wanted. A slot with any other value has no effect on the code.
    if (wanted.empty()) {
        const languageName* l = findLanguage(source.language);
        if (l && (l->three == "ibo" || l->three == "yor")) wanted = l->three;
    }
    // A reserved code is given only while no embedded text holds it; otherwise the code is made
    // from the name. One already held by an added translation is refused.
    if ((wanted == "ibo" || wanted == "yor") && !in(embedded, wanted)) {
        if (in(added, wanted)) return answer::failure(codeTaken);
        return wanted;
    }
    std::string base;
    for (char c : lower(source.name))
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && !base.empty())) base += c;
    // The cut can leave a dash at the end, so trailing dashes are removed after it. A result under
    // two characters is put after "added", so an empty base becomes "added".
    if (base.size() > maxCodeLength - 3) base.resize(maxCodeLength - 3);
    while (!base.empty() && base.back() == '-') base.pop_back();
    if (base.size() < 2) base = "added" + base;
    // A built-in code stays the built-in translation's, even where this build lacks its text.
    std::string code = base;
    // A clash with a built-in or embedded code is numbered on, "abc" to "abc-2" and then "abc-3",
    // whereas a clash with an added one is reported as codeTaken.
    for (int n = 2; in(builtIn, code) || in(embedded, code); ++n) code = base + "-" + std::to_string(n);
    if (in(added, code)) return answer::failure(codeTaken);
    return code;
}

// Listed languages use the table, which gives "" for English. Others keep a two-letter code,
// "ar-EG" giving "ar", and anything else also gives "".
std::string voiceLanguageOf(std::string_view language) {
    const languageName* l = findLanguage(language);
    if (l) return std::string(l->two);
    std::string two = lower(language.substr(0, language.find_first_of("-_")));
    return two.size() == 2 && two != "en" ? two : "";
}

bool attributionAsked(std::string_view licence) {
    std::string l = lower(licence);
    if (l.find("attribution") != std::string::npos) return true;
    // "by" must stand as a word of its own, and the text must name the licence family too: "CC
    // BY-SA 4.0" counts, while "Provided by the publisher" does not.
    for (std::size_t at = l.find("by"); at != std::string::npos; at = l.find("by", at + 1)) {
        bool before = at == 0 || !std::isalpha(static_cast<unsigned char>(l[at - 1]));
        bool after = at + 2 >= l.size() || !std::isalpha(static_cast<unsigned char>(l[at + 2]));
        if (before && after && l.find("cc") != std::string::npos) return true;
        if (before && after && l.find("creative commons") != std::string::npos) return true;
    }
    return false;
}

// The counts come from laid, so they tell what was kept and not what the source held. The label
// falls back to the name when there is no title.
addedTranslation describeImport(const translationSource& source, const laidTranslation& laid, const std::string& code) {
    addedTranslation t;
    t.code = code;
    t.label = source.title.empty() ? source.name : source.title;
    t.language = source.language;
    t.voice = voiceLanguageOf(source.language);
    t.copyright = source.copyright;
    t.licence = source.licence;
    t.attribution = attributionAsked(source.licence);
    t.format = source.format;
    t.source = source.name;
    t.books = laid.books;
    t.leftOut = laid.leftOut;
    t.verses = laid.verses;
    return t;
}
