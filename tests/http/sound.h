// Real sound for the read-aloud tests: a PulseAudio daemon with a null sink in a private runtime
// folder, started as this test's own child and stopped by its PID; and the processes around it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs a private PulseAudio daemon, measures how loud its null sink plays, and reads /proc to show
// which processes, arguments and descriptors exist. start() launches the programs, and the process
// it returns has no destructor, so its holder must call stop() or reap(). A server is usable once
// ready() is true, and clients find it only through the variables from its env(). A recording
// listens to the sink's monitor on its own thread and gives its peak when stopped.
extern char** environ;

namespace sound {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits for a condition, never for a fixed time.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    // The steady clock is immune to changes of the system time. The limit is checked only between
    // calls, so a condition that blocks can overrun it.
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A started program: its PID and, when asked for, pipes to its standard input and output.
struct process {
    pid_t pid = -1;
    int input = -1;
    int output = -1;

    // Sends the signal and reaps it; returns the wait status.
    int stop(int signal = SIGTERM) {
        // A pid of 0 or -1 would make kill signal a whole process group or every process it may
        // reach. It also makes a second stop() harmless, returning 0.
        if (pid <= 0) return 0;
        ::kill(pid, signal);
        return reap();
    }
    int reap() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Once reaped, the number may go to another process, so it must not be signalled again.
        pid = -1;
        // The pipes close only after the wait, so a child that ends when its input closes needs
        // that done before reap().
        closePipes();
        return status;
    }
    void closePipes() {
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
        input = output = -1;
    }
    // Reading single bytes takes nothing past the newline, which leaves the rest for the next
    // read. A blank line and the end of output both give an empty string.
    std::string readLine() const {
        std::string line;
        char c;
        while (::read(output, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Returns only when every copy of the pipe's write end is closed, so it blocks while the child
    // keeps its output open.
    std::string readAll() const {
        std::string all;
        char buffer[4096];
        for (ssize_t n; (n = ::read(output, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
        return all;
    }
};

// The environment of this process with some variables replaced.
inline std::vector<std::string> environment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Dropping the old entry avoids duplicates: with HOME changed to /tmp/x, HOME=/home/u is
        // skipped here and HOME=/tmp/x is added below.
        if (!changes.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) env.push_back(name + "=" + value);
    return env;
}

inline process start(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool pipes) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipes) {
        // O_CLOEXEC keeps these ends out of other children, where a stray copy would hold a pipe
        // open. The dup2 copies on 0 and 1 lose the flag and survive the exec.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args, envp;
    // The pointers refer into argv and env, which outlive the spawn call. argv needs at least the
    // program name.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    process p;
    int rc = posix_spawnp(&p.pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here, or this process would itself hold the output pipe open
    // and readAll() would never finish.
    if (pipes) {
        ::close(in[0]);
        ::close(out[1]);
        p.input = in[1];
        p.output = out[0];
    }
    // A failed start is reported as pid -1, on which stop() does nothing.
    if (rc != 0) {
        p.closePipes();
        p.pid = -1;
    }
    return p;
}

// Fields of /proc/<pid>/stat after the command name: state, parent, process group, ...
inline std::vector<std::string> statFields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may itself hold spaces and parentheses, so the last one counts: "42 (a) b)
    // S 7" gives S and 7.
    auto close = all.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(all.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

// Every process whose parent is pid, zombies included.
inline std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto fields = statFields(std::stoi(name));
        // A process may vanish between the listing and this read; its fields are then empty and it
        // is skipped.
        if (fields.size() > 1 && fields[1] == std::to_string(parent)) found.push_back(std::stoi(name));
    }
    return found;
}

// A zombie still has its /proc entry, so this stays true until the process is reaped.
inline bool exists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// Descriptor number to what it refers to ("pipe:[123]", "/dev/null", "socket:[456]").
inline std::map<int, std::string> descriptors(pid_t pid) {
    std::map<int, std::string> fds;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        auto target = fs::read_symlink(entry.path(), ec);
        // A descriptor closed during the listing has no readable link and is left out.
        if (!ec) fds[std::stoi(entry.path().filename())] = target.string();
    }
    return fds;
}

inline std::vector<std::string> commandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    // Arguments end in a zero byte, so the last one adds no empty item; a zombie gives an empty
    // list.
    for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
    return args;
}

// The daemon; everything that should reach it gets `environment()`.
class server {
public:
    server() {
        // The name depends only on the process ID, so a second server in the same process would
        // wipe the first one's folder.
        dir_ = fs::temp_directory_path() / ("lectorna-sound-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms::owner_all);
        // With -n the default script is skipped, so only the two modules named here load. The idle
        // time of -1 keeps the daemon running without clients.
        daemon_ = start({"pulseaudio", "--daemonize=no", "--realtime=no", "--high-priority=no", "--exit-idle-time=-1", "-n",
                         "--load=module-null-sink sink_name=null", "--load=module-native-protocol-unix auth-anonymous=1"},
                        env(), false);
        ready_ = daemon_.pid > 0 && eventually([this] { return accepts(); });
    }
    ~server() {
        daemon_.stop();
        fs::remove_all(dir_);
    }
    bool ready() const { return ready_; }
    const fs::path& runtimeDir() const { return dir_; }
    std::vector<std::string> env(const std::map<std::string, std::string>& more = {}) const {
        std::map<std::string, std::string> all = {{"XDG_RUNTIME_DIR", dir_.string()}, {"HOME", dir_.string()}};
        // insert keeps existing keys, so `more` cannot replace the runtime folder or HOME.
        all.insert(more.begin(), more.end());
        return environment(all);
    }

    // Records what the null sink plays until stopped; `loud` says whether any of it was sound.
    class recording {
    public:
        explicit recording(const server& s)
            : recorder_(start({"parec", "-d", "null.monitor", "--raw", "--format=s16le", "--channels=1", "--rate=22050"}, s.env(), true)) {
            reader_ = std::thread([this] {
                char buffer[4096];
                for (ssize_t n; (n = ::read(recorder_.output, buffer, sizeof buffer)) > 0;)
                    for (ssize_t i = 0; i + 1 < n; i += 2) {
                        std::int16_t sample;
                        std::memcpy(&sample, buffer + i, 2);
                        // The sample is widened to int before negation, so -32768 becomes 32768
                        // without overflow. With a peak of 120, a sample of -300 raises it to 300.
                        if (sample > loudest_ || -sample > loudest_) loudest_ = sample < 0 ? -sample : sample;
                    }
            });
        }
        ~recording() { stop(); }
        int stop() {
            if (recorder_.pid > 0) {
                ::kill(recorder_.pid, SIGTERM);
                // Ending the recorder closes its output, which ends the reader's loop. Joining
                // before reap() keeps the pipe open while it is read and lets loudest_ be returned
                // without a lock.
                reader_.join();
                recorder_.reap();
            }
            return loudest_;
        }

    private:
        process recorder_;
        std::thread reader_;
        int loudest_ = 0;
    };

private:
    // Connecting proves that the daemon is listening, which the mere presence of the socket file
    // would not.
    bool accepts() const {
        int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = (dir_ / "pulse" / "native").string();
        // Copying one byte less than the size keeps the zeroed last byte as terminator.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        bool ok = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(sock);
        return ok;
    }

    fs::path dir_;
    process daemon_;
    bool ready_ = false;
};

}  // namespace sound
