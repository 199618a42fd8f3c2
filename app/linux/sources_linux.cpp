/*
 * Turns a file, a folder or an installed SWORD module into the verses and credits of one
 * translation, and lists the Bible modules installed on the computer. lectornaReadSource picks the
 * route: USFM books from a folder, an archive or a lone file meet in readUSFMFiles, while SWORD
 * libraries, .conf files and module names end in readModule. An archive that holds a SWORD library
 * is first unpacked into the work folder. Failures are reported by setting out.error and
 * returning; out.source may be partly filled by then, so the error has to be checked first.
 */
#include "sources.h"

#include <archive.h>
#include <archive_entry.h>
#include <markupfiltmgr.h>
#include <swmgr.h>
#include <swmodule.h>
#include <versekey.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

constexpr const char* bibleCategory = "Biblical Texts";
constexpr std::size_t maxEntries = 10000;
// Entries directly in the chosen folder have depth 0, and a folder at depth 4 is not entered:
// a/b/c/d/book.usfm is still read, a/b/c/d/e/book.usfm is not.
constexpr int maxFolderDepth = 4;

// OSIS book names of the catalogue's 66 books to their USFM ids; other books keep their OSIS name.
const std::map<std::string, std::string, std::less<>> usfmIds = {
    {"Gen", "GEN"}, {"Exod", "EXO"}, {"Lev", "LEV"}, {"Num", "NUM"}, {"Deut", "DEU"}, {"Josh", "JOS"}, {"Judg", "JDG"},
    {"Ruth", "RUT"}, {"1Sam", "1SA"}, {"2Sam", "2SA"}, {"1Kgs", "1KI"}, {"2Kgs", "2KI"}, {"1Chr", "1CH"}, {"2Chr", "2CH"},
    {"Ezra", "EZR"}, {"Neh", "NEH"}, {"Esth", "EST"}, {"Job", "JOB"}, {"Ps", "PSA"}, {"Prov", "PRO"}, {"Eccl", "ECC"},
    {"Song", "SNG"}, {"Isa", "ISA"}, {"Jer", "JER"}, {"Lam", "LAM"}, {"Ezek", "EZK"}, {"Dan", "DAN"}, {"Hos", "HOS"},
    {"Joel", "JOL"}, {"Amos", "AMO"}, {"Obad", "OBA"}, {"Jonah", "JON"}, {"Mic", "MIC"}, {"Nah", "NAM"}, {"Hab", "HAB"},
    {"Zeph", "ZEP"}, {"Hag", "HAG"}, {"Zech", "ZEC"}, {"Mal", "MAL"}, {"Matt", "MAT"}, {"Mark", "MRK"}, {"Luke", "LUK"},
    {"John", "JHN"}, {"Acts", "ACT"}, {"Rom", "ROM"}, {"1Cor", "1CO"}, {"2Cor", "2CO"}, {"Gal", "GAL"}, {"Eph", "EPH"},
    {"Phil", "PHP"}, {"Col", "COL"}, {"1Thess", "1TH"}, {"2Thess", "2TH"}, {"1Tim", "1TI"}, {"2Tim", "2TI"}, {"Titus", "TIT"},
    {"Phlm", "PHM"}, {"Heb", "HEB"}, {"Jas", "JAS"}, {"1Pet", "1PE"}, {"2Pet", "2PE"}, {"1John", "1JN"}, {"2John", "2JN"},
    {"3John", "3JN"}, {"Jude", "JUD"}, {"Rev", "REV"}};

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values, which a plain char can hold for bytes above 0x7f,
    // hence the cast to unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isUSFMName(std::string_view name) {
    std::string l = lower(name);
    return l.ends_with(".usfm") || l.ends_with(".sfm");
}

// eBible.org's copyright page, or a licence file beside the books.
bool isCreditPage(std::string_view name) {
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
    // kept.
    std::string l = lower(name.substr(name.find_last_of('/') + 1));
    return l == "copr.htm" || l == "copr.html" || l.starts_with("copyright") || l.starts_with("license") || l.starts_with("licence");
}

// A path inside the archive that stays inside it: relative, no "..".
bool staysInside(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    // Compares whole components, so "a/../b" is refused while "a..b" passes. For the last
    // component the slash is taken to be at the end of the path, which puts the next start past
    // the end and stops the loop.
    for (std::size_t from = 0; from <= path.size();) {
        std::size_t slash = std::min(path.find('/', from), path.size());
        if (path.substr(from, slash - from) == "..") return false;
        from = slash + 1;
    }
    return true;
}

// libsword and libarchive return null for a value that is not there, and a std::string must not be
// built from null.
std::string entry(const char* value) { return value ? value : ""; }

// Reads a little-endian number: the bytes 10 02 (hex) give 0x0210, or 528. The caller makes sure
// that at + width stays within the bytes.
std::uint64_t little(const std::string& bytes, std::size_t at, std::size_t width) {
    std::uint64_t n = 0;
    for (std::size_t k = 0; k < width; ++k) n |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    return n;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Whether every block or verse the module's indexes name lies inside its data files: libsword
// reads a cut-off module without a word, as verses that are simply empty.
bool moduleFilesWhole(const fs::path& folder, const std::string& driver) {
    std::string d = lower(driver);
    bool compressed = d == "ztext" || d == "ztext4";
    bool raw = d == "rawtext" || d == "rawtext4";
    // The index layout is known here for four drivers only; modules of other drivers pass
    // unchecked.
    if (!compressed && !raw) return true;
    // An index entry starts with a 4-byte offset, followed by the size: 4 bytes for compressed
    // modules and rawtext4, 2 bytes for rawtext. The last 4 bytes of a 12-byte compressed entry
    // are not looked at.
    std::size_t entryBytes = compressed ? 12 : d == "rawtext4" ? 8 : 6;
    std::size_t sizeBytes = compressed ? 4 : d == "rawtext4" ? 4 : 2;
    bool any = false;
    for (const char* testament : {"ot", "nt"}) {
        fs::path index = folder / (std::string(testament) + (compressed ? ".bzs" : ".vss"));
        fs::path data = folder / (std::string(testament) + (compressed ? ".bzz" : ""));
        std::error_code error;
        // A module may hold one testament only, so a missing index is skipped; the final return
        // still demands at least one.
        if (!fs::exists(index, error)) continue;
        any = true;
        std::string entries = fileBytes(index);
        std::uint64_t size = fs::file_size(data, error);
        // The error is set when the index has no data file beside it. A remainder means that the
        // index itself was cut off inside an entry.
        if (error || entries.size() % entryBytes != 0) return false;
        // An entry with offset 1000 and size 50 needs 1050 bytes, so a data file of 1040 fails.
        // The sum is taken in 64 bits, where two 4-byte values cannot overflow.
        for (std::size_t at = 0; at + entryBytes <= entries.size(); at += entryBytes)
            if (little(entries, at, 4) + little(entries, at + 4, sizeBytes) > size) return false;
    }
    return any;
}

// Both the installed library and an unpacked or chosen one end here. The module belongs to the
// manager, which must live until this returns.
void readModule(sword::SWMgr& manager, const std::string& name, sourceReading& out) {
    sword::SWModule* module = manager.getModule(name.c_str());
    if (!module) {
        out.error = moduleNotInstalled;
        return;
    }
    // The presence of the entry decides, whatever its value.
    if (module->getConfigEntry("CipherKey")) {
        out.error = moduleLocked;
        return;
    }
    if (std::strcmp(module->getType(), bibleCategory) != 0) {
        out.error = noBibleBooks;
        return;
    }
    translationSource& s = out.source;
    s.format = "SWORD";
    s.name = module->getName();
    s.title = entry(module->getDescription());
    s.language = entry(module->getLanguage());
    s.copyright = entry(module->getConfigEntry("ShortCopyright"));
    if (s.copyright.empty()) s.copyright = entry(module->getConfigEntry("Copyright"));
    if (s.copyright.empty() && module->getConfigEntry("CopyrightHolder")) s.copyright = "© " + entry(module->getConfigEntry("CopyrightHolder"));
    s.licence = entry(module->getConfigEntry("DistributionLicense"));
    bool osis = std::strcmp(entry(module->getConfigEntry("SourceType")).c_str(), "OSIS") == 0;
    if (!moduleFilesWhole(entry(module->getConfigEntry("AbsoluteDataPath")), entry(module->getConfigEntry("ModDrv")))) {
        out.error = fileDamaged;
        return;
    }

    // createKey hands over ownership, hence the unique_ptr. A module whose key is not a VerseKey
    // has no books, chapters and verses to walk and is refused.
    std::unique_ptr<sword::SWKey> key(module->createKey());
    auto* verses = dynamic_cast<sword::VerseKey*>(key.get());
    if (!verses) {
        out.error = noBibleBooks;
        return;
    }
    // Leaves book and chapter introductions out of the walk; the loop also skips any position
    // whose chapter or verse is 0.
    verses->setIntros(false);
    module->setKey(*verses);
    std::string book, osisBook;
    // Stepping past the last verse sets the module's error, which popError reports and clears;
    // that is what ends the loop.
    for ((*module) = sword::TOP; !module->popError(); (*module)++) {
        auto* at = dynamic_cast<const sword::VerseKey*>(module->getKey());
        if (!at || at->getChapter() <= 0 || at->getVerse() <= 0) continue;
        // The id is looked up only when the book changes: "1Sam" becomes "1SA" for all its verses,
        // and a name outside the table is used as it is.
        if (osisBook != at->getOSISBookName()) {
            osisBook = at->getOSISBookName();
            auto id = usfmIds.find(osisBook);
            book = id == usfmIds.end() ? osisBook : id->second;
        }
        // OSIS text is taken raw so that osisPlainText sees its markup; for other markups libsword
        // strips the tags first.
        std::string text = osis ? osisPlainText(module->getRawEntry()) : std::string(module->stripText());
        if (!osis) text = osisPlainText(text);  // white space as in every other source
        // The walk also visits positions the module has no text for, such as the other testament
        // of a New Testament module; they yield no verse.
        if (text.empty()) continue;
        s.verses.push_back({book, at->getChapter(), at->getVerse(), std::move(text)});
    }
    if (s.verses.empty()) out.error = noBibleBooks;
}

// The first Bible module of a SWORD library folder, or the one named.
void readLibrary(const std::string& root, const std::string& name, sourceReading& out) {
    // The last argument keeps the modules of the user's home library out, so only those under root
    // can be chosen. The manager owns and deletes the filter manager.
    sword::SWMgr manager(root.c_str(), true, new sword::MarkupFilterMgr(sword::FMT_PLAIN), false, false);
    std::string chosen = name;
    bool locked = false;
    // A given name skips the search; otherwise the first Bible module in the map's order is taken.
    for (const auto& [moduleName, module] : manager.getModules()) {
        if (!chosen.empty()) break;
        if (std::strcmp(module->getType(), bibleCategory) == 0) chosen = moduleName.c_str();
    }
    // A locked module is still listed; one whose key is missing may not load at all.
    if (chosen.empty()) {
        for (const auto& [section, entries] : manager.config->getSections()) {
            if (entries.find("CipherKey") != entries.end()) locked = true;
        }
        out.error = locked ? moduleLocked : noBibleBooks;
        return;
    }
    readModule(manager, chosen, out);
}

// The module named by a .conf file: its section, with the library two folders up.
void readConf(const fs::path& conf, sourceReading& out) {
    std::ifstream in(conf);
    std::string line, name;
    while (std::getline(in, line))
        if (line.size() > 2 && line.front() == '[') {
            // For "[KJV]" the bracket is at 4, so 3 characters from position 1 give "KJV". Only
            // the first section is used.
            name = line.substr(1, line.find(']') - 1);
            break;
        }
    if (name.empty()) {
        out.error = noBibleBooks;
        return;
    }
    // For /x/mods.d/kjv.conf the library is /x, which holds both mods.d and the module's data.
    // This needs an absolute path, which lectornaReadSource provides.
    readLibrary(conf.parent_path().parent_path().string(), name, out);
}

struct archiveFile {
    std::string path;
    std::string content;
};

// Makes two passes: the first finds out whether the books share a top folder, the second reads the
// books and credit pages.
void readUSFMFiles(const std::vector<archiveFile>& files, std::string downloadName, sourceReading& out) {
    std::vector<std::string> names;
    // Books in one folder of their own, as downloads unpack: the folder names the translation.
    std::string folder;
    bool shared = true;
    for (const archiveFile& f : files) {
        if (!isUSFMName(f.path)) continue;
        std::size_t slash = f.path.find('/');
        std::string top = slash == std::string::npos ? "" : f.path.substr(0, slash);
        if (names.empty() && folder.empty()) folder = top;
        // "web/GEN.usfm" and "web/EXO.usfm" give the name "web"; one book at the top level or in
        // another folder makes the download's name stand. Credit pages have no say in this.
        shared = shared && top == folder && !top.empty();
        names.push_back(f.path);
    }
    if (shared && !folder.empty()) downloadName = folder;
    // In the first pass the list only told whether a book had been seen; it is filled afresh
    // below.
    names.clear();
    out.source.format = "USFM";
    for (const archiveFile& f : files) {
        if (isUSFMName(f.path)) {
            names.push_back(f.path);
            readUSFM(f.content, out.source);
        } else if (isCreditPage(f.path)) {
            creditFromPage(f.content, out.source);
        }
    }
    // Comes after the loop because it takes the names of all the books together.
    nameFromFiles(out.source, names, downloadName);
    if (out.source.verses.empty()) out.error = noBibleBooks;
}

// A download's name without its folder and its extensions.
std::string downloadNameOf(const fs::path& path) {
    std::string name = path.filename().string();
    // A path ending in a slash has an empty file name: "/x/web/" is named by its parent path,
    // "web".
    if (name.empty()) name = path.parent_path().filename().string();
    // Case is ignored and one extension is removed, so "web.TAR.GZ" becomes "web". A name that is
    // nothing but an extension is kept whole.
    for (const char* ext : {".tar.gz", ".tgz", ".zip", ".tar", ".usfm", ".sfm", ".SFM"})
        if (name.size() > std::strlen(ext) && lower(name).ends_with(lower(ext))) return name.substr(0, name.size() - std::strlen(ext));
    return name;
}

// A folder: a SWORD library (mods.d beside modules), or USFM books, a few levels deep.
void readFolder(const fs::path& folder, sourceReading& out) {
    std::error_code error;
    if (fs::is_directory(folder / "mods.d", error)) return readLibrary(folder.string(), "", out);
    std::vector<archiveFile> files;
    std::size_t bytes = 0;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it.depth() >= maxFolderDepth) it.disable_recursion_pending();
        if (!it->is_regular_file(error)) continue;
        std::string rel = fs::relative(it->path(), folder, error).string();
        if (!isUSFMName(rel) && !isCreditPage(rel)) continue;
        // The size is added before the file is read, so the limit stops the import before the file
        // that exceeds it is loaded.
        bytes += it->file_size(error);
        if (bytes > maxSourceBytes) {
            out.error = fileTooLarge;
            return;
        }
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        files.push_back({rel, content.str()});
    }
    // A walk that ended in an error may have missed books, so nothing of it is imported.
    if (error) {
        out.error = cannotOpenSource;
        return;
    }
    readUSFMFiles(files, downloadNameOf(folder), out);
}

void readArchive(const fs::path& file, const std::string& fileName, const std::string& workDir, sourceReading& out) {
    // Every return below relies on this deleter to close and free the archive.
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_filename(reader.get(), file.c_str(), 1 << 16) != ARCHIVE_OK) {
        // Not an archive: a lone USFM book, or nothing this reader knows.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        std::string text = content.str();
        std::string_view head = text;
        if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
        // In a text of nothing but white space the search gives npos; the min turns that into the
        // full length, which leaves an empty head that fails the test below.
        head.remove_prefix(std::min(head.find_first_not_of(" \t\r\n"), head.size()));
        if (!head.starts_with("\\id")) {
            out.error = noBibleBooks;
            return;
        }
        // Only the bare file name is passed on, so no folder can be mistaken for the translation's
        // name.
        return readUSFMFiles({{fs::path(fileName).filename().string(), text}}, downloadNameOf(fileName), out);
    }
    std::vector<archiveFile> files;
    std::size_t bytes = 0;
    std::string libraryRoot;
    bool sword = false;
    archive_entry* item = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &item)) == ARCHIVE_OK) {
        std::string path = entry(archive_entry_pathname(item));
        while (path.starts_with("./")) path.erase(0, 2);
        // A link's target must pass the same test as a path. One entry that fails it refuses the
        // whole archive instead of being skipped.
        const char* link = archive_entry_hardlink(item);
        if (!link) link = archive_entry_symlink(item);
        if (!staysInside(path) || (link && !staysInside(link))) {
            out.error = pathOutside;
            return;
        }
        // Counts the regular files kept so far; folders do not add to it.
        if (files.size() >= maxEntries) {
            out.error = noBibleBooks;
            return;
        }
        if (archive_entry_filetype(item) != AE_IFREG) continue;
        std::size_t at = path.find("mods.d/");
        // For "lib/mods.d/kjv.conf" the match is at 4 and the library root is "lib/"; at the top
        // of the archive the root is empty. The test of the character before it keeps out names
        // such as "oldmods.d/".
        if (at != std::string::npos && (at == 0 || path[at - 1] == '/') && lower(path).ends_with(".conf")) {
            sword = true;
            libraryRoot = path.substr(0, at);
        }
        std::string content;
        char buffer[1 << 16];
        la_ssize_t n;
        while ((n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) {
            bytes += static_cast<std::size_t>(n);
            // Counts unpacked bytes over all entries, since a small archive can expand enormously.
            // The test comes before the append, so what is held in memory stays within the limit.
            if (bytes > 4 * maxSourceBytes) {
                out.error = fileTooLarge;
                return;
            }
            content.append(buffer, static_cast<std::size_t>(n));
        }
        if (n < 0) {
            out.error = fileDamaged;
            return;
        }
        files.push_back({path, std::move(content)});
    }
    if (status != ARCHIVE_EOF) {
        // Failing before any file or byte was read means that this is no archive of books; failing
        // later means a damaged one.
        out.error = files.empty() && bytes == 0 ? noBibleBooks : fileDamaged;
        return;
    }
    if (!sword) return readUSFMFiles(files, downloadNameOf(fileName), out);
    // libsword reads modules from a folder: the archive is unpacked into the work folder.
    for (const archiveFile& f : files) {
        fs::path target = fs::path(workDir) / f.path;
        std::error_code error;
        // Folder entries were not kept from the archive, so each file's folders are made here. The
        // paths have passed staysInside and land under the work folder.
        fs::create_directories(target.parent_path(), error);
        std::ofstream written(target, std::ios::binary | std::ios::trunc);
        written.write(f.content.data(), static_cast<std::streamsize>(f.content.size()));
        if (error || !written) {
            out.error = cannotAdd;
            return;
        }
    }
    readLibrary((fs::path(workDir) / libraryRoot).string(), "", out);
}

}  // namespace

extern "C" void lectornaReadSource(const std::string& path, const std::string& fileName, const std::string& module, const std::string& workDir, sourceReading& out) {
    // A module name takes precedence: path, file name and work folder are then ignored, and the
    // module comes from the computer's own SWORD library.
    if (!module.empty()) {
        sword::SWMgr manager(new sword::MarkupFilterMgr(sword::FMT_PLAIN));
        return readModule(manager, module, out);
    }
    std::error_code error;
    fs::path source = fs::absolute(path, error);
    // Symbolic links are followed, so a link to a folder is read as that folder. Devices, pipes
    // and sockets are refused below.
    auto status = fs::status(source, error);
    if (error) {
        out.error = cannotOpenSource;
        return;
    }
    if (fs::is_directory(status)) return readFolder(source, out);
    if (!fs::is_regular_file(status)) {
        out.error = cannotOpenSource;
        return;
    }
    // This limits the file as it lies on disk; readArchive limits the unpacked bytes separately.
    if (fs::file_size(source, error) > maxSourceBytes) {
        out.error = fileTooLarge;
        return;
    }
    if (lower(source.string()).ends_with(".conf")) return readConf(source, out);
    readArchive(source, fileName.empty() ? source.string() : fileName, workDir, out);
}

// Appends to the list without clearing it. Modules with a CipherKey entry are listed too, and
// readModule refuses them when one is chosen.
extern "C" void lectornaListModules(std::vector<installedBible>& out, std::string& error) {
    sword::SWMgr manager(new sword::MarkupFilterMgr(sword::FMT_PLAIN));
    for (const auto& [name, module] : manager.getModules()) {
        if (std::strcmp(module->getType(), bibleCategory) != 0) continue;
        out.push_back({name.c_str(), entry(module->getDescription()), entry(module->getLanguage())});
    }
    error.clear();
}
