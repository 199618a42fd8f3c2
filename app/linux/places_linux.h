// Where the reader keeps things on Linux: its data folder, the session's runtime folder, Downloads.
#pragma once

#include <string>

// $XDG_DATA_HOME/Orvane/Lectorna/Data, or under ~/.local/share; empty when neither is usable.
std::string dataFolder();

// $XDG_RUNTIME_DIR when set, absolute and a folder private to this user; else the data folder.
std::string runtimeFolder(const std::string& dataDir);

// The user's Downloads folder (xdg-user-dir DOWNLOAD), else ~/Downloads.
std::string downloadsFolder();
