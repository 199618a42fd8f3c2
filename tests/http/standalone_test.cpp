// The executable on its own: copied alone into an empty folder it still serves everything, and a
// flood of connections cannot end it.
#include <gtest/gtest.h>
#include "client.h"
#include "served.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(Standalone, CopiedExecutableServesTheEmbeddedTree) {
    fs::path dir = fs::temp_directory_path() / ("lectorna-alone-" + std::to_string(::getpid()));
    // A process id can be used again, so a folder left by an earlier run is cleared first;
    // copy_file would fail on an executable already there.
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    fs::copy_file(LECTORNA, dir / "lectorna");

    auto host = serveFrom(dir / "home", dir / "lectorna", dir);
    ASSERT_GT(host.port, 0);
    pid_t pid = host.pid;
    testHttp::Client client("127.0.0.1", host.port);
    const std::string& prefix = host.prefix;
    // The empty path asks for the page at the prefix itself. The chapter request shows that the
    // text travels inside the executable too, not only the page's files.
    for (const char* path : {"", "app.js", "styles.css", "bible.svg", "api/chapter?book=REV&chapter=22&translation=web"}) {
        auto res = client.Get(prefix + path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
    }
    EXPECT_TRUE(fs::is_directory(dir / "home" / "Orvane" / "Lectorna" / "Data"));
    // The mask leaves the nine permission bits, which must be exactly 0700: the owner has full
    // access, group and others none.
    EXPECT_EQ(fs::status(dir / "home" / "Orvane" / "Lectorna" / "Data").permissions() & fs::perms::all, fs::perms::owner_all);

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    fs::remove_all(dir);
}

namespace {

// Gives the address space in bytes, or 0 when the line cannot be read. The kernel reports kB, so
// "VmSize:   1000 kB" loses its first seven characters, stoul skips the blanks and stops at the
// unit, and the result is 1024000.
std::size_t virtualSize(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) return std::stoul(line.substr(7)) * 1024;
    return 0;
}

}  // namespace

// Threads cannot start when the address space runs out; the connections they were for end, the
// reader does not.
TEST(Standalone, ConnectionsWithoutAThreadDoNotEndTheReader) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
    fs::path home = fs::temp_directory_path() / ("lectorna-flood-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    auto host = serveFrom(home);
    ASSERT_GT(host.port, 0);
    // Room for a few more thread stacks, not for 42.
    rlimit tight{virtualSize(host.pid) + 40 * 1024 * 1024, RLIM_INFINITY};
    rlimit before{};
    // Stores the old limit in before while setting the new one. Only the soft limit is tight, so
    // it can be raised again below.
    ASSERT_EQ(::prlimit(host.pid, RLIMIT_AS, &tight, &before), 0);

    std::vector<int> idle;
    for (int i = 0; i < 42; ++i) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(host.port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes a loopback connection from the listening queue, so connect succeeds
        // even if the reader has no thread to serve it.
        EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        idle.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int status = 0;
    // With WNOHANG, 0 means that the child exists and has not ended; its process id here would
    // mean that it had exited.
    EXPECT_EQ(::waitpid(host.pid, &status, WNOHANG), 0) << "the reader still runs";

    // The limit is lifted before the idle sockets are closed and the request is made, so the
    // reader can start a thread for it.
    ASSERT_EQ(::prlimit(host.pid, RLIMIT_AS, &before, nullptr), 0);
    for (int s : idle) ::close(s);
    testHttp::Client client("127.0.0.1", host.port);
    client.set_read_timeout(10, 0);
    auto res = client.Get(host.prefix + "api/books");
    ASSERT_TRUE(res) << "served again once threads can start";
    EXPECT_EQ(res->status, 200);

    ::kill(host.pid, SIGTERM);
    ::waitpid(host.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    fs::remove_all(home);
}
