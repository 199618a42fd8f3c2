// The JSON of a translation file: [[{"number":n,"text":"..."},...],...], one list per chapter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records.h"

// Decodes `json`, overwriting its bytes. Nothing when it is malformed, holds invalid UTF-8 in a
// string, or is not a list of lists of verse objects; what follows the outer list is not read.
std::optional<std::vector<std::vector<verse>>> decodeChapters(std::string& json);
