// The search rule spelled out the plain way, character by character, for tests to hold the
// fast normaliser and search against.
#pragma once

#include <utf8proc.h>

#include <string>
#include <string_view>

inline std::string straightNormalise(std::string_view text, bool dropPilcrows) {
    std::string out;
    bool pendingSpace = false;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t c;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
        if (n <= 0) {
            c = 0xFFFD;
            n = 1;
        }
        p += n;
        left -= n;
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
