/*
 * Derives the data, runtime and downloads folders from environment variables and, for downloads,
 * the output of a helper process. A variable that is not an absolute path counts as missing. The
 * data folder has to be worked out first, because it is the fallback for the runtime folder. None
 * of these functions creates a folder, and an empty string means none could be named.
 */
#include "places_linux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace {

constexpr const char* userDirTool = "/usr/bin/xdg-user-dir";

std::string absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : "";
}

// The path cleaned: no empty or "." components, ".." resolved, no trailing separator.
std::string cleaned(const std::filesystem::path& path) {
    // Works on the text alone: the path need not exist and symbolic links are not resolved.
    // "/a/./b/" normalises to "/a/b/" and the loop then drops the slash, while "/" stays.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string joined(const std::string& base, const char* rest) { return cleaned(std::filesystem::path(base) / rest); }

// The first line the tool prints, run without a shell; empty on any failure.
std::string userDir(const char* which) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec; the duplicate on standard output is not, so it is the one
    // the child keeps.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* args[] = {const_cast<char*>(userDirTool), const_cast<char*>(which), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, userDirTool, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[512];
    // Reads to end of file, which arrives only because the parent's own write end is already
    // closed.
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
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
    // lstat does not follow links, so a symbolic link is refused. Mode 0700 passes; 0750 has group
    // bits within 077 and falls back to dataDir.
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
