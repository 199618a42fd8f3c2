// The atomic, durable file replacement, watched through the system calls it makes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"

// This executable defines the calls below, so the code under test reaches these instead of the
// C library's: they record what was synced and renamed, in order, and can make the random source fail.
namespace {
// Filled by fsync and rename below in call order. SetUp empties it, so a test compares just its
// own calls.
std::vector<std::string> calls;
bool randomFails = false;
}  // namespace

extern "C" int fsync(int fd) {
    // Zeroed, so that a failing fstat is recorded as a file instead of reading an undefined mode.
    struct stat st {};
    ::fstat(fd, &st);
    calls.push_back(S_ISDIR(st.st_mode) ? "fsync folder" : "fsync file");
    // Straight to the kernel: calling fsync by name here would enter this same function again.
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int rename(const char* from, const char* to) {
    // Recorded before the call, so a rename that fails is in the list too.
    calls.push_back("rename");
    return static_cast<int>(::syscall(SYS_rename, from, to));
}

extern "C" ssize_t getrandom(void* buffer, size_t size, unsigned flags) {
    if (randomFails) {
        errno = ENOSYS;
        return -1;
    }
    return ::syscall(SYS_getrandom, buffer, size, flags);
}

namespace {

class filesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps runs side by side apart. Tests within one process share the path,
        // so what an earlier one left is removed first.
        dir = std::filesystem::temp_directory_path() / ("lectorna-files-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        calls.clear();
        randomFails = false;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A file that cannot be opened reads as an empty string, not as an error.
    std::string read(const char* name) const {
        std::ifstream in(dir / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Names starting with a dot are listed too, so a forgotten temporary shows up. The iterator's
    // order is unspecified, hence the sort.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir;
};

TEST_F(filesTest, ReplacementReachesTheDiskBeforeAndAfterTheRename) {
    std::ofstream(dir / "reading.json") << "old\n";
    auto done = replaceFile(dir.string(), "reading.json", ".reading-", "new\n");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read("reading.json"), "new\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"reading.json"}) << "no temporary file is left";
    // The file is synced before the rename so that after a crash the name cannot stand for content
    // that had not reached the disk.
    const std::vector<std::string> order = {"fsync file", "rename", "fsync folder"};
    EXPECT_EQ(calls, order) << "the folder is synced once the new name is in it";
    EXPECT_EQ(std::filesystem::status(dir / "reading.json").permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(filesTest, AFailingRandomSourceIsAnErrorAndTouchesNothing) {
    std::ofstream(dir / "reading.json") << "old\n";
    randomFails = true;
    auto done = replaceFile(dir.string(), "reading.json", ".reading-", "new\n");
    EXPECT_FALSE(done);
    EXPECT_EQ(read("reading.json"), "old\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"reading.json"});
}

TEST_F(filesTest, AFailedRenameLeavesTheOldFileAndNoTemporary) {
    // A folder that is not empty holds the target name, so the kernel itself refuses to rename a
    // file over it.
    std::filesystem::create_directories(dir / "reading.json" / "inside");
    auto done = replaceFile(dir.string(), "reading.json", ".reading-", "new\n");
    EXPECT_FALSE(done);
    EXPECT_EQ(entries(), std::vector<std::string>{"reading.json"});
}

TEST_F(filesTest, LeftoverTemporariesAreRemovedAndNothingElse) {
    // Only the prefix, then digits, then ".tmp" counts as a temporary: the first two names go, the
    // largest 32-bit number among them.
    for (const char* name : {".reading-123.tmp", ".reading-4294967295.tmp", ".reading-.tmp", ".reading-12x.tmp", ".reminder-1.tmp", "reading.json", "notes.tmp"})
        std::ofstream(dir / name) << "x";
    removeTemporaryFiles(dir.string(), ".reading-");
    const std::vector<std::string> kept = {".reading-.tmp", ".reading-12x.tmp", ".reminder-1.tmp", "notes.tmp", "reading.json"};
    EXPECT_EQ(entries(), kept);
}

}  // namespace
