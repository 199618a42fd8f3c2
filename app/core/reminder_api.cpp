// The reminder routes: what the page sees of the daily reminder, through the reminder service.
#include "reminders.h"
#include "routes.h"
#include "server.h"

namespace {

// Hands requests to app.reminders and turns the results into HTTP answers. A null service ends in
// a 500, though setReminder checks the body first and may answer 400. Failures to read settings
// get a fixed message, while those of Set and Test keep their own text.
constexpr const char* cannotOpenReminder = "Reading reminder settings could not be opened.";
constexpr const char* invalidReminderTime = "Choose a valid reminder time.";

}  // namespace

void getReminder(application& app, const httpRequest&, httpResponse& res) {
    if (!app.reminders) return sendError(res, cannotOpenReminder, 500);
    auto settings = app.reminders->Settings();
    if (!settings) return sendError(res, cannotOpenReminder, 500);
    sendJSONText(res, reminderJSON(settings.value()));
}

void setReminder(application& app, const httpRequest& req, httpResponse& res) {
    auto body = req.readBody(reminderBodyLimit);
    auto next = decodeReminderRequest(body.text, body.complete);
    if (!next) return sendError(res, invalidReminderTime, 400);
    if (!app.reminders) return sendError(res, cannotOpenReminder, 500);
    // Reached only with settings that decodeReminderRequest accepted, so the time is valid here.
    if (auto set = app.reminders->Set(next.value()); !set) return sendError(res, set.error(), 500);
    // Sends back the values just set, without a second read through Settings.
    sendJSONText(res, reminderJSON(next.value()));
}

void testReminder(application& app, const httpRequest&, httpResponse& res) {
    if (!app.reminders) return sendError(res, cannotOpenReminder, 500);
    if (auto tested = app.reminders->Test(); !tested) return sendError(res, tested.error(), 500);
    res.status = 204;
}
