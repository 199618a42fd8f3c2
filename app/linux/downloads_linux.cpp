/*
 * Turns a page's suggested file name into a single path component and finds a path for it that
 * nothing occupies, counting upward when the plain name is in use.
 */
#include "downloads_linux.h"

#include <sys/stat.h>

namespace {

constexpr const char* fallbackName = "download";
constexpr int mostNumbers = 10000;

bool taken(const std::string& path) {
    // lstat looks at a link itself, so even a dangling one counts as taken.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string downloadName(const std::string& suggested) {
    std::string name = suggested.substr(suggested.find_last_of("/\\") + 1);
    std::string clean;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
    if (clean.empty() || clean == "." || clean == "..") return fallbackName;
    return clean;
}

std::string freeDownloadPath(const std::string& folder, const std::string& name) {
    std::string first = folder + "/" + name;
    if (!taken(first)) return first;
    // The number goes before the extension; a leading dot starts no extension.
    auto dot = name.rfind('.');
    // "a.tar.gz" becomes "a.tar (1).gz", while ".bashrc" becomes ".bashrc (1)".
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    std::string stem = name.substr(0, dot), extension = name.substr(dot);
    for (int n = 1; n < mostNumbers; ++n) {
        std::string path = folder + "/" + stem + " (" + std::to_string(n) + ")" + extension;
        if (!taken(path)) return path;
    }
    // Empty when 1 to 9999 are all taken.
    return {};
}
