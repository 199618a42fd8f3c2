// The file tree built into the executable: "ui/...", "scripture/..." and "icons/<size>.png".
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

// Path inside the tree to the file's bytes. Tests build their own trees.
using fileTree = std::map<std::string, std::string_view, std::less<>>;

const fileTree& embeddedTree();
