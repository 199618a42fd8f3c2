// Stand-ins for reminders until that service is built: inert.
#pragma once

#include <string>

#include "reminders.h"

class noReminders final : public reminderService {
public:
    std::optional<std::string> Set(const reminderSettings&) override { return "Reminders are not available yet."; }
    reminderSettings Settings() override { return {}; }
    std::optional<std::string> Test() override { return "Reminders are not available yet."; }
};

// No reminder launch modes yet: every argument goes on to the reader.
inline bool runReminderCommand(reminderService&, const std::string&) { return false; }
