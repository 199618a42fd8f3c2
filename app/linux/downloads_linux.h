// Where a file the page saves lands: the Downloads folder, never over an existing file.
#pragma once

#include <string>

// The suggested name without any directory part; "download" when nothing usable is left.
std::string downloadName(const std::string& suggested);

// folder/name, or "name (1).ext", "name (2).ext" ... when that path is taken.
std::string freeDownloadPath(const std::string& folder, const std::string& name);
