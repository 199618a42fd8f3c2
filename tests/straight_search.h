// The search rule spelled out the plain way, character by character, for tests to hold the
// fast normaliser and search against.
#pragma once

#include <utf8proc.h>

#include <string>
#include <string_view>
#include <vector>

// The characters of UTF-8 text, broken bytes read as U+FFFD.
inline std::u32string straightCharacters(std::string_view text) {
    std::u32string out;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t c;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
        if (n <= 0) {
            c = 0xFFFD;
            n = 1;
        }
        out += static_cast<char32_t>(c);
        p += n;
        left -= n;
    }
    return out;
}

inline std::string straightNormalise(std::string_view text, bool dropPilcrows) {
    std::string out;
    bool pendingSpace = false;
    for (char32_t ch : straightCharacters(text)) {
        auto c = static_cast<utf8proc_int32_t>(ch);
        if (dropPilcrows && c == 0xB6) continue;
        auto category = utf8proc_category(c);
        bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || category == UTF8PROC_CATEGORY_ZS ||
                     category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
        if (space) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        utf8proc_uint8_t buf[4];
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(utf8proc_encode_char(utf8proc_tolower(c), buf)));
    }
    return out;
}

// What a whole word may not touch: letters, combining marks and decimal digits.
inline bool straightWordCharacter(char32_t c) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
        return true;
    default:
        return false;
    }
}

// The character positions where the needle occurs in the text; with `whole`, only those with no
// word character just before or just after.
inline std::vector<std::size_t> straightOccurrences(const std::u32string& text, const std::u32string& needle, bool whole) {
    std::vector<std::size_t> found;
    if (needle.empty() || needle.size() > text.size()) return found;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        if (text.compare(i, needle.size(), needle) != 0) continue;
        if (whole && i > 0 && straightWordCharacter(text[i - 1])) continue;
        if (whole && i + needle.size() < text.size() && straightWordCharacter(text[i + needle.size()])) continue;
        found.push_back(i);
    }
    return found;
}
