// The state document's JSON decoder against a strict JSON parser (nlohmann::json): both accept
// the same texts, an accepted object is what the parser reads, and what would be stored is valid
// JSON whose names are the parser's names, in ascending byte order.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int escapedUnit(const std::string& s, std::size_t at) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
    for (std::size_t i = at + 2; i < at + 6; ++i)
        if (!isHex(s[i])) return -1;
    return std::stoi(s.substr(at + 2, 4), nullptr, 16);
}

// A lone surrogate escape is valid JSON text (JavaScript writes one for half an emoji), but the
// strict parser refuses it; it reads it here as U+FFFD, as the host decodes it.
std::string loneSurrogatesReplaced(std::string_view text) {
    std::string s(text);
    bool inString = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!inString) {
            inString = s[i] == '"';
        } else if (s[i] == '"') {
            inString = false;
        } else if (s[i] == '\\') {
            int unit = escapedUnit(s, i);
            int next = escapedUnit(s, i + 6);
            if (unit >= 0xd800 && unit <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) {
                i += 11;
            } else if (unit >= 0xd800 && unit <= 0xdfff) {
                s.replace(i + 2, 4, "fffd");
                i += 5;
            } else {
                ++i;
            }
        }
    }
    return s;
}

// Finds the first number the strict parser refuses as beyond a double's range.
struct overflowProbe final : nlohmann::json_sax<nlohmann::json> {
    std::size_t from = 0, to = 0;  // the number's bytes, when one was found
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) override {
        if (e.id == 406 && token.size() <= position) {
            from = position - token.size();
            to = position;
        }
        return false;
    }
};

// The text as the strict parser can take it, or nothing when it is no JSON text. Two things are
// valid JSON text that the parser refuses: a lone surrogate escape (read as U+FFFD, as the host
// decodes it) and a number beyond a double's range (read as 0, where the parser found it). The
// parser also skips a byte order mark and ends its input at a NUL byte; JSON text has neither.
std::optional<std::string> strictText(std::string_view text) {
    if (text.starts_with("\xef\xbb\xbf") || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::string s = loneSurrogatesReplaced(text);
    for (;;) {
        overflowProbe probe;
        if (nlohmann::json::sax_parse(s, &probe)) return s;
        if (probe.to == 0) return std::nullopt;
        s.replace(probe.from, probe.to - probe.from, "0" + std::string(probe.to - probe.from - 1, ' '));
    }
}

bool strictlyValid(std::string_view text) { return strictText(text).has_value(); }

nlohmann::json strictlyParsed(std::string_view text) { return nlohmann::json::parse(*strictText(text)); }

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    bool valid = strictlyValid(text);
    check(validJSON(text) == valid);

    auto parsed = parseObject(text, true);
    bool object = valid && strictlyParsed(text).is_object();
    check(parsed.ok == object);
    if (valid) {
        std::string compact = compactJSON(text);
        check(strictlyValid(compact) && strictlyParsed(compact) == strictlyParsed(text));
    }
    if (!parsed.ok) return 0;

    std::string stored = writeObject(parsed.members) + "\n";
    check(validJSON(stored) && strictlyValid(stored));
    auto original = strictlyParsed(text);
    auto reread = strictlyParsed(stored);
    check(reread == original);
    // The parser keeps its names sorted by bytes: the stored order must be the same.
    auto name = parsed.members.begin();
    for (const auto& [key, value] : original.items()) {
        check(name != parsed.members.end() && name->first == key);
        ++name;
    }
    check(name == parsed.members.end());
    return 0;
}
