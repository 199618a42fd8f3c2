// `lectorna --serve` as a child of the test: its process, its port and its secret prefix.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

struct servedHost {
    pid_t pid = -1;
    int port = 0;
    std::string prefix;
};

// Starts the executable with XDG_DATA_HOME at `home` (and in `folder`, when given) and reads the
// address it prints; the caller stops it by its pid.
inline servedHost serveFrom(const std::filesystem::path& home, const std::filesystem::path& executable = LECTORNA,
                            const std::filesystem::path& folder = {}) {
    servedHost host;
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    host.pid = ::fork();
    if (host.pid == 0) {
        ::dup2(out[1], 1);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        ::execl(executable.c_str(), "lectorna", "--serve", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    EXPECT_TRUE(line.starts_with("http://127.0.0.1:")) << line;
    if (!line.starts_with("http://127.0.0.1:")) return host;
    auto hostEnd = line.find('/', 7);
    host.port = std::stoi(line.substr(line.find(':', 7) + 1, hostEnd));
    host.prefix = line.substr(hostEnd);
    return host;
}
