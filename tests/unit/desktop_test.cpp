// The desktop host's parts that need no display: the argument rule, the way out, the data folder,
// download names, the companion poller and how helper programs are started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "arguments.h"
#include "children_linux.h"
#include "companion_linux.h"
#include "downloads_linux.h"
#include "instance_linux.h"
#include "places_linux.h"
#include "way_out.h"

namespace fs = std::filesystem;

namespace {

// The process id keeps test runs at the same time apart. Removing the folder first clears what an
// earlier call or an interrupted run left behind.
fs::path freshFolder(const std::string& name) {
    auto dir = fs::temp_directory_path() / ("lectorna-desktop-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void touch(const fs::path& p) { std::ofstream(p).put('x'); }

}  // namespace

// Two words on the command line give the second one unchanged, with its case and spaces; any other
// number gives an empty string. Repeating the same argument therefore counts as none.
TEST(CommandArgument, OnlyALoneArgumentCountsAndIsTakenVerbatim) {
    struct row {
        std::vector<const char*> argv;
        std::string argument;
    };
    const row rows[] = {
        {{"lectorna"}, ""},
        {{"lectorna", "--daily-companion"}, "--daily-companion"},
        {{"lectorna", "--daily-companion", "--daily-companion"}, ""},
        {{"lectorna", "--daily-companion", "extra"}, ""},
        {{"lectorna", "--Daily-Companion"}, "--Daily-Companion"},
        {{"lectorna", " --daily-companion "}, " --daily-companion "},
        {{"lectorna", ""}, ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(commandArgument(static_cast<int>(r.argv.size()), r.argv.data()), r.argument) << r.argv.size() << " words";
    }
    // Since nothing is folded to lower case, a spelling with capitals must not match the companion
    // argument.
    EXPECT_NE(commandArgument(2, std::vector<const char*>{"lectorna", "--Daily-Companion"}.data()), companionArgument);
}

TEST(WayOut, RunsTheLastRegisteredFirstAndReleasesKeptObjectsBeforeDestroyingThem) {
    std::vector<std::string> log;
    struct resource {
        // Writes to the log from its destructor, which makes the moment of destruction visible
        // among the registered steps.
        std::vector<std::string>& log;
        std::string name;
        ~resource() { log.push_back("destroy " + name); }
    };
    {
        wayOut out;
        out.add([&] { log.push_back("first"); });
        out.keep(std::make_unique<resource>(resource{log, "lock"}), [&](resource& r) { log.push_back("release " + r.name); });
        log.clear();  // the temporary above was destroyed on the way in
        out.add([&] { log.push_back("last"); });
    }
    // A kept object takes a single place in the reversed order: its release step runs while it
    // still exists, then it is destroyed, and only then does the step registered before it run.
    EXPECT_EQ(log, (std::vector<std::string>{"last", "release lock", "destroy lock", "first"}));
}

// An absolute XDG_DATA_HOME wins and is tidied, so "/x//share/./" becomes "/x/share". An empty or
// relative value counts as unset, for HOME as well, and with neither usable the result is empty
// rather than a path relative to the working folder.
TEST(DataFolder, FollowsXdgDataHomeThenHomeAndIsEmptyWithoutEither) {
    struct row {
        std::optional<std::string> xdgDataHome, home;
        std::string folder;
    };
    const row rows[] = {
        {"/x/share", "/home/u", "/x/share/Orvane/Lectorna/Data"},
        {"/x//share/./", std::nullopt, "/x/share/Orvane/Lectorna/Data"},
        {"", "/home/u", "/home/u/.local/share/Orvane/Lectorna/Data"},
        {"relative/share", "/home/u/", "/home/u/.local/share/Orvane/Lectorna/Data"},
        {std::nullopt, "/home/u", "/home/u/.local/share/Orvane/Lectorna/Data"},
        {std::nullopt, std::nullopt, ""},
        {"", "", ""},
        {"relative", "relative-home", ""},
    };
    // nullopt removes the variable while "" sets it to an empty value; the rows need both, as
    // programs can tell them apart.
    auto set = [](const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    };
    // Copied into strings because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    std::optional<std::string> savedData, savedHome;
    if (const char* v = std::getenv("XDG_DATA_HOME")) savedData = v;
    if (const char* v = std::getenv("HOME")) savedHome = v;
    for (const auto& r : rows) {
        set("XDG_DATA_HOME", r.xdgDataHome);
        set("HOME", r.home);
        EXPECT_EQ(dataFolder(), r.folder) << r.xdgDataHome.value_or("(unset)") << " " << r.home.value_or("(unset)");
    }
    set("XDG_DATA_HOME", savedData);
    set("HOME", savedHome);
}

// Points HOME and XDG_CONFIG_HOME into a temporary folder, so the user's real settings have no
// influence. The old values are put back at the end for the tests that follow.
TEST(DownloadsFolder, IsTheConfiguredDownloadFolderElseDownloadsInHome) {
    auto dir = freshFolder("user-dirs");
    fs::create_directories(dir / "config");
    std::optional<std::string> savedHome, savedConfig;
    if (const char* v = std::getenv("HOME")) savedHome = v;
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) savedConfig = v;
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    EXPECT_EQ(downloadsFolder(), (dir / "home" / "Downloads").string()) << "nothing configured";
    // $HOME inside the file has to be expanded with the HOME set above.
    std::ofstream(dir / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    EXPECT_EQ(downloadsFolder(), (dir / "home" / "Fetched").string());
    std::ofstream(dir / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/\"\n";
    EXPECT_EQ(downloadsFolder(), (dir / "home" / "Downloads").string()) << "the home folder itself is no Downloads folder";

    if (savedHome) ::setenv("HOME", savedHome->c_str(), 1);
    if (savedConfig) ::setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

// Both kinds of slash separate folders, so paths in the Windows style are cut as well. Line breaks
// are dropped from the name. When nothing usable remains, as with "folder/", "." or "..", the name
// falls back to "download".
TEST(DownloadName, KeepsOnlyTheFileNamePart) {
    const std::pair<std::string, std::string> rows[] = {
        {"Lectorna-Backup-2026-01-31.json", "Lectorna-Backup-2026-01-31.json"},
        {"Lectorna-JHN-3-16.png", "Lectorna-JHN-3-16.png"},
        {"../../.config/autostart/x.desktop", "x.desktop"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\me\\backup.json", "backup.json"},
        {"line\nbreak.json", "linebreak.json"},
        {"folder/", "download"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
    };
    for (const auto& [suggested, name] : rows) EXPECT_EQ(downloadName(suggested), name) << suggested;
}

TEST(FreeDownloadPath, NumbersTheNameInsteadOfOverwriting) {
    auto dir = freshFolder("downloads");
    const std::string d = dir.string();
    // The path is only computed and no file is made, so the test creates each one itself before
    // asking again.
    EXPECT_EQ(freeDownloadPath(d, "b.json"), d + "/b.json");
    touch(dir / "b.json");
    EXPECT_EQ(freeDownloadPath(d, "b.json"), d + "/b (1).json");
    touch(dir / "b (1).json");
    EXPECT_EQ(freeDownloadPath(d, "b.json"), d + "/b (2).json");
    touch(dir / ".hidden");
    // The number goes before the extension, but a leading dot starts no extension: ".hidden" gets
    // its number at the end, as does a name without a dot.
    EXPECT_EQ(freeDownloadPath(d, ".hidden"), d + "/.hidden (1)");
    touch(dir / "plain");
    EXPECT_EQ(freeDownloadPath(d, "plain"), d + "/plain (1)");
    fs::create_symlink(dir / "nowhere", dir / "dangling.png");
    // A link to nowhere still takes the name. A check that follows links would call it free, and
    // writing there would create the link's target.
    EXPECT_EQ(freeDownloadPath(d, "dangling.png"), d + "/dangling (1).png");
    fs::remove_all(dir);
}

TEST(StopSignal, EveryWaiterSeesItOnceRaised) {
    stopSignal stop;
    // The deadline has already come, so this returns at once, with false for not raised.
    EXPECT_FALSE(stop.waitUntil(std::chrono::steady_clock::now()));
    auto far = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::atomic<int> woke{0};
    // Each waiter adds one if it saw the signal. raise may run before either thread starts to
    // wait, so the signal has to stay raised and not merely wake those already waiting.
    std::thread a([&] { woke += stop.waitUntil(far); }), b([&] { woke += stop.waitUntil(far); });
    stop.raise();
    a.join();
    b.join();
    EXPECT_EQ(woke, 2);
    // A raised signal counts even when the deadline has passed.
    EXPECT_TRUE(stop.waitUntil(std::chrono::steady_clock::now()));
}

// Records what the poller hands to the UI thread; the test runs the tasks itself, as the UI thread would.
class recordingWindow final : public browserWindow {
public:
    void setMinimumSize(int, int) override {}
    void navigate(const std::string&) override {}
    void evaluate(const std::string& script) override { evaluated.push_back(script); }
    void dispatch(std::function<void()> task) override {
        // The poller's thread adds tasks while the test's thread waits for them, so both take the
        // lock.
        std::lock_guard lock(mu);
        tasks.push_back(std::move(task));
        arrived.notify_all();
    }
    void present(const std::string&) override {}
    void run() override {}
    void destroy() override {}

    // Waits until at least count tasks have come in, counting from the start and not from this
    // call. The condition is tested before sleeping, so tasks that arrived earlier are not missed;
    // after ten seconds it gives up with false.
    bool waitForTasks(std::size_t count) {
        std::unique_lock lock(mu);
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return tasks.size() >= count; });
    }
    void runTasks() {
        // The lock is held while the tasks run, so a task must not call dispatch on this window:
        // it would wait for itself.
        std::lock_guard lock(mu);
        for (auto& t : tasks) t();
    }

    std::mutex mu;
    std::condition_variable arrived;
    std::vector<std::function<void()>> tasks;
    // Has no lock of its own; the test reads it after the poller has been joined.
    std::vector<std::string> evaluated;
};

class CompanionPoller : public ::testing::Test {
protected:
    void start(const fs::path& dir) {
        // The folder is captured by value because the thread goes on after start returns. The 20
        // ms interval keeps the test short.
        poller = std::thread([this, dir] { pollCompanionRequests(stop, dir.string(), window, std::chrono::milliseconds(20)); });
    }
    void finish() {
        // The stop has to be raised before the join, which would otherwise wait for a loop that
        // does not end.
        stop.raise();
        poller.join();
    }
    recordingWindow window;
    stopSignal stop;
    std::thread poller;
};

TEST_F(CompanionPoller, EachRequestFileIsConsumedIntoOneDispatchedCompanionEvent) {
    auto dir = freshFolder("poller");
    writeCompanionRequest(dir.string());  // waiting before the poller starts
    start(dir);
    ASSERT_TRUE(window.waitForTasks(1));
    // Once the task has arrived the file must already be gone, so removal comes before dispatch.
    // The next request is written only after that, which keeps two requests from merging into one
    // file.
    EXPECT_FALSE(fs::exists(dir / companionRequestFile));
    writeCompanionRequest(dir.string());
    ASSERT_TRUE(window.waitForTasks(2));
    EXPECT_FALSE(fs::exists(dir / companionRequestFile));
    finish();

    // Checked before runTasks: up to here only the poller's thread could have called evaluate, and
    // it must leave that to the dispatched task.
    EXPECT_TRUE(window.evaluated.empty()) << "evaluated off the UI thread";
    window.runTasks();
    EXPECT_EQ(window.evaluated, (std::vector<std::string>(2, "window.dispatchEvent(new Event(\"orvane:companion\"))")));
    fs::remove_all(dir);
}

// An event may be sent only when a request file was really removed. Otherwise a request that
// cannot be removed would trigger the page again at each tick.
TEST(CompanionPollerQuiet, WithoutARemovableRequestFileNothingReachesThePage) {
    struct row {
        const char* name;
        std::function<void(const fs::path&)> prepare;
    };
    const row rows[] = {
        {"no request", [](const fs::path&) {}},
        {"no data folder", [](const fs::path& d) { fs::remove_all(d); }},
        {"request is a folder", [](const fs::path& d) { fs::create_directory(d / companionRequestFile); }},
    };
    for (const auto& r : rows) {
        auto dir = freshFolder("quiet");
        r.prepare(dir);
        recordingWindow quiet;
        stopSignal done;
        std::thread t([&] { pollCompanionRequests(done, dir.string(), quiet, std::chrono::milliseconds(10)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // many ticks
        // After the join no other thread touches the window, so tasks can be read without the
        // lock.
        done.raise();
        t.join();
        EXPECT_TRUE(quiet.tasks.empty()) << r.name;
        if (std::string(r.name) == "request is a folder") {
            // The poller must leave the folder in place. A plain filesystem remove would delete
            // it, since it is empty, and would report success.
            EXPECT_TRUE(fs::is_directory(dir / companionRequestFile));
        }
        fs::remove_all(dir);
    }
}

TEST(CompanionRequest, IsAnEmptyPrivateFileWrittenOverAnOldOne) {
    auto dir = freshFolder("request");
    const auto request = dir / companionRequestFile;
    // Reads the permission bits alone, without the file type.
    auto mode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(request.c_str(), &st), 0);
        return st.st_mode & 0777;
    };
    writeCompanionRequest(dir.string());
    EXPECT_EQ(mode(), 0600u);
    std::ofstream(request) << "left over";
    // Makes the old file 0644. A mode passed when opening applies only to a file that is newly
    // created, so the rewrite has to tighten an existing one itself.
    fs::permissions(request, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    writeCompanionRequest(dir.string());
    EXPECT_EQ(fs::file_size(request), 0u);
    EXPECT_EQ(mode(), 0600u);
    fs::remove(request);
    // Opening a pipe for writing normally blocks until a reader opens it, so a pipe in this place
    // could hang the caller. The write must give up and leave the pipe as it is.
    ASSERT_EQ(::mkfifo(request.c_str(), 0600), 0);
    writeCompanionRequest(dir.string());  // returns instead of waiting for a reader of the pipe
    EXPECT_TRUE(fs::is_fifo(request));
    writeCompanionRequest((dir / "missing").string());  // a missing folder is ignored
    fs::remove_all(dir);
}

// The session folder is used only if it is an absolute path to a real folder with no access for
// others. In all other rows the answer is the data folder passed in.
TEST(RuntimeFolder, IsTheSessionFolderOnlyWhenItIsPrivateToThisUser) {
    auto dir = freshFolder("runtime");
    for (const char* name : {"private", "shared"}) fs::create_directory(dir / name);
    fs::permissions(dir / "private", fs::perms::owner_all);
    fs::permissions(dir / "shared", fs::perms::all);
    std::ofstream(dir / "file") << "";
    // The link leads to a folder that would be accepted by itself, so this row shows that the link
    // is judged and not its target.
    fs::create_directory_symlink(dir / "private", dir / "link");
    std::optional<std::string> saved;
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved = v;
    const std::string data = "/data/Orvane/Lectorna/Data";
    // The second row adds a trailing slash, which must not appear in the result.
    const std::pair<std::optional<std::string>, std::string> rows[] = {
        {(dir / "private").string(), (dir / "private").string()},
        {(dir / "private/").string(), (dir / "private").string()},
        {std::nullopt, data},
        {"relative", data},
        {(dir / "shared").string(), data},
        {(dir / "file").string(), data},
        {(dir / "missing").string(), data},
        {(dir / "link").string(), data},
    };
    for (const auto& [runtime, folder] : rows) {
        if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(runtimeFolder(data), folder) << runtime.value_or("(unset)");
    }
    if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(dir);
}

TEST(ChildProcess, InheritsOnlyStandardStreamsAndNoBlockedSignals) {
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    int pipeEnds[2];
    // pipe() sets no close-on-exec flag either, so with /dev/null three extra descriptors are open
    // that a plain fork and exec would pass on.
    ASSERT_EQ(::pipe(pipeEnds), 0);
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    // A blocked signal stays blocked across fork and exec, so the child would ignore requests to
    // terminate unless startChild clears the mask.
    pthread_sigmask(SIG_BLOCK, &blocked, &before);

    // $$ is the shell's own process id, so the descriptor that ls opens to read the folder does
    // not show up in the list. exec then replaces the shell with grep, which reports the mask it
    // was started with.
    auto child = startChild("/bin/sh", {"sh", "-c", "ls /proc/$$/fd; exec grep SigBlk /proc/self/status"}, {.pipeOutput = true});
    // Restored before the first ASSERT, which could leave the test with SIGTERM still blocked.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(child) << child.error();
    std::string seen = readAll(child.value().output, std::chrono::seconds(10));
    EXPECT_EQ(awaitChild(child.value().pid, std::chrono::seconds(10)), 0);
    // Exactly the three standard streams, and an empty mask of blocked signals.
    EXPECT_EQ(seen, "0\n1\n2\nSigBlk:\t0000000000000000\n");
    for (int fd : {leaked, pipeEnds[0], pipeEnds[1]}) ::close(fd);
}

TEST(ChildProcess, TalksThroughPipesAndIsKilledAndReapedAtTheDeadline) {
    auto cat = startChild("/bin/cat", {"cat"}, {.pipeInput = true, .pipeOutput = true});
    ASSERT_TRUE(cat) << cat.error();
    // Both ends kept by the parent must close on exec. If a later child inherited the writing end,
    // cat would never see the end of its input.
    EXPECT_EQ(::fcntl(cat.value().input, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(::fcntl(cat.value().output, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ASSERT_EQ(::write(cat.value().input, "verse\n", 6), 6);
    ::close(cat.value().input);
    // cat ends when its input does, so the input is closed first; otherwise this read would last
    // until its deadline.
    EXPECT_EQ(readAll(cat.value().output, std::chrono::seconds(10)), "verse\n");
    EXPECT_EQ(awaitChild(cat.value().pid, std::chrono::seconds(10)), 0);

    auto failing = startChild("/bin/sh", {"sh", "-c", "exit 3"});
    ASSERT_TRUE(failing);
    // The exit code comes back as it is, which keeps it apart from the nullopt of a passed
    // deadline.
    EXPECT_EQ(awaitChild(failing.value().pid, std::chrono::seconds(10)), 3);

    auto hanging = startChild("/bin/sleep", {"sleep", "60"});
    ASSERT_TRUE(hanging);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(awaitChild(hanging.value().pid, std::chrono::milliseconds(200)), std::nullopt);
    // Far below the 60 seconds of the sleep, so the child was killed and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A child still running would give 0 here and an unreaped one its process id; -1 means that no
    // such child is left.
    EXPECT_EQ(::waitpid(hanging.value().pid, nullptr, WNOHANG), -1) << "already reaped";

    // A program that cannot be executed is a failed start, not a child with an error code.
    EXPECT_FALSE(startChild("/nonexistent/tool", {"tool"}));
}

// A client of the instance socket that never sends would hold it open forever.
TEST(InstanceSocket, ASilentAskerIsCutAtTheDeadlineAndAnotherIsStillHeard) {
    fs::path folder = fs::temp_directory_path() / ("lectorna-instance-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    auto lock = instanceLock::claim(folder.string());
    // The first claim on an empty folder makes this process the reader, the side that answers on
    // the socket.
    ASSERT_EQ(lock->holder(), instanceLock::role::reader);
    int presented = 0;
    lock->onPresentRequest([&](const std::string&) { ++presented; });

    auto connectAsker = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = (folder / "Orvane.Lectorna.Linux.socket").string();
        // copy adds no terminator. The address starts zeroed and the last byte is left alone, so
        // the path ends in a zero.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    int silent = connectAsker();
    auto start = std::chrono::steady_clock::now();
    bool cut = false;
    while (!cut && std::chrono::steady_clock::now() - start < std::chrono::seconds(8)) {
        // The reader does its work in the default GLib main context, which no one else runs here.
        // FALSE keeps each turn from blocking, and the loop goes on until nothing is ready.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        char c;
        // recv gives 0 once the other side has closed the connection. While it is open and silent,
        // the call returns -1 at once because of MSG_DONTWAIT.
        cut = ::recv(silent, &c, 1, MSG_DONTWAIT) == 0;
        if (!cut) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(cut) << "the reader ends a connection that sends nothing";
    // The connection must not be cut too early either, or a slow but honest client would be lost.
    // The accepted range is more than two and at most about eight seconds.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ::close(silent);

    int asker = connectAsker();
    ASSERT_EQ(::send(asker, "present\n", 8, 0), 8);
    // Turns the main context for up to about two seconds (200 times 10 ms) and stops as soon as
    // the request has been presented.
    for (int i = 0; i < 200 && presented == 0; ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(presented, 1);
    ::close(asker);
    // The lock is given up while its folder still exists, and only then is the folder removed.
    lock.reset();
    fs::remove_all(folder);
}
