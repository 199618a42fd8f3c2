// Stand-ins for read-aloud and reminders until those services are built: idle and inert.
#pragma once

#include <string>

#include "reminders.h"
#include "speech.h"

class inactiveSpeech final : public speechEngine {
public:
    void Start(const std::vector<verse>&, int, const std::string&) override {}
    speechState State() override { return {}; }
    void Stop() override {}
};

class noReminders final : public reminderService {
public:
    std::optional<std::string> Set(const reminderSettings&) override { return "Reminders are not available yet."; }
    reminderSettings Settings() override { return {}; }
    std::optional<std::string> Test() override { return "Reminders are not available yet."; }
};

// No reminder launch modes yet: every argument goes on to the reader.
inline bool runReminderCommand(reminderService&, const std::string&) { return false; }
