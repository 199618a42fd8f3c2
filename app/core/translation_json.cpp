// The only unit that parses with RapidJSON's SSE2 string scanning: it reads one stream type
// (InsituStringStream) that no other unit uses, so no inline RapidJSON function is defined
// two ways in the program. Its aligned 16-byte loads may reach past the end of the text within
// the last block, which is harmless but what the address sanitizer reports, so that build scans
// byte by byte.
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__)
#define RAPIDJSON_SSE2
#endif
#include "translation_json.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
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

using chapterList = std::vector<std::vector<verse>>;

// Big files are cut into this many pieces at most, each at least this long, decoded side by side.
constexpr unsigned maxPieces = 8;
constexpr std::size_t minPieceBytes = 256u << 10;

// The recursive parser is safe here: the handler refuses anything nested deeper than a verse
// object before the parser descends into it.
constexpr unsigned parseFlags = rapidjson::kParseStopWhenDoneFlag;

// The parser's string scan reads whole aligned 16-byte blocks, which may reach past the end.
constexpr std::size_t simdSlack = 16;

// Valid UTF-8 throughout, as every intact file is, lets the parser scan strings 16 bytes at a
// time in place; anything else gets the parser's own check, byte by byte on a copy.
std::optional<chapterList> decodeWhole(std::string& json) {
    json.reserve(json.size() + simdSlack);
    rapidjson::InsituStringStream stream(json.data());
    chaptersReader reader;
    rapidjson::Reader parser;
    bool failed = validUTF8(json) ? parser.Parse<parseFlags | rapidjson::kParseInsituFlag>(stream, reader).IsError()
                                  : parser.Parse<parseFlags | rapidjson::kParseValidateEncodingFlag>(stream, reader).IsError();
    if (failed) return std::nullopt;
    return std::move(reader.chapters);
}

// The chapters json[begin, end) as a list of their own, when it is valid UTF-8 and exactly that.
std::optional<chapterList> decodePiece(const std::string& json, std::size_t begin, std::size_t end) {
    std::string piece;
    piece.reserve(end - begin + 2 + simdSlack);
    piece += '[';
    piece.append(json, begin, end - begin);
    piece += ']';
    if (!validUTF8(piece)) return std::nullopt;
    rapidjson::InsituStringStream stream(piece.data());
    chaptersReader reader;
    rapidjson::Reader parser;
    if (parser.Parse<parseFlags | rapidjson::kParseInsituFlag>(stream, reader).IsError() || stream.Tell() != piece.size())
        return std::nullopt;
    return std::move(reader.chapters);
}

// A file written as the converter writes it, "[" chapters "]" with "],[" between chapters, cut
// after such commas. Every piece decoding whole proves the cuts fell between chapters (the
// first piece starts at the real start, and each next one where a whole previous one ended),
// so the joined pieces are exactly what one pass over the file gives. Nothing if a piece fails.
std::optional<chapterList> decodeInPieces(const std::string& json, unsigned pieces) {
    std::vector<std::size_t> starts{1};
    for (unsigned k = 1; k < pieces; ++k) {
        std::size_t at = json.find("],[", std::max(starts.back(), k * (json.size() / pieces)));
        if (at == std::string::npos) break;
        starts.push_back(at + 2);
    }
    std::size_t count = starts.size();
    auto end = [&](std::size_t k) { return k + 1 < count ? starts[k + 1] - 1 : json.size() - 1; };
    std::vector<std::optional<chapterList>> decoded(count);
    std::vector<std::thread> workers;
    std::size_t started = 1;
    for (; started < count; ++started) {
        try {
            workers.emplace_back([&, started] { decoded[started] = decodePiece(json, starts[started], end(started)); });
        } catch (const std::system_error&) {
            break;  // no thread to be had: the rest is done here
        }
    }
    decoded[0] = decodePiece(json, starts[0], end(0));
    for (std::size_t k = started; k < count; ++k) decoded[k] = decodePiece(json, starts[k], end(k));
    for (auto& worker : workers) worker.join();

    chapterList all;
    for (auto& piece : decoded) {
        if (!piece) return std::nullopt;
        all.insert(all.end(), std::make_move_iterator(piece->begin()), std::make_move_iterator(piece->end()));
    }
    return all;
}

}  // namespace

std::optional<std::vector<std::vector<verse>>> decodeChapters(std::string& json) {
    unsigned pieces = std::min<std::size_t>({maxPieces, std::max(1u, std::thread::hardware_concurrency()), json.size() / minPieceBytes});
    if (pieces > 1 && json.front() == '[' && json.back() == ']')
        if (auto chapters = decodeInPieces(json, pieces)) return chapters;
    return decodeWhole(json);
}
