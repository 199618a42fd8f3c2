// Verse text helpers: search normalisation (Unicode white space collapsed, simple lower-case
// mapping) and the text that read-aloud speaks.
#pragma once

#include <string>
#include <string_view>

// Runs of white space become one space, ends trimmed, every character lower-cased;
// invalid UTF-8 bytes read as U+FFFD. With dropPilcrows, "¶" is deleted first.
std::string normaliseForSearch(std::string_view text, bool dropPilcrows = false);

// Every "¶" removed, then leading and trailing Unicode white space trimmed; inner text unchanged.
std::string trimmedWithoutPilcrows(std::string_view text);
