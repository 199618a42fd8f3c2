// The body of a read-aloud start as the host decodes it: a taken request has a verse of 0 or more
// and a rate from -3 to 3, and the same request written out again, whatever follows it, is taken
// as the same request.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json.h"
#include "speech_request.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

std::string written(const readAloudRequest& r) {
    std::string out = "{\"book\":";
    appendJSONString(out, r.book);
    out += ",\"chapter\":" + std::to_string(r.chapter) + ",\"translation\":";
    appendJSONString(out, r.translation);
    out += ",\"verse\":" + std::to_string(r.verse) + ",\"rate\":" + std::to_string(r.rate) + "}";
    return out;
}

bool same(const readAloudRequest& a, const readAloudRequest& b) {
    return a.book == b.book && a.chapter == b.chapter && a.translation == b.translation && a.verse == b.verse && a.rate == b.rate;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto request = decodeReadAloudRequest(body);
    if (!request) return 0;
    check(request->verse >= 0 && request->rate >= -3 && request->rate <= 3);
    std::string again = written(*request);
    auto reread = decodeReadAloudRequest(again);
    check(reread && same(*reread, *request));
    auto followed = decodeReadAloudRequest(again + std::string(body));
    check(followed && same(*followed, *request));
    return 0;
}
