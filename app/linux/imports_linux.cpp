/*
 * Adds translations and lists installed modules by starting our own executable again as a child,
 * so a source that crashes the reading code takes only the child down. Add makes a work folder and
 * sends a JSON request; the child loads the sources module, lays the text on the catalogue, writes
 * the compressed file into that folder and answers with a description. The parent then chooses the
 * code and places the file among the added translations. Both sides share the file name and the
 * rule that a refusal is a JSON object with "error".
 */
#include "imports_linux.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>

#include "arguments.h"
#include "children_linux.h"
#include "files.h"
#include "gzip.h"
#include "json.h"
#include "server.h"
#include "sources.h"
#include "translation_import.h"

namespace {

constexpr const char* ownExecutable = "/proc/self/exe";
constexpr const char* translationFileName = "translation.json.gz";
// Reading the largest download and laying it out takes a few seconds; a child past this is stuck.
constexpr auto childDeadline = std::chrono::seconds(120);
constexpr std::size_t fileMembers = 8;  // inflated side by side when the reader opens it

std::string ownPath() {
    char path[PATH_MAX];
    ssize_t n = ::readlink(ownExecutable, path, sizeof path);
    // readlink adds no terminating NUL and cuts silently, so a result that fills the buffer is
    // treated as too long and gives an empty path.
    return n <= 0 || static_cast<std::size_t>(n) >= sizeof path ? std::string() : std::string(path, static_cast<std::size_t>(n));
}

std::string member(const rapidjson::Value& object, const char* name) {
    auto m = object.FindMember(name);
    return m != object.MemberEnd() && m->value.IsString() ? std::string(m->value.GetString(), m->value.GetStringLength()) : std::string();
}

// Runs the child with one request; its answer, parsed, or the sentence to show.
result<rapidjson::Document> askChild(const std::string& request) {
    using answer = result<rapidjson::Document>;
    std::string self = ownPath();
    if (self.empty()) return answer::failure(cannotAdd);
    auto child = startChild(self, {self, importChildArgument}, {.pipeInput = true, .pipeOutput = true, .quietErrors = true});
    if (!child) return answer::failure(cannotAdd);
    std::string pending = request;
    while (!pending.empty()) {
        ssize_t n = ::write(child.value().input, pending.data(), pending.size());
        if (n <= 0) break;
        pending.erase(0, static_cast<std::size_t>(n));
    }
    ::close(child.value().input);
    // The input had to be closed first: the child reads until end of file and would otherwise wait
    // while we wait for its answer.
    std::string output = readAll(child.value().output, childDeadline);
    auto status = awaitChild(child.value().pid, std::chrono::seconds(1));
    rapidjson::Document doc;
    doc.Parse(output.c_str(), output.size());
    // A child that crashed or gave no answer was reading something it could not make sense of.
    if (!status || doc.HasParseError() || !doc.IsObject()) return answer::failure(fileDamaged);
    std::string error = member(doc, "error");
    if (!error.empty()) return answer::failure(error);
    return doc;
}

std::string requestJSON(const importRequest& request, const std::string& workDir) {
    std::string out = "{\"path\":";
    appendJSONString(out, request.path);
    out += ",\"fileName\":";
    appendJSONString(out, request.fileName);
    out += ",\"module\":";
    appendJSONString(out, request.module);
    out += ",\"workDir\":";
    appendJSONString(out, workDir);
    return out + "}";
}

std::string sourcesModulePath() {
    std::string self = ownPath();
    std::string folder = self.substr(0, self.find_last_of('/'));
    // The lib folder beside the executable's folder is tried first, then the executable's own
    // folder. From "/usr/bin" the first try is "/usr/bin/../lib/lectorna/" and the module's name.
    for (std::string candidate : {folder + "/../lib/lectorna/" + sourcesModuleFile, folder + "/" + sourcesModuleFile})
        if (::access(candidate.c_str(), R_OK) == 0) return candidate;
    return "";
}

void printError(const std::string& sentence) {
    std::string out = "{\"error\":";
    appendJSONString(out, sentence);
    std::printf("%s}\n", out.c_str());
}

}  // namespace

linuxImporter::linuxImporter(std::string dataDir, std::vector<std::string> embedded)
    : dataDir_(std::move(dataDir)), embedded_(std::move(embedded)) {}

result<addedTranslation> linuxImporter::Add(const importRequest& request) {
    using answer = result<addedTranslation>;
    const std::string folder = translationsFolder(dataDir_);
    if (!makePrivateFolder(folder)) return answer::failure(cannotAdd);
    // Lying in the translations folder under importTempPrefix, the work folder is found and
    // cleared at the next start if this process is killed midway.
    auto work = makeTemporaryFolder(folder, importTempPrefix);
    if (!work) return answer::failure(cannotAdd);
    // Removes the work folder on each return below, success included, so the file must be placed
    // elsewhere before Add ends.
    struct removeWork {
        const std::string& path;
        ~removeWork() { removeTree(path); }
    } cleanup{work.value()};

    auto reply = askChild(requestJSON(request, work.value()));
    if (!reply) return answer::failure(reply.error());
    const auto& doc = reply.value();
    auto description = doc.FindMember("description");
    if (description == doc.MemberEnd() || !description->value.IsString()) return answer::failure(fileDamaged);
    auto made = readDescription(std::string_view(description->value.GetString(), description->value.GetStringLength()));
    if (!made) return answer::failure(fileDamaged);
    addedTranslation t = std::move(made.value());

    translationSource source;
    source.name = t.source;
    source.language = t.language;
    std::vector<std::string> added;
    for (const addedTranslation& a : listAddedTranslations(dataDir_)) added.push_back(a.code);
    // The request sent to the child names neither the slot nor the codes in use, so the choice is
    // made here and overwrites the code from the description.
    auto code = chooseCode(source, request.slot, translationCodes, embedded_, added);
    if (!code) return answer::failure(code.error());
    t.code = code.value();
    // Another import may take the code between the choice and the placing; taken tells that clash
    // from other failures, so the caller gets codeTaken instead of cannotAdd.
    bool taken = false;
    auto placed = placeAddedTranslation(dataDir_, t, work.value() + "/" + translationFileName, taken);
    if (!placed) return answer::failure(taken ? codeTaken : cannotAdd);
    return t;
}

result<std::vector<installedBible>> linuxImporter::Installed() {
    using answer = result<std::vector<installedBible>>;
    auto reply = askChild("{\"list\":true}");
    if (!reply) return answer::failure(cannotList);
    std::vector<installedBible> list;
    auto modules = reply.value().FindMember("modules");
    if (modules == reply.value().MemberEnd() || !modules->value.IsArray()) return answer::failure(cannotList);
    for (const auto& m : modules->value.GetArray()) {
        // An entry that isn't an object is skipped rather than failing the list; one lacking a
        // member keeps an empty string there.
        if (!m.IsObject()) continue;
        list.push_back({member(m, "module"), member(m, "label"), member(m, "language")});
    }
    return list;
}

int runImportChild() {
    std::string input;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) input.append(buffer, n);
    rapidjson::Document request;
    request.Parse(input.c_str(), input.size());
    // No answer is printed here, so askChild finds nothing to parse and fails with fileDamaged.
    if (request.HasParseError() || !request.IsObject()) return 1;

    void* sources = ::dlopen(sourcesModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    auto read = sources ? reinterpret_cast<readSourceFunction>(::dlsym(sources, readSourceSymbol)) : nullptr;
    auto list = sources ? reinterpret_cast<listModulesFunction>(::dlsym(sources, listModulesSymbol)) : nullptr;
    // A missing module and a missing symbol end alike. Refusals from here on print an error object
    // and return 0, since the parent takes the sentence from the output.
    if (!read || !list) {
        printError(cannotAdd);
        return 0;
    }
    if (request.HasMember("list")) {
        std::vector<installedBible> modules;
        std::string error;
        list(modules, error);
        if (!error.empty()) {
            printError(error);
            return 0;
        }
        std::string out = "{\"modules\":[";
        for (std::size_t i = 0; i < modules.size(); ++i) {
            out += i ? ",{\"module\":" : "{\"module\":";
            appendJSONString(out, modules[i].module);
            out += ",\"label\":";
            appendJSONString(out, modules[i].label);
            out += ",\"language\":";
            appendJSONString(out, modules[i].language);
            out += '}';
        }
        std::printf("%s]}\n", out.c_str());
        return 0;
    }

    std::string workDir = member(request, "workDir");
    sourceReading reading;
    read(member(request, "path"), member(request, "fileName"), member(request, "module"), workDir, reading);
    if (!reading.error.empty()) {
        printError(reading.error);
        return 0;
    }
    // An application without speech or reminders, pointed at the work folder rather than the
    // reader's data, supplies the list of books to lay the text on.
    auto app = newApplication(workDir, nullptr, nullptr);
    if (!app) {
        printError(cannotAdd);
        return 0;
    }
    laidTranslation laid = layOnCatalogue(reading.source, app.value()->books);
    // A source that reads without error may still yield no verse, which is refused before the
    // translation file is written.
    if (laid.verses == 0) {
        printError(noBibleBooks);
        return 0;
    }
    // Written before the answer is printed, because the parent takes the description as a sign
    // that the file is waiting in the work folder under this name.
    auto written = replaceFile(workDir, translationFileName, ".file-", gzipCompressInMembers(translationFileText(laid.chapters), fileMembers));
    if (!written) {
        printError(cannotAdd);
        return 0;
    }
    // The code is the parent's to choose; the description carries a stand-in until then.
    std::string out = "{\"description\":";
    appendJSONString(out, describeAdded(describeImport(reading.source, laid, "pending")));
    std::printf("%s}\n", out.c_str());
    return 0;
}
