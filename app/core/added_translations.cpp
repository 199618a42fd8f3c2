/*
 * Keeps each added translation as a pair of files in one folder, where the description is the sign
 * that the pair is complete. Adding moves the translation in before the description and removing
 * deletes the description first, so an interruption can leave a translation file that listing
 * skips and the next add of that code clears away. describeAdded and readDescription are two
 * halves of one format, so a member added to one belongs in the other as well. Codes are checked
 * before a path is built from them, and nothing is cached: each listing reads the folder again.
 */
#include "added_translations.h"

#include <rapidjson/document.h>

#include <algorithm>

#include "files.h"
#include "json.h"

namespace {

constexpr std::size_t minCodeLength = 2, maxCodeLength = 24;

// A size of 1 means that out holds only the opening brace, so the first member gets no comma. The
// integer overload writes its comma unconditionally and therefore can't come first.
void member(std::string& out, const char* name, std::string_view value) {
    out += out.size() > 1 ? ",\"" : "\"";
    out += name;
    out += "\":";
    appendJSONString(out, value);
}

void member(std::string& out, const char* name, std::int64_t value) {
    out += ",\"";
    out += name;
    out += "\":" + std::to_string(value);
}

}  // namespace

std::string translationsFolder(const std::string& dataDir) { return dataDir + "/" + translationsFolderName; }

// The length is tested first, so front() and back() are not reached with an empty code. "es-2"
// passes; "-es", "ES" and "e" do not. Dots and slashes are refused too, so a code can't name
// another folder or run into a suffix.
bool validTranslationCode(std::string_view code) {
    if (code.size() < minCodeLength || code.size() > maxCodeLength || code.front() == '-' || code.back() == '-') return false;
    return std::all_of(code.begin(), code.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string describeAdded(const addedTranslation& t) {
    std::string out = "{";
    member(out, "code", t.code);
    member(out, "label", t.label);
    member(out, "language", t.language);
    member(out, "voice", t.voice);
    member(out, "copyright", t.copyright);
    member(out, "licence", t.licence);
    // Written by hand because member() would take a bool as an integer and write 1 or 0, which
    // readDescription does not accept as a boolean.
    out += std::string(",\"attribution\":") + (t.attribution ? "true" : "false");
    member(out, "format", t.format);
    member(out, "source", t.source);
    member(out, "books", t.books);
    member(out, "leftOut", t.leftOut);
    member(out, "verses", t.verses);
    return out + "}";
}

// Only the code is mandatory. Any other member that is absent or of the wrong type keeps its
// default, and an empty label falls back to the code.
result<addedTranslation> readDescription(std::string_view json) {
    using answer = result<addedTranslation>;
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsObject()) return answer::failure("malformed description");
    addedTranslation t;
    auto text = [&](const char* name, std::string& into) {
        auto m = doc.FindMember(name);
        if (m != doc.MemberEnd() && m->value.IsString()) into.assign(m->value.GetString(), m->value.GetStringLength());
    };
    auto number = [&](const char* name, std::int64_t& into) {
        auto m = doc.FindMember(name);
        if (m != doc.MemberEnd() && m->value.IsInt64()) into = m->value.GetInt64();
    };
    text("code", t.code);
    text("label", t.label);
    text("language", t.language);
    text("voice", t.voice);
    text("copyright", t.copyright);
    text("licence", t.licence);
    text("format", t.format);
    text("source", t.source);
    number("books", t.books);
    number("leftOut", t.leftOut);
    number("verses", t.verses);
    auto attribution = doc.FindMember("attribution");
    t.attribution = attribution != doc.MemberEnd() && attribution->value.IsBool() && attribution->value.GetBool();
    if (!validTranslationCode(t.code)) return answer::failure("no valid code in the description");
    if (t.label.empty()) t.label = t.code;
    return t;
}

std::vector<addedTranslation> listAddedTranslations(const std::string& dataDir) {
    const std::string folder = translationsFolder(dataDir);
    std::vector<std::string> names = folderEntries(folder);
    std::vector<addedTranslation> list;
    for (const std::string& name : names) {
        // The leading dot marks the temporary files of an add in progress.
        if (name.starts_with('.') || !name.ends_with(descriptionFileSuffix)) continue;
        std::string code = name.substr(0, name.size() - std::string_view(descriptionFileSuffix).size());
        // Cutting the 10 characters of the suffix from "ibo-2.info.json" leaves "ibo-2", and
        // "ibo-2.json.gz" must then be in the same listing.
        if (!validTranslationCode(code) || std::find(names.begin(), names.end(), code + translationFileSuffix) == names.end()) continue;
        auto file = readFile(folder + "/" + name);
        if (!file.ok) continue;
        auto t = readDescription(file.text);
        // The file name decides: a description that names another code is skipped, so a listed
        // code leads back to its own files.
        if (!t || t.value().code != code) continue;
        list.push_back(std::move(t.value()));
    }
    std::sort(list.begin(), list.end(), [](const addedTranslation& a, const addedTranslation& b) { return a.code < b.code; });
    return list;
}

result<void> placeAddedTranslation(const std::string& dataDir, const addedTranslation& t, const std::string& translationFile, bool& taken) {
    taken = false;
    const std::string folder = translationsFolder(dataDir);
    if (!validTranslationCode(t.code)) return result<void>::failure("invalid code");
    if (!makePrivateFolder(folder)) return result<void>::failure("could not create the translations folder");
    // A file left without its description by a process that died between the two moves lists nothing.
    const std::string base = folder + "/" + t.code;
    if (!readFile(base + descriptionFileSuffix).found) removeFile(base + translationFileSuffix);
    // Written under a temporary name first, so that the final name appears in one move with its
    // content complete.
    auto description = writeTemporaryFile(folder, importTempPrefix, describeAdded(t) + "\n");
    if (!description) return result<void>::failure(description.error());
    auto placed = placeFile(translationFile, folder, t.code + translationFileSuffix, taken);
    if (!placed) {
        removeFile(description.value());
        return placed;
    }
    placed = placeFile(description.value(), folder, t.code + descriptionFileSuffix, taken);
    if (!placed) {
        // The translation is already in place at this point, so it has to be taken out again along
        // with the temporary description.
        removeFile(base + translationFileSuffix);
        removeFile(description.value());
        return placed;
    }
    return {};
}

result<void> removeAddedTranslation(const std::string& dataDir, std::string_view code) {
    const std::string folder = translationsFolder(dataDir);
    if (!validTranslationCode(code)) return result<void>::failure("invalid code");
    std::string base = folder + "/" + std::string(code);
    // When this fails the translation file is left alone, so the pair stays whole and listed.
    if (!removeFile(base + descriptionFileSuffix)) return result<void>::failure("could not remove the description");
    // The result is ignored: without its description the file is no longer listed, and
    // placeAddedTranslation deletes such a leftover before it adds the code again.
    removeFile(base + translationFileSuffix);
    return {};
}
