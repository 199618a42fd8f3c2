#include "places_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "children_linux.h"

namespace {

constexpr const char* userDirTool = "/usr/bin/xdg-user-dir";
constexpr auto userDirDeadline = std::chrono::seconds(5);

std::string absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : "";
}

// The path cleaned: no empty or "." components, ".." resolved, no trailing separator.
std::string cleaned(const std::filesystem::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string joined(const std::string& base, const char* rest) { return cleaned(std::filesystem::path(base) / rest); }

// The first line the tool prints; empty on any failure.
std::string userDir(const char* which) {
    auto child = startChild(userDirTool, {userDirTool, which}, {.pipeOutput = true});
    if (!child) return {};
    std::string text = readAll(child.value().output, userDirDeadline);
    if (awaitChild(child.value().pid, userDirDeadline) != 0) return {};
    text = text.substr(0, text.find('\n'));
    return text.starts_with('/') ? text : "";
}

}  // namespace

std::string dataFolder() {
    std::string base = absoluteVariable("XDG_DATA_HOME");
    if (base.empty()) {
        std::string home = absoluteVariable("HOME");
        if (home.empty()) return {};
        base = joined(home, ".local/share");
    }
    return joined(base, "Orvane/Lectorna/Data");
}

std::string runtimeFolder(const std::string& dataDir) {
    std::string runtime = absoluteVariable("XDG_RUNTIME_DIR");
    if (runtime.empty()) return dataDir;
    // Another user who could write there could hold the lock or answer in the reader's name.
    struct stat st {};
    bool own = ::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
    return own ? cleaned(runtime) : dataDir;
}

std::string downloadsFolder() {
    std::string home = absoluteVariable("HOME");
    std::string folder = userDir("DOWNLOAD");
    // xdg-user-dir answers the home folder itself when no Downloads folder is configured.
    if (folder.empty() || cleaned(folder) == cleaned(home))
        folder = home.empty() ? "" : joined(home, "Downloads");
    return folder;
}
