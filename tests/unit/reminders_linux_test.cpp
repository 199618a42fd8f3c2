// The reminder service on Linux against a fake systemctl: reminder.json, the timer and service units
// (checked by systemd's own verifier), the tool's deadline, every step and undo of a change, and the
// launch modes that need no display.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "reminders_linux.h"

// POSIX leaves it to the program to declare this. runProgram copies it for the child.
extern char** environ;

// This executable defines rename, so the service's saves reach this one instead of the C library's:
// it can refuse to replace reminder.json while everything else goes through.
namespace {
// Set by a test to make the save of the settings fail. SetUp and TearDown both clear it, so it
// does not leak into the next test.
bool reminderFileLocked = false;
}  // namespace

// Looks at the target name only, so unit files can still be replaced while reminder.json is
// locked. Other renames go straight to the kernel, since calling rename by name would come back
// here.
extern "C" int rename(const char* from, const char* to) {
    if (reminderFileLocked && std::string_view(to).ends_with("/reminder.json")) {
        errno = EACCES;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_rename, from, to));
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Compared word for word with the errors the service returns, so a change of wording there has to
// be made here as well.
constexpr const char* cannotReadCurrent = "Could not read your current reminder. Turn it off and try again.";
constexpr const char* cannotSaveSettings = "Could not save your reading reminder settings.";
constexpr const char* cannotRemoveTimer = "The reminder is off. Linux could not remove its old reminder timer.";
constexpr const char* cannotSchedule =
    "systemd could not save the reminder. Check that the systemd user manager is running for your account.";

// A missing file gives an empty string, the same as an empty one, which is why storedExists asks
// the file system instead.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the text can be read back at
// once. It does not create missing folders.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs a program with the extra variables, its output captured; returns the exit status and output.
std::pair<int, std::string> runProgram(std::vector<std::string> words, const std::vector<std::string>& variables,
                                       const fs::path& outputFile) {
    // The extra variables come before the inherited ones, so a lookup that stops at the first
    // match, as glibc's getenv does, finds them even when the name is there twice.
    std::vector<std::string> env(variables);
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // These hold pointers into words and env, so neither may change until the program has been
    // started. Each list must end with a null pointer.
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order added: standard output is opened on the file
    // first, then standard error is pointed at the same place, so both land in one text.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // No search through PATH: the first word has to be the path of the program.
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno. There is no child to wait for
    // in this case.
    if (spawned != 0) return {-1, "could not start " + words[0]};
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal has no exit status and is given -1. The output is read after the
    // wait, when the child has finished writing.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(outputFile)};
}

// Gives what follows "ExecStart=" on the first such line, or an empty string if there is none,
// which then fails the comparison.
std::string execStartLine(const std::string& service) {
    std::istringstream lines(service);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("ExecStart=")) return line.substr(std::strlen("ExecStart="));
    return {};
}

// Each test gets its own data folder, configuration home and fake systemctl folder.
class remindersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is in the path as well as the process id, so tests do not meet each
        // other's files.
        base = fs::temp_directory_path() /
               ("lectorna-reminders-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        // "data" is for reminder.json, "config" becomes the configuration home and "fake" holds
        // the files that steer and record the fake systemctl. The units folder below "config" is
        // not made here, so the service has to cope without it. With no display set, nothing can
        // open a window.
        for (const char* d : {"data", "config", "fake"}) fs::create_directories(base / d);
        ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
        ::setenv("FAKE_SYSTEMCTL", (base / "fake").c_str(), 1);
        ::setenv("LECTORNA_SYSTEMCTL", FAKE_SYSTEMCTL_PATH, 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        reminderFileLocked = false;
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so a test may return early with the lock on.
        reminderFileLocked = false;
        fs::remove_all(base);
    }

    fs::path dataDir() const { return base / "data"; }
    fs::path units() const { return base / "config" / "systemd" / "user"; }
    std::string stored() const { return readText(dataDir() / "reminder.json"); }
    bool storedExists() const { return fs::exists(dataDir() / "reminder.json"); }
    std::string timer() const { return readText(units() / reminderTimerUnit); }
    // True if even one of the two is there, so expecting false means that both are gone.
    bool unitsExist() const { return fs::exists(units() / reminderTimerUnit) || fs::exists(units() / reminderServiceUnit); }

    // What the fake was asked since the last look.
    std::vector<std::string> calls() {
        // Looking also empties the record, so a test can call this just to drop what earlier steps
        // left before it checks the next one.
        std::vector<std::string> all;
        std::istringstream lines(readText(base / "fake" / "calls"));
        for (std::string line; std::getline(lines, line);) all.push_back(line);
        fs::remove(base / "fake" / "calls");
        return all;
    }
    // One verb on each line. Every call replaces the earlier list, so refusing "clean" after
    // "start" lets "start" work again.
    void fakeRefuses(const std::string& verbs) { writeText(base / "fake" / "fail", verbs); }
    void fakeHangsOn(const std::string& verbs) { writeText(base / "fake" / "hang", verbs); }
    void fakeWorks() {
        // Removing a file that is not there is no error, so this may be called at any time.
        fs::remove(base / "fake" / "fail");
        fs::remove(base / "fake" / "hang");
    }

    // No temporary name is ever left behind in either folder.
    void expectNoTemporaries() const {
        for (const auto& folder : {dataDir(), units()}) {
            // The units folder may not exist, and iterating over a missing folder would throw.
            if (!fs::exists(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
        }
    }

    fs::path base;
};

// These are the lines the fake records: the arguments of one run joined by spaces, starting with
// the --user that scheduler puts in front.
const std::string timerOn = std::string("--user enable ") + reminderTimerUnit;
// Stopped, its record of the last run cleared, started: a persistent timer would otherwise count the
// new time from its last run and run at once when the new time lies between that run and now.
const std::string timerStop = std::string("--user stop ") + reminderTimerUnit;
const std::string timerForget = std::string("--user clean --what=state ") + reminderTimerUnit;
const std::string timerStart = std::string("--user start ") + reminderTimerUnit;
// With --now a single run both disables the timer and stops it.
const std::string timerOff = std::string("--user disable --now ") + reminderTimerUnit;
const std::string reload = "--user daemon-reload";

TEST(reminderTime, acceptsExactlyTwoDigitHoursAndMinutesOnTheTwentyFourHourClock) {
    const std::pair<const char*, bool> cases[] = {
        {"07:00", true}, {"00:00", true}, {"23:59", true}, {"12:30", true},
        {"7:00", false}, {"24:00", false}, {"23:60", false}, {"07:00 ", false}, {" 07:00", false}, {"0700", false},
        {"07-00", false}, {"", false}, {"07:0", false}, {"007:00", false}, {"0x:00", false}, {"07:00:00", false},
        {"\xd9\xa0\xd9\xa7:00", false},  // Arabic-Indic digits are not ASCII digits
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(validReminderTime(text), valid) << '"' << text << '"';
}

TEST(reminderRequest, takesOneObjectWithOnlyEnabledAndTimeAndAValidTime) {
    struct request {
        std::string body;
        bool complete;
        bool accepted;
        reminderSettings settings;
    };
    const request cases[] = {
        {R"({"enabled":true,"time":"07:30"})", true, true, {true, "07:30"}},
        {R"({"time":"06:00"})", true, true, {false, "06:00"}},
        {R"({"enabled":false,"time":"23:59"})" "\n", true, true, {false, "23:59"}},
        {" \t{ \"time\" : \"06:00\" , \"enabled\" : true }\r\n ", true, true, {true, "06:00"}},
        {R"({"time":"05:00","time":"06:00"})", true, true, {false, "06:00"}},  // the last of a repeated name
        {R"({"time":"\u0030\u0036:00"})", true, true, {false, "06:00"}},
        {R"({"enabled":true,"time":"7:30"})", true, false, {}},
        {R"({"enabled":true})", true, false, {}},
        {R"({"enabled":true,"time":"07:30","extra":1})", true, false, {}},
        {R"({"enabled":true,"time":"07:30"}{"enabled":false,"time":"07:30"})", true, false, {}},
        {R"({"enabled":true,"time":"07:30"} x)", true, false, {}},
        {R"({"enabled":"true","time":"07:30"})", true, false, {}},
        {R"({"enabled":1,"time":"07:30"})", true, false, {}},
        {R"({"enabled":null,"time":"07:30"})", true, false, {}},
        {R"({"enabled":true,"time":730})", true, false, {}},
        {R"({"Enabled":true,"time":"07:30"})", true, false, {}},
        {R"(["07:30"])", true, false, {}},
        {R"("07:30")", true, false, {}},
        {R"({"enabled":true,"time":"07:30")", true, false, {}},
        {std::string(R"({"time":"07:30"})") + '\0', true, false, {}},
        {"", true, false, {}},
        {R"({"enabled":true,"time":"07:30"})", false, false, {}},  // the body went past its limit
    };
    for (const auto& c : cases) {
        auto decoded = decodeReminderRequest(c.body, c.complete);
        EXPECT_EQ(static_cast<bool>(decoded), c.accepted) << c.body;
        // The values are compared only when both sides agree on acceptance; a disagreement was
        // already reported above.
        if (decoded && c.accepted) {
            EXPECT_EQ(decoded.value().Enabled, c.settings.Enabled) << c.body;
            EXPECT_EQ(decoded.value().Time, c.settings.Time) << c.body;
        }
    }
}

TEST(reminderUnits, startTheExecutableWithTheOneArgumentAsSystemdReadsIt) {
    // systemd's rules: "%" doubled in every word, "$" doubled in arguments only, and a path holding a
    // quote or a backslash started through env (a path holding "=" too, through the shell).
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/lectorna", R"("/usr/bin/lectorna" "--reading-reminder=07:30")"},
        {"/opt/My Apps/lectorna", R"("/opt/My Apps/lectorna" "--reading-reminder=07:30")"},
        {"/opt/100%/lectorna", R"("/opt/100%%/lectorna" "--reading-reminder=07:30")"},
        {"/opt/$HOME/lectorna", R"("/opt/$HOME/lectorna" "--reading-reminder=07:30")"},
        {"/opt/Bíblia Sagrada/lectorna", R"("/opt/Bíblia Sagrada/lectorna" "--reading-reminder=07:30")"},
        {"/opt/it's/lectorna", R"(/usr/bin/env "/opt/it's/lectorna" "--reading-reminder=07:30")"},
        {"/opt/it's $5 at 100%/lectorna", R"(/usr/bin/env "/opt/it's $$5 at 100%%/lectorna" "--reading-reminder=07:30")"},
        {R"(/opt/say "hi"\now/lectorna)", R"(/usr/bin/env "/opt/say \"hi\"\\now/lectorna" "--reading-reminder=07:30")"},
        {"/opt/tab\there/lectorna", R"(/usr/bin/env "/opt/tab\x09here/lectorna" "--reading-reminder=07:30")"},
        {"/opt/\xff/lectorna", R"("/opt/\xff/lectorna" "--reading-reminder=07:30")"},
        {"/opt/a=b's/lectorna", R"(/bin/sh -c "exec \"$$0\" \"$$1\"" "/opt/a=b's/lectorna" "--reading-reminder=07:30")"},
    };
    for (const auto& [path, line] : cases) EXPECT_EQ(execStartLine(reminderUnitsFor("07:30", path).service), line) << path;
}

TEST(reminderUnits, describeADailyPersistentTimerAndAServiceLimitedToThirtyMinutes) {
    auto units = reminderUnitsFor("21:05", "/usr/bin/lectorna");
    // Each line is looked for on its own, so the order of lines in the unit is free. 21:05 becomes
    // 21:05:00 on any date, which is once a day.
    for (const char* line : {"OnCalendar=*-*-* 21:05:00\n", "Persistent=true\n", "Unit=orvane-lectorna-reading-reminder.service\n",
                             "[Install]\nWantedBy=timers.target\n", "Description=Lectorna daily reading reminder\n"})
        EXPECT_NE(units.timer.find(line), std::string::npos) << line;
    for (const char* line : {"Description=Lectorna daily reading reminder\n", "Type=simple\n", "RuntimeMaxSec=30min\n"})
        EXPECT_NE(units.service.find(line), std::string::npos) << line;
}

TEST_F(remindersTest, unitsForAwkwardPathsPassSystemdsOwnVerifier) {
    // Each text becomes one folder name, so none may hold a slash.
    const std::string awkward[] = {
        "plain", "with space", "100% sure", "$HOME and $$", "it's", R"(say "hi")", R"(back\slash)", "Bíblia Sagrada",
        "a=b", "a=b's", "all of it: it's $5 at 100% \"quoted\" \\ é",
    };
    fs::path folder = base / "programs";
    // Writes both units for one executable and returns the verifier's exit status and output. The
    // folder is emptied first so that units for the previous path cannot affect the result.
    auto check = [&](const fs::path& executable) {
        fs::remove_all(units());
        fs::create_directories(units());
        auto written = reminderUnitsFor("07:30", executable.string());
        writeText(units() / reminderTimerUnit, written.timer);
        writeText(units() / reminderServiceUnit, written.service);
        fs::path runtime = base / "runtime";
        fs::create_directories(runtime);
        // A runtime folder is meant to be open to its owner only, so the mode is set explicitly
        // instead of being left to the umask.
        fs::permissions(runtime, fs::perms::owner_all);
        return runProgram({"/usr/bin/systemd-analyze", "verify", "--user", (units() / reminderTimerUnit).string(),
                           (units() / reminderServiceUnit).string()},
                          {"XDG_RUNTIME_DIR=" + runtime.string()}, base / "verify.out");
    };
    for (const auto& name : awkward) {
        fs::path executable = folder / name / "lectorna";
        fs::create_directories(executable.parent_path());
        // A real program has to be at the path, because the verifier checks that the command can
        // be run. copy_file carries over the permission bits, so the copy stays executable.
        fs::copy_file("/bin/true", executable);
        auto [status, output] = check(executable);
        // Both are checked since the verifier can print a warning and still exit with zero.
        EXPECT_EQ(status, 0) << name << ":\n" << output << reminderUnitsFor("07:30", executable.string()).service;
        EXPECT_EQ(output, "") << name;
    }
    // The verifier looks at the executable itself: a path that is not there fails.
    auto [status, output] = check(folder / "missing" / "lectorna");
    EXPECT_NE(status, 0) << output;
}

TEST_F(remindersTest, schedulerRunsSystemctlForTheUserAndTakesOnlyStatusZeroAsSuccess) {
    EXPECT_TRUE(scheduler({"daemon-reload"}));
    EXPECT_FALSE(scheduler({"disable", "--now", "x y.timer"}));  // the fake knows no such unit
    EXPECT_EQ(calls(), (std::vector<std::string>{reload, "--user disable --now x y.timer"}));
    fakeRefuses("daemon-reload\n");
    EXPECT_FALSE(scheduler({"daemon-reload"}));
    // Drops the refused run from the record, so that the last check sees only what follows.
    calls();
    // Only an absolute path replaces the system's systemctl (which has no user manager to reach here).
    ::setenv("LECTORNA_SYSTEMCTL", "tests/fakes/systemctl", 1);
    fakeWorks();
    // The result is not checked, as it depends on the machine. What counts is that the fake
    // recorded nothing.
    scheduler({"--version"});
    EXPECT_TRUE(calls().empty());
}

TEST_F(remindersTest, schedulerKillsARunPastItsDeadlineAndCountsItAsFailed) {
    fakeHangsOn("daemon-reload\n");
    auto started = std::chrono::steady_clock::now();
    // The short deadline replaces the default one, which would make the test wait far longer.
    auto run = scheduler({"daemon-reload"}, 300ms);
    EXPECT_FALSE(run);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The fake leaves its process id here. If it never got that far the text is empty and stoi
    // throws, failing the test.
    pid_t hung = std::stoi(readText(base / "fake" / "hung"));
    // Signal 0 sends nothing and just asks whether the process exists. A killed child that nobody
    // waited for still exists, so this also needs scheduler to have collected it.
    EXPECT_EQ(::kill(hung, 0), -1) << "the hung run is still there";
}

TEST_F(remindersTest, turningOnWritesBothUnitsThenTheFileAndTurningOffRemovesThem) {
    linuxReminders service(dataDir().string());
    auto initial = service.Settings();
    ASSERT_TRUE(initial);
    // With no file the answer is off at 07:00, and asking must not create one.
    EXPECT_EQ(reminderJSON(initial.value()), R"({"enabled":false,"time":"07:00"})");
    EXPECT_FALSE(storedExists());

    ASSERT_TRUE(service.Set({true, "07:30"}));
    EXPECT_EQ(stored(), "{\"enabled\":true,\"time\":\"07:30\"}\n");
    // The reload comes first so that systemd knows the new unit files before it is told to enable
    // them.
    EXPECT_EQ(calls(), (std::vector<std::string>{reload, timerOn, timerStop, timerForget, timerStart}));
    EXPECT_NE(timer().find("OnCalendar=*-*-* 07:30:00\n"), std::string::npos);
    auto self = runningExecutable();
    ASSERT_TRUE(self);
    // The path is searched for as it is, so this holds while the test's own path needs no escaping
    // in a unit.
    EXPECT_NE(readText(units() / reminderServiceUnit).find(self.value()), std::string::npos);

    // A new time takes effect at once, counted from now: the timer starts afresh.
    ASSERT_TRUE(service.Set({true, "21:00"}));
    EXPECT_EQ(calls(), (std::vector<std::string>{reload, timerOn, timerStop, timerForget, timerStart}));
    EXPECT_NE(timer().find("OnCalendar=*-*-* 21:00:00\n"), std::string::npos);
    EXPECT_EQ(reminderJSON(service.Settings().value()), R"({"enabled":true,"time":"21:00"})");

    ASSERT_TRUE(service.Set({false, "21:00"}));
    EXPECT_EQ(stored(), "{\"enabled\":false,\"time\":\"21:00\"}\n");
    // The timer is disabled while systemd still knows the unit, and the reload afterwards makes it
    // drop the removed files.
    EXPECT_EQ(calls(), (std::vector<std::string>{timerOff, reload}));
    EXPECT_FALSE(unitsExist());

    // Off while off: no timer was expected, so its failed removal is no error.
    EXPECT_TRUE(service.Set({false, "06:00"}));
    EXPECT_EQ(stored(), "{\"enabled\":false,\"time\":\"06:00\"}\n");
    expectNoTemporaries();
}

TEST_F(remindersTest, turningOffATimerRemovedOutsideTheProgramStoresOffAndSaysSoOnce) {
    linuxReminders service(dataDir().string());
    ASSERT_TRUE(service.Set({true, "07:30"}));
    // Takes the unit files away behind the service's back while reminder.json still says on.
    fs::remove_all(units());
    auto off = service.Set({false, "07:30"});
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), cannotRemoveTimer);
    // Although an error was returned, off has been stored. So the second call finds the reminder
    // off already, expects no timer and succeeds.
    EXPECT_EQ(stored(), "{\"enabled\":false,\"time\":\"07:30\"}\n");
    EXPECT_TRUE(service.Set({false, "07:30"}));
}

TEST_F(remindersTest, aDamagedFileRefusesTurningOnAndIsRepairedByTurningOff) {
    const std::string damaged[] = {
        "", "not json", "{\"enabled\":true,\"time\":\"25:00\"}\n", "{\"enabled\":true}\n", "{\"enabled\":true,\"time\":\"07:00\"}{}",
        "[true,\"07:00\"]", "{\"enabled\":\"yes\",\"time\":\"07:00\"}", "{\"enabled\":true,\"time\":\"07:00\"",
    };
    // Each round starts with a new service and puts damaged content over the good file the
    // previous round ended with.
    for (const auto& content : damaged) {
        writeText(dataDir() / "reminder.json", content);
        linuxReminders service(dataDir().string());
        auto read = service.Settings();
        ASSERT_FALSE(read) << content;
        EXPECT_EQ(read.error(), "invalid reading reminder");
        // The round before turned the reminder off and so left runs in the record, which would
        // spoil the check for none below.
        calls();
        auto on = service.Set({true, "08:00"});
        ASSERT_FALSE(on);
        EXPECT_EQ(on.error(), cannotReadCurrent);
        EXPECT_EQ(stored(), content) << "nothing is changed";
        EXPECT_TRUE(calls().empty());
        EXPECT_FALSE(unitsExist());
        // Turning off does not need the old settings, so damage does not block it, and the good
        // file it writes ends the damage.
        EXPECT_TRUE(service.Set({false, "08:00"})) << content;
        EXPECT_EQ(stored(), "{\"enabled\":false,\"time\":\"08:00\"}\n");
    }
    // Members besides the two are ignored when reading.
    writeText(dataDir() / "reminder.json", R"({"note":[1,2],"time":"09:15","enabled":true})");
    auto read = linuxReminders(dataDir().string()).Settings();
    ASSERT_TRUE(read);
    EXPECT_EQ(reminderJSON(read.value()), R"({"enabled":true,"time":"09:15"})");
}

TEST_F(remindersTest, aFileThatCannotBeWrittenUndoesTheTimerChange) {
    linuxReminders service(dataDir().string());
    reminderFileLocked = true;
    // Was off: the new timer goes again.
    auto on = service.Set({true, "07:30"});
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error(), cannotSaveSettings);
    EXPECT_FALSE(storedExists());
    EXPECT_FALSE(unitsExist());
    // The first five runs set the timer up. The save then fails, and the last two take it down
    // again.
    EXPECT_EQ(calls(), (std::vector<std::string>{reload, timerOn, timerStop, timerForget, timerStart, timerOff, reload}));

    // Was on at 07:00: the timer goes back to 07:00.
    reminderFileLocked = false;
    ASSERT_TRUE(service.Set({true, "07:00"}));
    reminderFileLocked = true;
    // Turning on changes the timer before the file, so by the time the save fails the units
    // already say 09:00 and have to be written back.
    auto moved = service.Set({true, "09:00"});
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), cannotSaveSettings);
    EXPECT_EQ(stored(), "{\"enabled\":true,\"time\":\"07:00\"}\n");
    EXPECT_NE(timer().find("OnCalendar=*-*-* 07:00:00\n"), std::string::npos);

    // Turning off changes nothing before the file says off, so the timer stays with the file.
    calls();
    auto off = service.Set({false, "07:00"});
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), cannotSaveSettings);
    // Turning off goes the other way round: the file is saved first, so a failed save means
    // systemctl is not run at all.
    EXPECT_TRUE(calls().empty());
    EXPECT_NE(timer().find("OnCalendar=*-*-* 07:00:00\n"), std::string::npos);
    expectNoTemporaries();
}

TEST_F(remindersTest, aRegistrationThatFailsHalfWayLeavesNoTimerTheFileDoesNotAskFor) {
    linuxReminders service(dataDir().string());
    // "clean" is left out because its failure is tolerated, as the end of this test shows.
    for (const char* verb : {"daemon-reload", "enable", "stop", "start"}) {
        fakeRefuses(std::string(verb) + "\n");
        auto on = service.Set({true, "07:30"});
        ASSERT_FALSE(on) << verb;
        EXPECT_EQ(on.error(), cannotSchedule);
        EXPECT_FALSE(storedExists());
        EXPECT_FALSE(unitsExist()) << verb;
    }
    fakeWorks();
    ASSERT_TRUE(service.Set({true, "06:45"}));
    // The refusal also hits the attempt to go back to 06:45, yet the unit file must hold the old
    // time again.
    fakeRefuses("start\n");
    EXPECT_FALSE(service.Set({true, "10:00"}));
    EXPECT_EQ(stored(), "{\"enabled\":true,\"time\":\"06:45\"}\n");
    EXPECT_NE(timer().find("OnCalendar=*-*-* 06:45:00\n"), std::string::npos);

    // Without a session bus the record of the last run cannot be cleared; the timer still starts.
    fakeRefuses("clean\n");
    calls();
    ASSERT_TRUE(service.Set({true, "10:00"}));
    // The refused clean is recorded like the others and is followed by the start, so the change
    // went on past it.
    EXPECT_EQ(calls(), (std::vector<std::string>{reload, timerOn, timerStop, timerForget, timerStart}));
    EXPECT_EQ(stored(), "{\"enabled\":true,\"time\":\"10:00\"}\n");
}

TEST_F(remindersTest, aHungSystemctlFailsTheChangeWithinTheDeadlineAndLeavesNoTimer) {
    linuxReminders service(dataDir().string());
    fakeHangsOn("enable\n");
    auto started = std::chrono::steady_clock::now();
    auto on = service.Set({true, "07:30"});
    auto took = std::chrono::steady_clock::now() - started;
    // Only "enable" hangs, so nearly all of this time is the default deadline. The lower bound
    // shows that a slow systemctl is not given up on too early.
    EXPECT_GE(took, 12s);
    EXPECT_LT(took, 30s);  // a guard against waiting for the run's own end, not a speed goal
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error(), cannotSchedule);
    EXPECT_FALSE(unitsExist());
    EXPECT_FALSE(storedExists());
}

TEST_F(remindersTest, launchModesAreTheExactArgumentsOnly) {
    linuxReminders service(dataDir().string());
    // Two arguments must match in full, while "--reading-reminder=" is enough whatever follows it,
    // even nothing. Without the "=" it is not a launch mode.
    const std::pair<const char*, bool> cases[] = {
        {"--remove-reading-reminder", true}, {"--test-reading-reminder", true}, {"--reading-reminder=07:00", true},
        {"--reading-reminder=", true}, {"--reading-reminder=anything", true}, {"", false}, {"--daily-companion", false},
        {"--Test-Reading-Reminder", false}, {"--reading-reminder", false}, {" --test-reading-reminder", false},
        {"--test-reading-reminder ", false},
    };
    // Handled arguments really run against the service, which works here because systemctl is the
    // fake one and no display is set.
    for (const auto& [argument, handled] : cases) EXPECT_EQ(runReminderCommand(service, argument), handled) << argument;
}

TEST_F(remindersTest, theRemoveModeStoresOffAndRemovesTheTimerEvenWithoutAFile) {
    linuxReminders service(dataDir().string());
    EXPECT_TRUE(runReminderCommand(service, "--remove-reading-reminder"));
    EXPECT_FALSE(storedExists()) << "a missing file stays missing";
    // The timer is taken down even though no file says there is one, so a leftover timer goes too.
    EXPECT_EQ(calls(), (std::vector<std::string>{timerOff, reload}));

    ASSERT_TRUE(service.Set({true, "05:30"}));
    calls();
    EXPECT_TRUE(runReminderCommand(service, "--remove-reading-reminder"));
    // Only the switch changes: the chosen time of 05:30 is kept.
    EXPECT_EQ(stored(), "{\"enabled\":false,\"time\":\"05:30\"}\n");
    EXPECT_EQ(calls(), (std::vector<std::string>{timerOff, reload}));
    EXPECT_FALSE(unitsExist());
}

}  // namespace
