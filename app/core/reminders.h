// The reminder service as the portable host sees it, the time rule and the settings' JSON form;
// the platform unit implements the service.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

struct reminderSettings {
    bool Enabled = false;
    std::string Time;
};

class reminderService {
public:
    virtual ~reminderService() = default;
    // Stores new settings and brings the scheduled reminder in line with them.
    virtual result<void> Set(const reminderSettings& settings) = 0;
    // The stored settings, or why they could not be read.
    virtual result<reminderSettings> Settings() = 0;
    // Shows the reminder dialog once, now, from a process of its own.
    virtual result<void> Test() = 0;
};

// The settings file in the data folder, and the start of its temporary names while it is saved.
inline constexpr const char* reminderFile = "reminder.json";
inline constexpr const char* reminderTempPrefix = ".reminder-";

// The settings that apply while reminder.json does not exist.
inline const reminderSettings defaultReminderSettings{false, "07:00"};

// True for exactly HH:MM on the 24-hour clock: two digits 00 to 23, a colon, two digits 00 to 59.
bool validReminderTime(std::string_view text);

// {"enabled":...,"time":"..."} compact, without the line feed.
std::string reminderJSON(const reminderSettings& settings);

enum class otherMembers { refused, ignored };

// Decodes text holding exactly one JSON object (white space may follow it; `complete` false means
// the text was cut short) into settings: "enabled" must be a JSON boolean and "time" a JSON string,
// a missing one keeps its zero value, and any other member is refused or ignored as asked.
result<reminderSettings> decodeReminder(std::string_view text, bool complete, otherMembers others);

// The body of PUT /api/reminder as the route accepts it: one object holding no member besides
// "enabled" and "time", a valid time, nothing but white space after it. `complete` false means the
// body went on past its limit. Needs no host, so that it can be fed any bytes on its own.
result<reminderSettings> decodeReminderRequest(std::string_view body, bool complete);
