// Verse text helpers: search normalisation (Unicode white space collapsed, simple lower-case
// mapping), the substring and whole-word searches over normalised text, and the text that read-aloud speaks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Runs of white space become one space, ends trimmed, every character lower-cased;
// invalid UTF-8 bytes read as U+FFFD. With dropPilcrows, "¶" is deleted first.
std::string normaliseForSearch(std::string_view text, bool dropPilcrows = false);

// Every "¶" removed, then leading and trailing Unicode white space trimmed; inner text unchanged.
std::string trimmedWithoutPilcrows(std::string_view text);

// The output of normaliseForSearch is never longer than this many bytes per input byte.
constexpr std::size_t maxNormalisedGrowth = 3;

// Writes normaliseForSearch(text, dropPilcrows) at `out`, which has room for
// maxNormalisedGrowth * text.size() bytes, and returns the end of what it wrote.
char* normaliseInto(char* out, std::string_view text, bool dropPilcrows);

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or values past U+10FFFF.
bool validUTF8(std::string_view text);

// The same answer as text.find(needle, from), for a needle that is not empty.
std::size_t findText(std::string_view text, std::string_view needle, std::size_t from = 0);

// The first place from `from` where the needle occurs as a whole word: no letter, combining mark
// or decimal digit (by Unicode category) just before it or just after it in the text.
std::size_t findWord(std::string_view text, std::string_view needle, std::size_t from = 0);
