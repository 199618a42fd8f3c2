// Start-up of the real window: from exec to the home page painted, read off the window's pixels on
// a private Xvfb, with a fresh home folder each run; then the memory of the reader and its web and
// network processes (PSS summed over the process tree). Any other WebKit process on the machine
// shares those libraries and lowers the PSS, so measure on a quiet machine.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int runs = 5;
constexpr auto paintDeadline = std::chrono::seconds(30);
constexpr auto settleTime = std::chrono::seconds(2);  // the verse of the day and idle work, before PSS
// Two points inside the home page's banner (the window sits at 0,0 on a bare Xvfb) and the banner's
// colour in the light theme: both show it only once the home page itself has been drawn.
constexpr int probes[][2] = {{400, 150}, {1000, 320}};
constexpr int bannerRGB[] = {24, 61, 51};
constexpr int tolerance = 6;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    std::vector<char*> args, vars;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (auto& e : env) vars.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    vars.push_back(nullptr);
    int null = ::open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execve(args[0], args.data(), vars.data());
    _exit(127);
}

bool bannerShown(Display* display) {
    for (auto& p : probes) {
        XImage* image = XGetImage(display, DefaultRootWindow(display), p[0], p[1], 1, 1, AllPlanes, ZPixmap);
        if (!image) return false;
        unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        int rgb[] = {int((pixel >> 16) & 0xff), int((pixel >> 8) & 0xff), int(pixel & 0xff)};
        for (int i = 0; i < 3; i++)
            if (std::abs(rgb[i] - bannerRGB[i]) > tolerance) return false;
    }
    return true;
}

std::vector<pid_t> processTree(pid_t root) {
    std::vector<pid_t> all{root};
    for (std::size_t i = 0; i < all.size(); i++) {
        std::error_code ec;
        for (auto& task : fs::directory_iterator("/proc/" + std::to_string(all[i]) + "/task", ec)) {
            std::ifstream children(task.path() / "children");
            pid_t child;
            while (children >> child) all.push_back(child);
        }
    }
    return all;
}

long pssKiB(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    return 0;
}

struct figures {
    double seconds;
    double pssMiB;
};

figures startOnce(const std::string& program, const std::vector<std::string>& extraEnv, const std::string& display, Display* x) {
    fs::path home = fs::temp_directory_path() / ("lectorna-bench-" + std::to_string(::getpid()));
    fs::remove_all(home);
    for (auto sub : {"data", "config", "cache", "run"}) fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::vector<std::string> env = {"DISPLAY=" + display, "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());

    auto start = clock_type::now();
    pid_t reader = spawn({program}, env);
    double seconds = -1;
    while (clock_type::now() - start < paintDeadline) {
        if (bannerShown(x)) {
            seconds = std::chrono::duration<double>(clock_type::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(settleTime);
    long pss = 0;
    std::vector<pid_t> tree = processTree(reader);
    for (pid_t p : tree) pss += pssKiB(p);
    kill(reader, SIGTERM);
    waitpid(reader, nullptr, 0);
    // The web and network processes end a moment after the reader and may still write to the home.
    auto gone = [&] { return std::none_of(tree.begin() + 1, tree.end(), [](pid_t p) { return kill(p, 0) == 0; }); };
    for (int i = 0; i < 250 && !gone(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto it = tree.begin() + 1; it != tree.end(); ++it)
        if (kill(*it, 0) == 0) kill(*it, SIGKILL);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return {seconds, pss / 1024.0};
}

void report(const char* name, std::vector<double> values, const char* unit) {
    std::sort(values.begin(), values.end());
    std::printf("%-28s median %8.3f %s   min %8.3f   max %8.3f   (%zu runs)\n", name, values[values.size() / 2], unit,
                values.front(), values.back(), values.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <lectorna executable> [NAME=value...]\n", argv[0]);
        return 2;
    }
    std::string program = fs::absolute(argv[1]).string();
    // Extra environment for the reader, to compare rendering settings without rebuilding.
    std::vector<std::string> extraEnv(argv + 2, argv + argc);
    // A private display, so that nothing else on the screen can be mistaken for the banner.
    std::string display;
    pid_t xvfb = -1;
    Display* x = nullptr;
    for (int n = 200; n < 300 && !x; n++) {
        if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
        display = ":" + std::to_string(n);
        xvfb = spawn({"/usr/bin/Xvfb", display, "-screen", "0", "1400x1000x24", "-nolisten", "tcp"}, {});
        for (int i = 0; i < 200 && !x; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            x = XOpenDisplay(display.c_str());
            if (waitpid(xvfb, nullptr, WNOHANG) == xvfb) break;
        }
        if (!x) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
    }
    if (!x) {
        std::fputs("no display could be started\n", stderr);
        return 1;
    }
    std::vector<double> seconds, pss;
    for (int i = 0; i < runs; i++) {
        figures f = startOnce(program, extraEnv, display, x);
        if (f.seconds < 0) {
            std::fputs("the home page was never painted\n", stderr);
            break;
        }
        seconds.push_back(f.seconds);
        pss.push_back(f.pssMiB);
    }
    XCloseDisplay(x);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    if (seconds.empty()) return 1;
    report("window start to home painted", seconds, "s  ");
    report("window PSS, process tree", pss, "MiB");
    return 0;
}
