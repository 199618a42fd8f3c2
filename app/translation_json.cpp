// The only unit that parses with RapidJSON's SSE2 string scanning: it reads one stream type
// (InsituStringStream) that no other unit uses, so no inline RapidJSON function is defined
// two ways in the program.
#if defined(__SSE2__)
#define RAPIDJSON_SSE2
#endif
#include "translation_json.h"

#include <rapidjson/reader.h>

#include <cstdint>
#include <string_view>

#include "text.h"

namespace {

// Streams the chapters straight into verses, without a DOM.
struct chaptersReader : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, chaptersReader> {
    enum class field { none, number, text, other };

    // Numbers, booleans and nulls of members other than "number" and "text" are skipped.
    bool Default() { return other(); }
    bool Null() {
        if (depth == 1) chapters.emplace_back();
        return depth == 1 || (depth == 3 && (current = field::none, true));
    }
    bool Int64(std::int64_t n) { return number(n); }
    bool Int(int n) { return number(n); }
    bool Uint(unsigned n) { return number(n); }
    bool Uint64(std::uint64_t n) { return n <= INT64_MAX ? number(static_cast<std::int64_t>(n)) : other(); }
    bool other() {
        bool ok = depth == 3 && current == field::other;
        current = field::none;
        return ok;
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (depth != 3 || current != field::text) return other();
        chapters.back().back().Text.assign(s, n);
        current = field::none;
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        std::string_view k(s, n);
        current = k == "number" ? field::number : k == "text" ? field::text : field::other;
        return true;
    }
    bool StartArray() {
        if (depth == 1) chapters.emplace_back();
        else if (depth != 0) return false;
        ++depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        --depth;
        return true;
    }
    bool StartObject() {
        if (depth != 2) return false;
        chapters.back().emplace_back();
        ++depth;
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        --depth;
        return true;
    }
    bool number(std::int64_t n) {
        if (depth != 3) return false;
        if (current != field::number) return other();
        chapters.back().back().Number = n;
        current = field::none;
        return true;
    }

    int depth = 0;
    field current = field::none;
    std::vector<std::vector<verse>> chapters;
};

}  // namespace

std::optional<std::vector<std::vector<verse>>> decodeChapters(std::string& json) {
    rapidjson::InsituStringStream stream(json.data());
    chaptersReader reader;
    rapidjson::Reader parser;
    // The recursive parser is safe here: the handler refuses anything nested deeper than a
    // verse object before the parser descends into it.
    constexpr unsigned flags = rapidjson::kParseStopWhenDoneFlag;
    // Valid UTF-8 throughout, as every intact file is, lets the parser scan strings 16 bytes at a
    // time in place; anything else gets the parser's own check, byte by byte on a copy.
    bool failed = validUTF8(json) ? parser.Parse<flags | rapidjson::kParseInsituFlag>(stream, reader).IsError()
                                  : parser.Parse<flags | rapidjson::kParseValidateEncodingFlag>(stream, reader).IsError();
    if (failed) return std::nullopt;
    return std::move(reader.chapters);
}
