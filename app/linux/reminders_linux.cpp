#include "reminders_linux.h"

#include <sys/wait.h>

#include <utf8proc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "arguments.h"
#include "children_linux.h"
#include "dialogs_linux.h"
#include "files.h"

namespace {

constexpr const char* systemctlPath = "/usr/bin/systemctl";
constexpr const char* systemctlVariable = "LECTORNA_SYSTEMCTL";
constexpr const char* envPath = "/usr/bin/env";
constexpr const char* shellPath = "/bin/sh";
constexpr const char* reminderDescription = "Lectorna daily reading reminder";
constexpr const char* reminderRunLimit = "30min";

constexpr const char* reminderCaption = "Lectorna \u00b7 Reading Reminder";
constexpr const char* testReminderText = "This is a test of your daily reading reminder. Open the Daily Companion?";
constexpr const char* timedReminderText = "It's time for your daily Bible reading. Open the Daily Companion?";

constexpr const char* invalidReminder = "invalid reading reminder";
constexpr const char* cannotReadCurrent = "Could not read your current reminder. Turn it off and try again.";
constexpr const char* cannotSaveSettings = "Could not save your reading reminder settings.";
constexpr const char* cannotRemoveTimer = "The reminder is off. Linux could not remove its old reminder timer.";
constexpr const char* cannotOpenTest = "Linux could not open the test reminder.";
constexpr const char* cannotScheduleReminder =
    "systemd could not save the reminder. Check that the systemd user manager is running for your account.";

std::string absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : "";
}

// systemd refuses an executable word holding a quote, a backslash or a control character.
bool safeExecutableWord(std::string_view path) {
    for (unsigned char c : path)
        if (c < ' ' || c == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
    return true;
}

// One ExecStart word in double quotes as systemd unquotes it: C escapes for the quote, the backslash,
// control bytes and bytes that are not UTF-8; "%" doubled because specifiers expand in every word,
// and in arguments "$" doubled because variables expand there (never in the executable word).
std::string execWord(std::string_view text, bool argument) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        unsigned char c = *p;
        utf8proc_int32_t code;
        utf8proc_ssize_t n = c < 0x80 ? 1 : utf8proc_iterate(p, left, &code);
        if (n <= 0 || c < ' ' || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
            n = 1;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '%') {
            out += "%%";
        } else if (c == '$' && argument) {
            out += "$$";
        } else {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        }
        p += n;
        left -= n;
    }
    return out + "\"";
}

std::string execStart(const std::string& executable, const std::string& argument) {
    if (safeExecutableWord(executable)) return execWord(executable, false) + " " + execWord(argument, true);
    // env would take a word holding "=" for a variable to set; the shell takes its $0 as it stands.
    if (executable.find('=') != std::string::npos)
        return std::string(shellPath) + " -c " + execWord("exec \"$0\" \"$1\"", true) + " " + execWord(executable, true) + " " +
               execWord(argument, true);
    return std::string(envPath) + " " + execWord(executable, true) + " " + execWord(argument, true);
}

result<void> writeUnit(const std::string& folder, const char* unit, const std::string& text) {
    return replaceFile(folder, unit, std::string(".").append(unit).append("-"), text);
}

result<void> removeUnit(const std::string& folder, const char* unit) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(folder) / unit, ec);
    if (ec) return result<void>::failure("could not remove " + std::string(unit));
    return {};
}

// Reaps a child that nobody waits for once it ends.
void reapLater(pid_t pid) {
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

result<std::string> runningExecutable() {
    std::error_code ec;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return result<std::string>::failure("the running executable is unknown: " + ec.message());
    // Replaced while it runs (an update): the file now at that path is the one to start.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted) && !std::filesystem::exists(path, ec)) path.resize(path.size() - deleted.size());
    return path;
}

result<std::string> userUnitFolder() {
    std::string config = absoluteVariable("XDG_CONFIG_HOME");
    if (config.empty()) {
        std::string home = absoluteVariable("HOME");
        if (home.empty()) return result<std::string>::failure("no home folder for the user's systemd units");
        config = home + "/.config";
    }
    return (std::filesystem::path(config) / "systemd" / "user").lexically_normal().string();
}

reminderUnits reminderUnitsFor(const std::string& time, const std::string& executable) {
    const std::string header = std::string("# Written by Lectorna: change the reminder in Lectorna's settings.\n[Unit]\nDescription=") +
                               reminderDescription + "\n";
    reminderUnits units;
    units.timer = header + "\n[Timer]\nOnCalendar=*-*-* " + time + ":00\n" +
                  // A start missed while the computer was off or asleep runs as soon as it can.
                  "Persistent=true\nUnit=" + reminderServiceUnit + "\n\n[Install]\nWantedBy=timers.target\n";
    units.service = header + "\n[Service]\nType=simple\nExecStart=" + execStart(executable, reminderArgumentPrefix + time) + "\n" +
                    // The reader that Yes starts outlives the dialog, so only the dialog belongs to the run.
                    "KillMode=process\nRuntimeMaxSec=" + reminderRunLimit + "\n";
    return units;
}

result<void> scheduler(const std::vector<std::string>& arguments, std::chrono::milliseconds deadline) {
    std::string tool = absoluteVariable(systemctlVariable);
    if (tool.empty()) tool = systemctlPath;
    std::vector<std::string> words = {tool, "--user"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    auto child = startChild(tool, words, {.quietOutput = true, .quietErrors = true});
    if (!child) return result<void>::failure(child.error());
    auto status = awaitChild(child.value().pid, deadline);
    if (!status) return result<void>::failure(tool + " was killed or did not finish in time");
    if (*status != 0) return result<void>::failure(tool + " exited with status " + std::to_string(*status));
    return {};
}

result<void> registerReminder(const std::string& time) {
    auto executable = runningExecutable();
    if (!executable) return result<void>::failure(executable.error());
    auto folder = userUnitFolder();
    if (!folder) return result<void>::failure(folder.error());
    if (!makePrivateFolder(folder.value())) return result<void>::failure("could not create " + folder.value());
    auto units = reminderUnitsFor(time, executable.value());
    // The service first: the timer never names a unit that is not there.
    if (auto written = writeUnit(folder.value(), reminderServiceUnit, units.service); !written) return written;
    if (auto written = writeUnit(folder.value(), reminderTimerUnit, units.timer); !written) return written;
    for (const std::vector<std::string>& step : {std::vector<std::string>{"daemon-reload"},
                                                 std::vector<std::string>{"enable", reminderTimerUnit},
                                                 std::vector<std::string>{"stop", reminderTimerUnit}})
        if (!scheduler(step)) return result<void>::failure(cannotScheduleReminder);
    // A persistent timer counts its next run from its last one, so it would run at once a reminder
    // moved to a time between that run and now; without that record the new time counts from now.
    // Clearing it needs the session bus, which not every user manager has: then it stays as it was.
    scheduler({"clean", "--what=state", reminderTimerUnit});
    if (!scheduler({"start", reminderTimerUnit})) return result<void>::failure(cannotScheduleReminder);
    return {};
}

result<void> deleteReminder() {
    result<void> disabled = scheduler({"disable", "--now", reminderTimerUnit});
    // Without its files no timer can come back, even where the manager could not be reached.
    auto folder = userUnitFolder();
    if (!folder) return disabled ? result<void>::failure(folder.error()) : disabled;
    result<void> removed = removeUnit(folder.value(), reminderTimerUnit);
    if (auto service = removeUnit(folder.value(), reminderServiceUnit); removed && !service) removed = service;
    scheduler({"daemon-reload"});
    return disabled ? removed : disabled;
}

result<void> startSelf(const std::string& argument) {
    auto self = runningExecutable();
    if (!self) return result<void>::failure(self.error());
    auto child = startChild(self.value(), {self.value(), argument});
    if (!child) return result<void>::failure(child.error());
    reapLater(child.value().pid);
    return {};
}

result<reminderSettings> linuxReminders::read() const {
    using answer = result<reminderSettings>;
    auto file = readFile((std::filesystem::path(dataDir_) / reminderFile).string());
    if (!file.found) return defaultReminderSettings;
    if (!file.ok) return answer::failure("could not read reminder.json");
    auto settings = decodeReminder(file.text, true, otherMembers::ignored);
    if (!settings || !validReminderTime(settings.value().Time)) return answer::failure(invalidReminder);
    return settings;
}

result<void> linuxReminders::save(const reminderSettings& settings) const {
    if (!makePrivateFolder(dataDir_)) return result<void>::failure("could not create the data folder");
    return replaceFile(dataDir_, reminderFile, reminderTempPrefix, reminderJSON(settings) + "\n");
}

result<reminderSettings> linuxReminders::Settings() {
    std::lock_guard lock(mu_);
    return read();
}

result<void> linuxReminders::Set(const reminderSettings& next) {
    std::lock_guard lock(mu_);
    auto current = read();
    const bool currentOn = current && current.value().Enabled;
    if (!current && next.Enabled) return result<void>::failure(cannotReadCurrent);
    // Back to what reminder.json still says; errors of the undo change nothing more.
    auto undo = [&] {
        if (currentOn) registerReminder(current.value().Time);
        else deleteReminder();
    };
    if (next.Enabled) {
        // A registration is several steps; one that fails half-way leaves no timer the file does not ask for.
        if (auto registered = registerReminder(next.Time); !registered) {
            undo();
            return registered;
        }
    }
    if (!save(next)) {
        if (next.Enabled) undo();
        return result<void>::failure(cannotSaveSettings);
    }
    if (!next.Enabled && !deleteReminder() && currentOn) return result<void>::failure(cannotRemoveTimer);
    return {};
}

result<void> linuxReminders::Test() {
    if (!startSelf(testReminderArgument)) return result<void>::failure(cannotOpenTest);
    return {};
}

bool runReminderCommand(linuxReminders& reminders, const std::string& argument) {
    if (argument == removeReminderArgument) {
        if (auto settings = reminders.read(); settings && settings.value().Enabled)
            reminders.save({false, settings.value().Time});
        deleteReminder();
        return true;
    }
    if (argument == testReminderArgument) {
        showReadingReminder(testReminderText);
        return true;
    }
    if (argument.starts_with(reminderArgumentPrefix)) {
        auto settings = reminders.read();
        if (settings && settings.value().Enabled && settings.value().Time == argument.substr(std::strlen(reminderArgumentPrefix)))
            showReadingReminder(timedReminderText);
        return true;
    }
    return false;
}

void showReadingReminder(const std::string& text) {
    if (askYesNo(reminderCaption, text)) startSelf(companionArgument);
}
