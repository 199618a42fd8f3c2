// The few file operations the portable units need from the operating system.
#pragma once

#include <cstdio>
#include <string>

// Creates path for writing, failing when it exists; readable by the owner only.
std::FILE* createNewFile(const std::string& path);

// Writes the file's buffered and cached contents through to the disk.
bool flushToDisk(std::FILE* file);

// Creates the folder and any missing parents, each new one private to the owner.
bool makePrivateFolder(const std::string& path);
