// The executable carries everything it serves: copied alone into an empty folder, it still runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(Standalone, CopiedExecutableServesTheEmbeddedTree) {
    fs::path dir = fs::temp_directory_path() / ("lectorna-alone-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    fs::copy_file(LECTORNA, dir / "lectorna");

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::chdir(dir.c_str());
        ::setenv("XDG_DATA_HOME", (dir / "home").c_str(), 1);
        ::execl((dir / "lectorna").c_str(), "lectorna", "--serve", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ASSERT_TRUE(line.starts_with("http://127.0.0.1:")) << line;

    auto hostEnd = line.find('/', 7);
    httplib::Client client("127.0.0.1", std::stoi(line.substr(line.find(':', 7) + 1, hostEnd)));
    std::string prefix = line.substr(hostEnd);
    for (const char* path : {"", "app.js", "styles.css", "bible.svg", "api/chapter?book=REV&chapter=22&translation=web"}) {
        auto res = client.Get(prefix + path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
    }
    EXPECT_TRUE(fs::is_directory(dir / "home" / "Orvane" / "Lectorna" / "Data"));
    EXPECT_EQ(fs::status(dir / "home" / "Orvane" / "Lectorna" / "Data").permissions() & fs::perms::all, fs::perms::owner_all);

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    fs::remove_all(dir);
}
