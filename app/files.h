// The few file operations the portable units need from the operating system.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "result.h"

// Creates the folder and any missing parents, each new one private to the owner.
bool makePrivateFolder(const std::string& path);

struct fileText {
    bool found = false;  // false when the file or its folder does not exist
    bool ok = false;     // read to its end
    std::string text;
};
// Reads a whole file (close-on-exec, like every descriptor this program opens).
fileText readFile(const std::string& path);

// Replaces folder/name with content, atomically and durably: the content goes to a new temporary
// file tempPrefix + random digits + ".tmp" in the same folder (readable by the owner only),
// reaches the disk, is renamed over the target, and the folder itself is synced so that the
// rename survives a power cut. The temporary name is removed on every way out.
result<void> replaceFile(const std::string& folder, const std::string& name, const std::string& tempPrefix, std::string_view content);

// Removes the temporary files that replaceFile leaves when a process dies in the middle of it.
void removeTemporaryFiles(const std::string& folder, const std::string& tempPrefix);
