// The body of a read-aloud start, decoded apart from the web service so that it can be tested
// and fuzzed on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct readAloudRequest {
    std::string book;
    std::int64_t chapter = 0;
    std::string translation;
    std::int64_t verse = 0;  // 0 for the whole chapter
    std::int64_t rate = 0;   // -3 to 3
};

// The first JSON value of the body as a request; what follows it is not looked at. Nothing when
// that value is malformed or incomplete, not an object, has a listed member of the wrong type or
// a text member that is not valid Unicode, a negative verse or a rate outside -3 to 3. Members not listed are ignored; a null member
// counts as absent.
std::optional<readAloudRequest> decodeReadAloudRequest(std::string_view body);
