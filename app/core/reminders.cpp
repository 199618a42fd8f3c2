// The reminder time rule and the settings' JSON form, read and written.
#include "reminders.h"

#include <rapidjson/document.h>

#include "json.h"

namespace {

// Checks reminder times and converts settings to and from JSON. decodeReminder checks the types of
// the members, and decodeReminderRequest adds the rules for a request: no unknown member and a
// valid time. twoDigits needs two characters at its position, which validReminderTime ensures by
// testing the size first.
bool twoDigits(std::string_view text, std::size_t at, int most) {
    if (text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') return false;
    return (text[at] - '0') * 10 + (text[at + 1] - '0') <= most;
}

}  // namespace

bool validReminderTime(std::string_view text) {
    // "23:59" passes, "24:00" fails on the hour and "7:00" on the size.
    return text.size() == 5 && twoDigits(text, 0, 23) && text[2] == ':' && twoDigits(text, 3, 59);
}

std::string reminderJSON(const reminderSettings& settings) {
    std::string out = "{\"enabled\":";
    out += settings.Enabled ? "true" : "false";
    out += ",\"time\":";
    appendJSONString(out, settings.Time);
    out += '}';
    return out;
}

result<reminderSettings> decodeReminder(std::string_view text, bool complete, otherMembers others) {
    using answer = result<reminderSettings>;
    auto parsed = parseObject(text, complete);
    if (!parsed.ok) return answer::failure("not one JSON object");
    reminderSettings settings;
    for (const auto& [name, raw] : parsed.members) {
        if (name == "enabled") {
            // Values are compact raw JSON, so the string "true" still has its quotes and is
            // refused.
            if (raw != "true" && raw != "false") return answer::failure("\"enabled\" is not a boolean");
            settings.Enabled = raw == "true";
        } else if (name == "time") {
            rapidjson::Document value;
            value.Parse(raw.data(), raw.size());
            if (value.HasParseError() || !value.IsString()) return answer::failure("\"time\" is not a string");
            // Copying by length keeps an escaped NUL character, so the time rule sees the full
            // string.
            settings.Time.assign(value.GetString(), value.GetStringLength());
        } else if (others == otherMembers::refused) {
            return answer::failure("unknown member");
        }
    }
    return settings;
}

result<reminderSettings> decodeReminderRequest(std::string_view body, bool complete) {
    auto next = decodeReminder(body, complete, otherMembers::refused);
    // A body without "time" fails here, as the empty string is no valid time; one without
    // "enabled" passes as false.
    if (next && !validReminderTime(next.value().Time)) return result<reminderSettings>::failure("invalid time");
    return next;
}
