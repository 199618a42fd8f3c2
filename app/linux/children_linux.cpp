/*
 * Starts helper programs with posix_spawn, collects their output and reaps them. startChild hands
 * back the process id and the parent's pipe ends, which the caller then owns. readAll drains and
 * closes the output end, while awaitChild waits for the exit status. A caller that wants piped
 * output should read before waiting, since a child blocked on a full pipe does not exit.
 */
#include "children_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int firstUninherited = 3;
constexpr auto pollStep = std::chrono::milliseconds(10);  // only where the kernel has no process descriptors

// Ties both spawn objects to the scope, so each return from startChild releases them.
struct spawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    spawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~spawnSetup() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
};

// Whole milliseconds, rounded down and never negative, as a negative poll timeout would wait
// forever. With 0.9 ms left this already gives 0.
int millisecondsUntil(clock_type::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

std::optional<int> exitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return std::nullopt;
}

}  // namespace

result<startedChild> startChild(const std::string& path, const std::vector<std::string>& arguments, childOptions options) {
    using answer = result<startedChild>;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // The -1 start values let this run after either pipe failed, closing just what was opened.
    auto closeAll = [&] {
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) ::close(fd);
    };
    if ((options.pipeInput && ::pipe2(in, O_CLOEXEC) != 0) || (options.pipeOutput && ::pipe2(out, O_CLOEXEC) != 0)) {
        closeAll();
        return answer::failure("no pipe for the child");
    }
    spawnSetup setup;
    // File actions run in the order added, so the pipe ends must be copied to 0 and 1 before the
    // close from 3 upwards. The copies lose the close-on-exec flag and survive into the program.
    if (options.pipeInput) posix_spawn_file_actions_adddup2(&setup.actions, in[0], STDIN_FILENO);
    else posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.pipeOutput) posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
    else if (options.quietOutput) posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (options.quietErrors) posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Close-on-exec is set on everything this program opens; this also covers what a library did not mark.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, firstUninherited);
    // The reader blocks or catches some signals; a helper starts with none blocked and the defaults.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group numbered like the child's own pid.
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    posix_spawnattr_setflags(&setup.attributes, flags);

    // The pointers borrow from arguments, which outlives the spawn call; the list must end in a
    // null.
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The error is the return value; errno is not used for it.
    int failed = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (failed != 0) {
        closeAll();
        return answer::failure("could not start " + path);
    }
    startedChild child;
    child.pid = pid;
    if (options.pipeInput) {
        ::close(in[0]);
        child.input = in[1];
    }
    // The parent must drop its copy of the write end, or reading the output would never reach an
    // end.
    if (options.pipeOutput) {
        ::close(out[1]);
        child.output = out[0];
    }
    return child;
}

std::optional<int> awaitChild(pid_t pid, std::chrono::milliseconds deadline) {
    auto end = clock_type::now() + deadline;
    int status = 0;
    // The descriptor becomes readable when the child ends, so poll wakes at once. A negative
    // result selects the short sleeps below.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        // Checked before the deadline, so a child that has already ended yields its status even
        // with a deadline of zero.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            if (pidfd >= 0) ::close(pidfd);
            return std::nullopt;
        }
        int left = millisecondsUntil(end);
        if (left == 0) {
            ::kill(pid, SIGKILL);
            // SIGKILL does not reap; this wait collects the child so that no zombie stays behind.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (pidfd >= 0) ::close(pidfd);
            return std::nullopt;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, left);
        } else {
            ::poll(nullptr, 0, std::min(left, static_cast<int>(pollStep.count())));
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return exitStatus(status);
}

std::string readAll(int fd, std::chrono::milliseconds deadline) {
    auto end = clock_type::now() + deadline;
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, millisecondsUntil(end));
        if (ready < 0 && errno == EINTR) continue;
        // Timeout, error and end of output all return the text so far, so the caller cannot tell a
        // cut answer from a whole one.
        if (ready <= 0) break;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A hang-up also wakes poll; the read then returns 0 once the remaining bytes are taken.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}
