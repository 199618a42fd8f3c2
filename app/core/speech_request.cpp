#include "speech_request.h"

#include <rapidjson/document.h>

#include "text.h"

namespace {

constexpr std::int64_t slowestRate = -3, fastestRate = 3;

}  // namespace

std::optional<readAloudRequest> decodeReadAloudRequest(std::string_view body) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseValidateEncodingFlag>(body.data(), body.size());
    if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
    readAloudRequest r;
    for (const auto& m : doc.GetObject()) {
        std::string_view name(m.name.GetString(), m.name.GetStringLength());
        const auto& v = m.value;
        if (v.IsNull()) continue;
        // The parser turns a lone low surrogate escape into bytes that are no UTF-8 (a lone high
        // one it refuses): both are no text to look up or speak.
        auto text = [&](std::string& into) {
            if (!v.IsString()) return false;
            into.assign(v.GetString(), v.GetStringLength());
            return validUTF8(into);
        };
        auto number = [&](std::int64_t& into) {
            if (!v.IsInt64()) return false;
            into = v.GetInt64();
            return true;
        };
        bool ok = true;
        if (name == "book") ok = text(r.book);
        else if (name == "chapter") ok = number(r.chapter);
        else if (name == "translation") ok = text(r.translation);
        else if (name == "verse") ok = number(r.verse);
        else if (name == "rate") ok = number(r.rate);
        if (!ok) return std::nullopt;
    }
    if (r.verse < 0 || r.rate < slowestRate || r.rate > fastestRate) return std::nullopt;
    return r;
}
