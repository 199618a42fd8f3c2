#include "json.h"

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <utf8proc.h>

#include <algorithm>
#include <optional>

namespace {

constexpr unsigned parseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag |
                                rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;

const char hexDigits[] = "0123456789abcdef";
constexpr std::size_t utf8Padding = 4;

void appendEscape(std::string& out, unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(code >> shift) & 0xf];
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of the \uXXXX escape at `at`, or -1 when there is none there.
int unicodeEscape(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int code = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        if (!isHex(text[i])) return -1;
        code = code * 16 + (text[i] <= '9' ? text[i] - '0' : (text[i] | 0x20) - 'a' + 10);
    }
    return code;
}

bool highSurrogate(int code) { return code >= 0xd800 && code <= 0xdbff; }
bool lowSurrogate(int code) { return code >= 0xdc00 && code <= 0xdfff; }

// Where a number may begin: a value starts after one of these, or at the start.
bool beforeValue(char c) { return c == '[' || c == ',' || c == ':' || isSpace(c); }

// The length of the JSON number that starts at `at`, or 0 when none does.
std::size_t numberLength(std::string_view text, std::size_t at) {
    std::size_t i = at;
    auto digits = [&] {
        std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (i < text.size() && text[i] == '0') ++i;
    else if (digits() == 0) return 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (digits() == 0) return 0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return 0;
    }
    return i - at;
}

// A copy for checking only, of the same length so that positions in it are positions in the text.
// RapidJSON refuses two things that are valid JSON text: a lone surrogate escape ("\ud83d", which
// JavaScript writes for half an emoji), which becomes U+FFFD, and a number beyond the range of a
// double ("1e400"), which becomes 0 followed by spaces. Values are always taken from the text.
std::string checkableCopy(std::string_view text) {
    std::string copy(text);
    bool inString = false;
    for (std::size_t i = 0; i < copy.size(); ++i) {
        char c = copy[i];
        if (inString) {
            if (c == '"') {
                inString = false;
            } else if (c == '\\') {
                int code = unicodeEscape(copy, i);
                if (highSurrogate(code) && lowSurrogate(unicodeEscape(copy, i + 6))) {
                    i += 11;
                } else if (highSurrogate(code) || lowSurrogate(code)) {
                    copy.replace(i + 2, 4, "fffd");
                    i += 5;
                } else {
                    ++i;
                }
            }
        } else if (c == '"') {
            inString = true;
        } else if ((c == '-' || (c >= '0' && c <= '9')) && (i == 0 || beforeValue(copy[i - 1]))) {
            // Only a whole token: in "1-2" the "-2" is no number of its own.
            std::size_t n = numberLength(copy, i);
            if (n > 1) {
                copy[i] = '0';
                std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(i) + 1, n - 1, ' ');
                i += n - 1;
            }
        }
    }
    return copy;
}

// Where the first JSON value of the text ends, or nothing when it is not valid JSON. RapidJSON
// reads NUL-terminated text, and its UTF-8 check takes up to three bytes past a cut-off
// character; the padding keeps those reads inside the buffer.
std::optional<std::size_t> firstValueEnd(std::string copy) {
    std::size_t length = copy.size();
    copy.append(utf8Padding, '\0');
    rapidjson::StringStream stream(copy.c_str());
    rapidjson::BaseReaderHandler<> handler;
    rapidjson::Reader reader;
    if (reader.Parse<parseFlags>(stream, handler).IsError() || stream.Tell() > length) return std::nullopt;
    return stream.Tell();
}

bool onlySpace(std::string_view s) {
    for (char c : s)
        if (!isSpace(c)) return false;
    return true;
}

// In valid JSON text: the end of the string or value that starts at `at`.
std::size_t stringEnd(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i + 1;
    }
    return text.size();
}

std::size_t valueEnd(std::string_view text, std::size_t at) {
    if (text[at] == '"') return stringEnd(text, at);
    if (text[at] != '{' && text[at] != '[') {
        std::size_t end = text.find_first_of(",}] \t\r\n", at);
        return end == std::string_view::npos ? text.size() : end;
    }
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') i = stringEnd(text, i) - 1;
        else if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    }
    return text.size();
}

std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && isSpace(text[at])) ++at;
    return at;
}

// The parser has checked the text, so the members can be cut out by their delimiters.
rawObject splitMembers(std::string_view object) {
    rawObject members;
    std::size_t at = skipSpace(object, object.find('{') + 1);
    while (at < object.size() && object[at] == '"') {
        std::size_t keyEnd = stringEnd(object, at);
        rapidjson::Document key;
        key.Parse(checkableCopy(object.substr(at, keyEnd - at)).c_str());
        std::size_t value = skipSpace(object, skipSpace(object, keyEnd) + 1);
        std::size_t end = valueEnd(object, value);
        members[std::string(key.GetString(), key.GetStringLength())] = compactJSON(object.substr(value, end - value));
        at = skipSpace(object, skipSpace(object, end) + 1);  // past the comma or the closing brace
    }
    return members;
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
    out += '"';
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        unsigned char c = *p;
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '<': case '>': case '&': appendEscape(out, c); break;
                default:
                    if (c < 0x20) appendEscape(out, c);
                    else out += static_cast<char>(c);
            }
            ++p;
            --left;
            continue;
        }
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            out += "\\ufffd";
            ++p;
            --left;
            continue;
        }
        if (cp == 0x2028 || cp == 0x2029) appendEscape(out, static_cast<unsigned>(cp));
        else out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        p += n;
        left -= n;
    }
    out += '"';
}

bool validJSON(std::string_view text) {
    std::string copy = checkableCopy(text);
    auto end = firstValueEnd(copy);
    return end && onlySpace(std::string_view(copy).substr(*end));
}

std::string compactJSON(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!inString) {
            if (isSpace(c)) continue;
            if (c == '"') inString = true;
            out += c;
            continue;
        }
        if (c == '\\') {
            out += c;
            if (i + 1 < text.size()) out += text[++i];
        } else if (c == '"') {
            inString = false;
            out += c;
        } else if (c == '<' || c == '>' || c == '&') {
            appendEscape(out, static_cast<unsigned char>(c));
        } else if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
            appendEscape(out, text[i + 2] == '\xa8' ? 0x2028 : 0x2029);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

objectParse parseObject(std::string_view text, bool complete) {
    objectParse parsed;
    std::string copy = checkableCopy(text);
    auto end = firstValueEnd(copy);
    if (!end) return parsed;
    std::string_view value = std::string_view(copy).substr(0, *end);
    if (value[skipSpace(value, 0)] != '{') return parsed;
    // A NUL byte ends RapidJSON's input early, so it is never white space after the value.
    if (!complete || !onlySpace(std::string_view(copy).substr(*end)) || copy.find('\0') != std::string::npos) {
        parsed.error = objectError::trailingData;
        return parsed;
    }
    parsed.ok = true;
    parsed.members = splitMembers(text.substr(0, value.size()));
    return parsed;
}

std::string writeObject(const rawObject& members) {
    std::string out = "{";
    for (const auto& [name, value] : members) {
        if (out.size() > 1) out += ',';
        appendJSONString(out, name);
        out += ':';
        out += value;
    }
    out += '}';
    return out;
}

std::string translationFileText(const std::vector<std::vector<verse>>& chapters) {
    std::string out = "[";
    for (std::size_t c = 0; c < chapters.size(); ++c) {
        if (c) out += ',';
        out += '[';
        for (std::size_t i = 0; i < chapters[c].size(); ++i) {
            if (i) out += ',';
            out += "{\"number\":" + std::to_string(chapters[c][i].Number) + ",\"text\":";
            appendJSONString(out, chapters[c][i].Text);
            out += '}';
        }
        out += ']';
    }
    return out + "]";
}
