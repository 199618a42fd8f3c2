// The reminder service on Linux: reminder.json in the data folder, the daily reminder as a systemd
// user timer, and the launch modes that timer (or the page's test) starts.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "reminders.h"

inline constexpr const char* reminderTimerUnit = "orvane-lectorna-reading-reminder.timer";
inline constexpr const char* reminderServiceUnit = "orvane-lectorna-reading-reminder.service";
inline constexpr const char* reminderArgumentPrefix = "--reading-reminder=";
inline constexpr const char* testReminderArgument = "--test-reading-reminder";
inline constexpr const char* removeReminderArgument = "--remove-reading-reminder";
inline constexpr auto schedulerDeadline = std::chrono::seconds(12);

// The full path of the running executable, or why it is unknown.
result<std::string> runningExecutable();

// $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
result<std::string> userUnitFolder();

struct reminderUnits {
    std::string timer;
    std::string service;
};
// The unit pair that starts `executable` with the lone argument "--reading-reminder=" + time every
// day at that local time, written the way systemd reads it whatever the path holds.
reminderUnits reminderUnitsFor(const std::string& time, const std::string& executable);

// Runs `systemctl --user` with the arguments (LECTORNA_SYSTEMCTL, when it holds an absolute path,
// names another systemctl): standard streams on the null device, no other descriptor inherited.
// Past the deadline the run is killed and fails.
result<void> scheduler(const std::vector<std::string>& arguments, std::chrono::milliseconds deadline = schedulerDeadline);

// Writes both units for the running executable, reloads the user manager, enables the timer and
// starts it afresh, its first run the next one of that time.
result<void> registerReminder(const std::string& time);
// Disables and stops the timer (its failure is the deletion's), removes both units, reloads.
result<void> deleteReminder();

// Starts the running executable with exactly the one argument and does not wait for it.
result<void> startSelf(const std::string& argument);

class linuxReminders final : public reminderService {
public:
    explicit linuxReminders(std::string dataDir) : dataDir_(std::move(dataDir)) {}

    // Caller holds the lock, or is the only thread.
    result<reminderSettings> read() const;
    result<void> save(const reminderSettings& settings) const;

    result<void> Set(const reminderSettings& next) override;
    result<reminderSettings> Settings() override;
    result<void> Test() override;

private:
    std::string dataDir_;
    std::mutex mu_;
};

// The launch modes: true when the argument named one, which has then run (the process ends).
bool runReminderCommand(linuxReminders& reminders, const std::string& argument);

// The Yes/No reminder dialog; Yes starts the reader on the companion page. Nothing without a display.
void showReadingReminder(const std::string& text);
