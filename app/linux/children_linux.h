// Starting helper programs (xdg-user-dir, the speech child, systemctl, a sandbox probe): by full
// path, without a shell, with default signal handling and nothing inherited but standard input,
// output and error, whatever descriptors the process holds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

struct childOptions {
    bool pipeInput = false;    // else standard input reads /dev/null
    bool pipeOutput = false;   // else standard output is the reader's
    bool quietOutput = false;  // standard output to /dev/null instead (when not piped)
    bool quietErrors = false;  // standard error to /dev/null instead of the reader's
    bool ownGroup = false;     // leads a process group of its own, so that one signal ends all of it
};

struct startedChild {
    pid_t pid = -1;
    int input = -1;   // write end of its standard input, when piped (close-on-exec)
    int output = -1;  // read end of its standard output, when piped (close-on-exec)
};

// arguments[0] is the program's name as it sees it; path is the program's full path.
result<startedChild> startChild(const std::string& path, const std::vector<std::string>& arguments, childOptions options = {});

// Waits for the child to end, killing it once the deadline has passed, and reaps it. Its exit
// status, or nothing when it was killed or ended by a signal.
std::optional<int> awaitChild(pid_t pid, std::chrono::milliseconds deadline);

// Reads what the child writes until it closes its end (or the deadline passes), then closes fd.
std::string readAll(int fd, std::chrono::milliseconds deadline);
