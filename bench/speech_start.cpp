// Read-aloud start: the POST's own answer time, and the time from sending the POST to the first
// verse that GET reports, for a one-verse request to `lectorna --serve` playing into a PulseAudio
// null sink of this program's own.
#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int runs = 25;
constexpr auto startDeadline = 10s;
constexpr const char* oneVerse = R"({"book":"JHN","chapter":11,"verse":35,"translation":"kjv","rate":0})";

struct child {
    pid_t pid = -1;
    int output = -1;
};

std::vector<std::string> environment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!changes.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) env.push_back(name + "=" + value);
    return env;
}

child start(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool readOutput) {
    int out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (readOutput && ::pipe2(out, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args, vars;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) vars.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    vars.push_back(nullptr);
    child c;
    if (posix_spawnp(&c.pid, args[0], &actions, nullptr, args.data(), vars.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (out[1] >= 0) ::close(out[1]);
    c.output = out[0];
    return c;
}

void stop(child& c) {
    if (c.pid <= 0) return;
    ::kill(c.pid, SIGTERM);
    ::waitpid(c.pid, nullptr, 0);
    if (c.output >= 0) ::close(c.output);
    c = {};
}

std::string firstLine(int fd) {
    std::string line;
    char ch;
    while (::read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
}

double milliseconds(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> values, double goal) {
    std::sort(values.begin(), values.end());
    double median = values[values.size() / 2];
    std::printf("%-40s median %7.2f ms  min %7.2f  max %7.2f  (goal %g ms: %s)\n", what, median, values.front(), values.back(), goal,
                median <= goal ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <lectorna executable>\n", argv[0]);
        return 2;
    }
    const fs::path runtime = fs::temp_directory_path() / ("lectorna-speech-bench-" + std::to_string(::getpid()));
    fs::create_directories(runtime / "data");
    fs::permissions(runtime, fs::perms::owner_all);
    auto env = environment({{"XDG_RUNTIME_DIR", runtime.string()}, {"HOME", runtime.string()}, {"XDG_DATA_HOME", (runtime / "data").string()}});

    child sound = start({"pulseaudio", "--daemonize=no", "--realtime=no", "--high-priority=no", "--exit-idle-time=-1", "-n",
                         "--load=module-null-sink sink_name=null", "--load=module-native-protocol-unix auth-anonymous=1"},
                        env, false);
    auto until = clock_type::now() + startDeadline;
    while (!fs::exists(runtime / "pulse" / "native") && clock_type::now() < until) std::this_thread::sleep_for(10ms);
    child host = start({argv[1], "--serve"}, env, true);
    std::string base = host.pid > 0 ? firstLine(host.output) : "";
    int status = 1;
    if (sound.pid > 0 && base.starts_with("http://127.0.0.1:")) {
        auto hostEnd = base.find('/', 7);
        int port = std::stoi(base.substr(base.find(':', 7) + 1, hostEnd));
        std::string route = base.substr(hostEnd) + "api/speech";
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);  // as browsers do
        std::vector<double> answered, firstVerse;
        for (int i = 0; i <= runs; ++i) {
            auto sent = clock_type::now();
            auto res = client.Post(route, oneVerse, "application/json");
            auto answer = clock_type::now();
            if (!res || res->status != 200) break;
            bool reported = false;
            while (!reported && clock_type::now() - sent < startDeadline) {
                auto poll = client.Get(route);
                reported = poll && poll->body.find("\"verse\":35") != std::string::npos;
            }
            auto heard = clock_type::now();
            client.Delete(route);
            if (!reported) break;
            if (i == 0) continue;  // the first start also loads the translation
            answered.push_back(milliseconds(answer - sent));
            firstVerse.push_back(milliseconds(heard - sent));
        }
        if (answered.size() == runs) {
            report("POST /api/speech answered", answered, 5);
            report("POST to first verse reported by GET", firstVerse, 150);
            status = 0;
        } else {
            std::fprintf(stderr, "read-aloud did not start\n");
        }
    } else {
        std::fprintf(stderr, "the sound server or the host did not start\n");
    }
    stop(host);
    stop(sound);
    fs::remove_all(runtime);
    return status;
}
