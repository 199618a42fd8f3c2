/*
 * Walks UTF-8 text one code point at a time in a single pass, either to build a lower-cased search
 * form or to trim text for speaking. Both walks handle ASCII without calling the decoder and step
 * over an invalid byte singly, treating it as U+FFFD. The search form re-encodes what it reads,
 * while the trimmed form copies the original bytes.
 */
#include "text.h"

#include <utf8proc.h>

namespace {

constexpr utf8proc_int32_t pilcrow = 0x00B6;
constexpr utf8proc_int32_t replacement = 0xFFFD;

// Unicode's White_Space property: the C0 spaces, NEL, and the separators Zs, Zl, Zp.
bool whiteSpace(utf8proc_int32_t c) {
    // NEL (0x85) is listed by hand because its Unicode category is control, not separator.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85) return true;
    if (c < 0x80) return false;
    auto category = utf8proc_category(c);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

void appendUTF8(std::string& out, utf8proc_int32_t c) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(c, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

std::string normaliseForSearch(std::string_view text, bool dropPilcrows) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t c;
        utf8proc_ssize_t n;
        if (*p < 0x80) {
            c = *p;
            n = 1;
        } else {
            n = utf8proc_iterate(p, left, &c);
            // Advancing by one byte guarantees progress, and decoding resumes at the very next
            // byte.
            if (n <= 0) {
                c = replacement;
                n = 1;
            }
        }
        p += n;
        left -= n;
        // Leaves pendingSpace as it was, so "a ¶ b" becomes "a b" with one space.
        if (dropPilcrows && c == pilcrow) continue;
        if (whiteSpace(c)) {
            // A space is only noted here and written before the next visible character. Leading
            // white space is never noted, and trailing white space is never written.
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) {
            out += ' ';
            pendingSpace = false;
        }
        if (c < 0x80) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        else appendUTF8(out, utf8proc_tolower(c));
    }
    return out;
}

std::string trimmedWithoutPilcrows(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    std::size_t end = 0;  // of the kept text up to its last character that is not white space
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t c = *p;
        utf8proc_ssize_t n = 1;
        if (*p >= 0x80) {
            n = utf8proc_iterate(p, left, &c);
            if (n <= 0) {
                c = replacement;
                n = 1;
            }
        }
        // Testing kept rather than the position also drops white space after a leading pilcrow: "¶
        // In ¶" collects "In " with end at 2, and the final resize leaves "In".
        if (c != pilcrow && !(kept.empty() && whiteSpace(c))) {
            kept.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
            if (!whiteSpace(c)) end = kept.size();
        }
        p += n;
        left -= n;
    }
    kept.resize(end);
    return kept;
}
