// The body of PUT /api/state as the host decodes it: every member value it keeps is one compact,
// HTML-safe JSON value, and the stored form (what GET /api/state answers) decodes to the same
// members, so that a saved state reads back unchanged however often it is saved again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// What the page could take for markup or a line end never reaches it raw.
bool htmlSafe(std::string_view s) {
    return s.find_first_of("<>&") == std::string_view::npos && s.find("\xe2\x80\xa8") == std::string_view::npos &&
           s.find("\xe2\x80\xa9") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto parsed = parseObject(body, true);
    // The same bytes from a body that went on past the limit are never taken.
    auto cut = parseObject(body, false);
    check(!cut.ok);
    if (!parsed.ok) {
        check(cut.error == parsed.error);
        return 0;
    }
    check(cut.error == objectError::trailingData);
    check(validJSON(body));

    for (const auto& [name, raw] : parsed.members) {
        check(validJSON(raw));
        check(compactJSON(raw) == raw);
        check(htmlSafe(raw));
        // A value is one JSON value: as an array's only element it stays valid.
        check(validJSON("[" + raw + "]"));
    }

    std::string stored = writeObject(parsed.members) + "\n";
    check(validJSON(stored));
    check(htmlSafe(stored));
    check(compactJSON(stored) + "\n" == stored);
    auto reread = parseObject(stored, true);
    check(reread.ok);
    check(reread.members == parsed.members);
    check(writeObject(reread.members) + "\n" == stored);
    return 0;
}
