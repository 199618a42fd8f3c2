#include "text.h"

#include <utf8proc.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr utf8proc_int32_t pilcrow = 0x00B6;
constexpr utf8proc_int32_t replacement = 0xFFFD;

// Unicode's White_Space property: the C0 spaces, NEL, and the separators Zs, Zl, Zp.
bool whiteSpace(utf8proc_int32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85) return true;
    if (c < 0x80) return false;
    auto category = utf8proc_category(c);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

// ASCII folded in one step: white space becomes ' ', capitals become small letters.
struct asciiTable {
    char fold[128];
    constexpr asciiTable() : fold() {
        for (int b = 0; b < 128; ++b) fold[b] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
        for (int b = 0x09; b <= 0x0D; ++b) fold[b] = ' ';
    }
};
constexpr asciiTable ascii;

// State between pieces of one text: `afterSpace` is true at the start and after a written space,
// so that runs of white space collapse and leading white space is dropped.
struct normaliser {
    char* out;
    bool afterSpace = true;
    bool dropPilcrows;

    // Bytes from p up to at least `until`; a character that starts before `until` is read whole.
    const unsigned char* scalar(const unsigned char* p, const unsigned char* until, const unsigned char* end) {
        while (p < until) {
            unsigned char b = *p;
            if (b < 0x80) {
                char c = ascii.fold[b];
                bool space = c == ' ';
                *out = c;
                out += !(space && afterSpace);
                afterSpace = space;
                ++p;
                continue;
            }
            utf8proc_int32_t c;
            auto n = utf8proc_iterate(p, end - p, &c);
            if (n <= 0) {
                c = replacement;
                n = 1;
            }
            p += n;
            if (dropPilcrows && c == pilcrow) continue;
            if (whiteSpace(c)) {
                *out = ' ';
                out += !afterSpace;
                afterSpace = true;
                continue;
            }
            out += utf8proc_encode_char(utf8proc_tolower(c), reinterpret_cast<utf8proc_uint8_t*>(out));
            afterSpace = false;
        }
        return p;
    }

#if defined(__SSE2__)
    // Sixteen ASCII bytes without two white-space bytes in a row are folded at once;
    // anything else goes through `scalar`.
    const unsigned char* block(const unsigned char* p, const unsigned char* end) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(v) != 0) return scalar(p, p + 16, end);
        __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
        __m128i control = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x08)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x0E)));
        __m128i space = _mm_or_si128(control, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
        unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(space));
        if (spaces & ((spaces << 1) | static_cast<unsigned>(afterSpace))) return scalar(p, p + 16, end);
        __m128i folded = _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
        folded = _mm_or_si128(_mm_andnot_si128(control, folded), _mm_and_si128(control, _mm_set1_epi8(' ')));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), folded);
        out += 16;
        afterSpace = spaces >> 15;
        return p + 16;
    }
#endif
};

}  // namespace

char* normaliseInto(char* out, std::string_view text, bool dropPilcrows) {
    normaliser n{out, true, dropPilcrows};
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
#if defined(__SSE2__)
    while (end - p >= 16) p = n.block(p, end);
#endif
    n.scalar(p, end, end);
    if (n.out != out && n.out[-1] == ' ') --n.out;
    return n.out;
}

std::string normaliseForSearch(std::string_view text, bool dropPilcrows) {
    std::string out(text.size() * maxNormalisedGrowth, '\0');
    out.resize(static_cast<std::size_t>(normaliseInto(out.data(), text, dropPilcrows) - out.data()));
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

bool validUTF8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
#if defined(__SSE2__)
        while (end - p >= 16 && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) == 0) p += 16;
        if (p == end) break;
#endif
        if (*p < 0x80) {
            ++p;
            continue;
        }
        utf8proc_int32_t c;
        auto n = utf8proc_iterate(p, end - p, &c);
        if (n <= 0) return false;
        p += n;
    }
    return true;
}

#if defined(__x86_64__)
namespace {

// The wider scan where the processor has AVX2: the same candidates, 32 places at a time.
// Returns the first hit before `stop` (a place where a 32-wide block no longer fits), or `stop`.
__attribute__((target("avx2"))) std::size_t findWide(const char* s, std::size_t i, std::size_t stop, std::string_view needle) {
    std::size_t n = needle.size();
    const __m256i first = _mm256_set1_epi8(needle.front());
    const __m256i last = _mm256_set1_epi8(needle.back());
    for (; i < stop; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + n - 1));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        while (mask) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (std::memcmp(s + i + bit + 1, needle.data() + 1, n - 2) == 0) return i + bit;
            mask &= mask - 1;
        }
    }
    return i;
}

const bool hasAVX2 = __builtin_cpu_supports("avx2");

}  // namespace
#endif

std::size_t findText(std::string_view text, std::string_view needle, std::size_t from) {
    std::size_t n = needle.size();
    if (from > text.size() || text.size() - from < n) return std::string_view::npos;
    if (n == 0) return from;
    if (n == 1) return text.find(needle[0], from);
    const char* s = text.data();
    std::size_t lastStart = text.size() - n;
    std::size_t i = from;
#if defined(__x86_64__)
    if (hasAVX2 && lastStart - i >= 64) {
        std::size_t stop = i + (lastStart - i + 1) / 32 * 32;
        std::size_t at = findWide(s, i, stop, needle);
        if (at < stop) return at;
        i = stop;
    }
#endif
#if defined(__SSE2__)
    // Candidates are the places where the first and the last byte of the needle both match.
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    for (; i + 15 <= lastStart; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + n - 1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (std::memcmp(s + i + bit + 1, needle.data() + 1, n - 2) == 0) return i + bit;
            mask &= mask - 1;
        }
    }
#endif
    for (; i <= lastStart; ++i)
        if (s[i] == needle.front() && std::memcmp(s + i, needle.data(), n) == 0) return i;
    return std::string_view::npos;
}

namespace {

// Letters, combining marks (a mark belongs to the letter it sits on) and decimal digits.
bool wordCharacter(utf8proc_int32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    switch (utf8proc_category(c)) {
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

// The character that starts at byte `at`; broken UTF-8 reads as U+FFFD, which is no word character.
utf8proc_int32_t characterAt(std::string_view text, std::size_t at) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + at;
    if (*p < 0x80) return *p;
    utf8proc_int32_t c;
    if (utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - at), &c) <= 0) return replacement;
    return c;
}

bool wordBefore(std::string_view text, std::size_t at) {
    if (at == 0) return false;
    std::size_t start = at - 1;
    // Back over continuation bytes to the first byte of the character that ends at `at`.
    for (std::size_t steps = 0; steps < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++steps) --start;
    return wordCharacter(characterAt(text.substr(0, at), start));
}

bool wordAt(std::string_view text, std::size_t at) { return at < text.size() && wordCharacter(characterAt(text, at)); }

}  // namespace

std::size_t findWord(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t at = findText(text, needle, from); at != std::string_view::npos; at = findText(text, needle, at + 1))
        if (!wordBefore(text, at) && !wordAt(text, at + needle.size())) return at;
    return std::string_view::npos;
}
