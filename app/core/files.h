// The few file operations the portable units need from the operating system.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

// Moves the file `from` to folder/name, in the same file system, unless a file of that name is
// there already (then `taken` is set and nothing moves); the folder is synced after the move.
result<void> placeFile(const std::string& from, const std::string& folder, const std::string& name, bool& taken);

// Writes content to a new file tempPrefix + random digits + ".tmp" in folder and returns its path.
result<std::string> writeTemporaryFile(const std::string& folder, const std::string& tempPrefix, std::string_view content);

// Removes a file; a file that is not there is not an error.
bool removeFile(const std::string& path);

// A new private folder tempPrefix + random digits + ".tmp" inside folder, and its removal with
// everything in it (nothing outside it is followed).
result<std::string> makeTemporaryFolder(const std::string& folder, const std::string& tempPrefix);
void removeTree(const std::string& path);

// The names of the entries of a folder (none when it cannot be read).
std::vector<std::string> folderEntries(const std::string& folder);

// Removes the temporary files that replaceFile leaves when a process dies in the middle of it.
void removeTemporaryFiles(const std::string& folder, const std::string& tempPrefix);
