// The reminder routes and the time rule: what the page sees of the daily reminder.
#include "reminders.h"

#include <rapidjson/document.h>

#include "http.h"
#include "json.h"
#include "server.h"

namespace {


constexpr const char* cannotOpenReminder = "Reading reminder settings could not be opened.";
constexpr const char* invalidReminderTime = "Choose a valid reminder time.";

bool twoDigits(std::string_view text, std::size_t at, int most) {
    if (text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9') return false;
    return (text[at] - '0') * 10 + (text[at + 1] - '0') <= most;
}

}  // namespace

bool validReminderTime(std::string_view text) {
    return text.size() == 5 && twoDigits(text, 0, 23) && text[2] == ':' && twoDigits(text, 3, 59);
}

std::string reminderJSON(const reminderSettings& settings) {
    std::string out = "{\"enabled\":";
    appendJSON(out, settings.Enabled);
    out += ",\"time\":";
    appendJSONString(out, settings.Time);
    out += '}';
    return out;
}

void appendJSON(std::string& out, const reminderSettings& settings) { out += reminderJSON(settings); }

result<reminderSettings> decodeReminder(std::string_view text, bool complete, otherMembers others) {
    using answer = result<reminderSettings>;
    auto parsed = parseObject(text, complete);
    if (!parsed.ok) return answer::failure("not one JSON object");
    reminderSettings settings;
    for (const auto& [name, raw] : parsed.members) {
        if (name == "enabled") {
            if (raw != "true" && raw != "false") return answer::failure("\"enabled\" is not a boolean");
            settings.Enabled = raw == "true";
        } else if (name == "time") {
            rapidjson::Document value;
            value.Parse(raw.data(), raw.size());
            if (value.HasParseError() || !value.IsString()) return answer::failure("\"time\" is not a string");
            settings.Time.assign(value.GetString(), value.GetStringLength());
        } else if (others == otherMembers::refused) {
            return answer::failure("unknown member");
        }
    }
    return settings;
}

result<reminderSettings> decodeReminderRequest(std::string_view body, bool complete) {
    auto next = decodeReminder(body, complete, otherMembers::refused);
    if (next && !validReminderTime(next.value().Time)) return result<reminderSettings>::failure("invalid time");
    return next;
}

void getReminder(application& app, const httpRequest&, httpResponse& res) {
    if (!app.reminders) return sendError(res, cannotOpenReminder, 500);
    auto settings = app.reminders->Settings();
    if (!settings) return sendError(res, cannotOpenReminder, 500);
    sendJSON(res, settings.value());
}

void setReminder(application& app, const httpRequest& req, httpResponse& res) {
    auto body = req.readBody(reminderBodyLimit);
    auto next = decodeReminderRequest(body.text, body.complete);
    if (!next) return sendError(res, invalidReminderTime, 400);
    if (!app.reminders) return sendError(res, cannotOpenReminder, 500);
    if (auto set = app.reminders->Set(next.value()); !set) return sendError(res, set.error(), 500);
    sendJSON(res, next.value());
}

void testReminder(application& app, const httpRequest&, httpResponse& res) {
    if (!app.reminders) return sendError(res, cannotOpenReminder, 500);
    if (auto tested = app.reminders->Test(); !tested) return sendError(res, tested.error(), 500);
    res.status = 204;
}
