/*
 * Writes, places, reads and removes files so that whoever opens a finished name finds the old
 * content or the new, not half of one. New content first goes to a name made of a prefix, random
 * digits and ".tmp", is then renamed into place, and the folder is synced so that the rename
 * itself lasts. Names left by a process that died keep that pattern, which is how
 * removeTemporaryFiles recognises them later.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* tempSuffix = ".tmp";
constexpr int nameAttempts = 100;  // names are 32 random bits: a clash twice in a row is already unheard of

// Random decimal digits from the system's random source; empty when it fails.
std::string randomDigits() {
    std::uint32_t n = 0;
    ssize_t got;
    do got = ::getrandom(&n, sizeof n, 0);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof n) ? std::to_string(n) : std::string();
}

bool writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // write may accept only part: of 10 bytes with 4 taken, the next round sends the remaining
        // 6.
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

}  // namespace

bool makePrivateFolder(const std::string& path) {
    if (path.empty()) return false;
    // Creates each level in turn: "/a/b" tries "/a", then "/a/b", where find returns npos and
    // substr takes the whole path. Searching from 1 skips the root slash. Levels that exist
    // already keep their mode.
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    // EEXIST also comes back for a plain file, so the last level is checked to be a folder.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

fileText readFile(const std::string& path) {
    fileText file;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file or path component counts as not found; any other failure, such as
        // denied permission, still reports found.
        file.found = errno != ENOENT && errno != ENOTDIR;
        return file;
    }
    file.found = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) {
            // Set only at end of file, so text cut short by a read error isn't taken for the
            // whole.
            file.ok = true;
            break;
        }
        file.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return file;
}

result<void> replaceFile(const std::string& folder, const std::string& name, const std::string& tempPrefix, std::string_view content) {
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < nameAttempts && fd < 0; ++attempt) {
        std::string digits = randomDigits();
        if (digits.empty()) return result<void>::failure("no random bytes for a temporary name");
        temp = folder + "/" + tempPrefix + digits + tempSuffix;
        // O_EXCL refuses a name that exists, links included, so the loop draws new digits on
        // EEXIST; any other error ends it at once.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return result<void>::failure("could not create a temporary file");
    // Declared only after the open succeeded, because after a clash temp names somebody else's
    // file.
    struct removeTemp {
        const std::string& path;
        ~removeTemp() { ::unlink(path.c_str()); }  // after the rename the name is gone already
    } cleanup{temp};

    // The content must be on disk before the rename, or a power cut could leave the final name on
    // an empty or partial file.
    bool written = writeAll(fd, content) && ::fsync(fd) == 0;
    bool closed = ::close(fd) == 0;
    if (!written || !closed) return result<void>::failure("could not write the temporary file");
    if (::rename(temp.c_str(), (folder + "/" + name).c_str()) != 0) return result<void>::failure("could not replace " + name);
    if (!syncFolder(folder)) return result<void>::failure("could not sync the folder after replacing " + name);
    return {};
}

void removeTemporaryFiles(const std::string& folder, const std::string& tempPrefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    int dirFd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        std::string_view entryName = entry->d_name;
        // 4 is the length of ".tmp", and <= demands at least one digit: with prefix ".file-",
        // ".file-.tmp" is skipped and ".file-42.tmp" leaves "42".
        if (entryName.size() <= tempPrefix.size() + 4 || !entryName.starts_with(tempPrefix) || !entryName.ends_with(tempSuffix)) continue;
        std::string_view digits = entryName.substr(tempPrefix.size(), entryName.size() - tempPrefix.size() - 4);
        if (digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
        // A temporary folder (an import's work) goes with what it holds.
        if (::unlinkat(dirFd, entry->d_name, 0) != 0 && (errno == EISDIR || errno == EPERM)) removeTree(folder + "/" + entry->d_name);
    }
    ::closedir(dir);
}

result<void> placeFile(const std::string& from, const std::string& folder, const std::string& name, bool& taken) {
    taken = false;
    std::string to = folder + "/" + name;
    // RENAME_NOREPLACE makes the check and the move one step, so two processes placing the same
    // name can't overwrite each other. taken tells the caller that the name itself was the
    // obstacle.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        taken = errno == EEXIST;
        return result<void>::failure("could not place " + name);
    }
    if (!syncFolder(folder)) return result<void>::failure("could not sync the folder after placing " + name);
    return {};
}

result<std::string> writeTemporaryFile(const std::string& folder, const std::string& tempPrefix, std::string_view content) {
    using answer = result<std::string>;
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        std::string digits = randomDigits();
        if (digits.empty()) return answer::failure("no random bytes for a temporary name");
        std::string path = folder + "/" + tempPrefix + digits + tempSuffix;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        // No fsync here, unlike replaceFile; on success the file stays, and placing or removing it
        // falls to the caller.
        bool written = writeAll(fd, content);
        if (::close(fd) != 0 || !written) {
            ::unlink(path.c_str());
            return answer::failure("could not write the temporary file");
        }
        return path;
    }
    return answer::failure("could not create a temporary file");
}

// A file already gone counts as removed.
bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

result<std::string> makeTemporaryFolder(const std::string& folder, const std::string& tempPrefix) {
    using answer = result<std::string>;
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        std::string digits = randomDigits();
        if (digits.empty()) return answer::failure("no random bytes for a temporary name");
        std::string path = folder + "/" + tempPrefix + digits + tempSuffix;
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) break;
    }
    return answer::failure("could not create a temporary folder");
}

void removeTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);  // symbolic links are removed, not followed
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that can't be opened gives the same empty list as an empty one.
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}
