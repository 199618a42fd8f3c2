// The body of PUT /api/reminder as the route decodes it, against RapidJSON's own reading of the
// same bytes: one object with nothing but white space after it, only "enabled" (a boolean) and
// "time" (a string), the last of a repeated name counting, and a valid time.
#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "reminders.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

bool onlySpace(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The settings a strict reading takes from the body, or nothing.
std::optional<reminderSettings> strictReading(std::string_view body) {
    // The bytes as they are: RapidJSON's encoded stream would skip any byte of a byte order mark.
    rapidjson::MemoryStream in(body.data(), body.size());
    rapidjson::Document doc;
    doc.ParseStream<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseValidateEncodingFlag, rapidjson::UTF8<>>(in);
    if (doc.HasParseError() || !doc.IsObject() || !onlySpace(body.substr(in.Tell()))) return std::nullopt;
    std::map<std::string, const rapidjson::Value*> last;
    for (const auto& m : doc.GetObject()) last[std::string(m.name.GetString(), m.name.GetStringLength())] = &m.value;
    reminderSettings settings;
    for (const auto& [name, value] : last) {
        if (name == "enabled" && value->IsBool()) settings.Enabled = value->GetBool();
        else if (name == "time" && value->IsString()) settings.Time.assign(value->GetString(), value->GetStringLength());
        else return std::nullopt;
    }
    if (!validReminderTime(settings.Time)) return std::nullopt;
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto decoded = decodeReminderRequest(body, true);
    check(!decodeReminderRequest(body, false));
    auto strict = strictReading(body);
    check(static_cast<bool>(decoded) == strict.has_value());
    if (!decoded) return 0;
    const reminderSettings& settings = decoded.value();
    check(settings.Enabled == strict->Enabled && settings.Time == strict->Time);
    // What the route echoes and stores is accepted again as the same settings.
    auto again = decodeReminderRequest(reminderJSON(settings), true);
    check(again && again.value().Enabled == settings.Enabled && again.value().Time == settings.Time);
    return 0;
}
