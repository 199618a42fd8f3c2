// The one JSON writer (compact, HTML-safe) and the raw-value helpers built on RapidJSON.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"
#include "result.h"

// Appends s as a JSON string: "<", ">", "&", U+2028 and U+2029 escaped, invalid UTF-8 as U+FFFD.
void appendJSONString(std::string& out, std::string_view s);

// True when text is exactly one JSON value, white space around it allowed.
bool validJSON(std::string_view text);

// A valid JSON text without white space between tokens, strings escaped HTML-safe;
// every other byte, number text and escapes included, stays as it came.
std::string compactJSON(std::string_view validText);

// The members of one JSON object, each value as compact raw JSON; a repeated name keeps its last value.
using rawObject = std::map<std::string, std::string>;

enum class objectError { notAnObject, trailingData };

struct objectParse {
    bool ok = false;
    objectError error = objectError::notAnObject;
    rawObject members;
};

// Decodes the first JSON value of text as an object. When that succeeds, the rest of the
// text must be white space only, and `complete` says whether text holds the whole input.
objectParse parseObject(std::string_view text, bool complete);

// {"name":value,...} in ascending byte order of the names.
std::string writeObject(const rawObject& members);

// A translation file's text: the chapters in catalogue order, each an array of {"number","text"}.
std::string translationFileText(const std::vector<std::vector<verse>>& chapters);
