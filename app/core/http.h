// The request as routes see it, the answer, the answer helpers and JSON encoders: below the web
// service and every route unit, naming none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "records.h"


// Header names compare without regard to case; an answer writes its headers in this order.
struct headerNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
using httpHeaders = std::multimap<std::string, std::string, headerNameLess>;

// A request after the guard: the path without the secret prefix, the decoded query, and the body
// as far as its route's limit let it be read.
class httpRequest {
public:
    struct bodyText {
        std::string text;     // at most the limit's worth of bytes
        bool complete = true; // false when the body went on past the limit
    };

    httpRequest(std::string method, std::string target, std::string path, std::multimap<std::string, std::string> params, bodyText body)
        : method(std::move(method)), target(std::move(target)), path(std::move(path)), params_(std::move(params)), body_(std::move(body)) {}

    const std::string method;
    const std::string target;  // as sent, with the prefix and the query
    const std::string path;

    // First value of a query parameter; empty when missing.
    std::string query(const char* name) const;
    bool hasQuery(const char* name) const { return params_.count(name) != 0; }

    // The body, read before the handler under the route's limit; cut to `limit` when that is smaller.
    bodyText readBody(std::size_t limit) const;

private:
    std::multimap<std::string, std::string> params_;
    bodyText body_;
};

// An answer as the handlers and the guard build it; the connection adds the framing headers.
class httpResponse {
public:
    int status = 200;
    httpHeaders headers;
    std::string body;

    bool hasHeader(std::string_view name) const { return headers.find(name) != headers.end(); }
    // Replaces every header of that name.
    void setHeader(std::string name, std::string value);
    void eraseHeader(std::string_view name);
    void setContent(std::string content, std::string type);
};

void sendError(httpResponse& res, std::string_view message, int status);
// Writes already encoded JSON with status 200.
void sendJSONText(httpResponse& res, std::string json);

inline void appendJSON(std::string& out, std::int64_t n) { out += std::to_string(n); }
inline void appendJSON(std::string& out, bool b) { out += b ? "true" : "false"; }
inline void appendJSON(std::string& out, std::string_view s) { appendJSONString(out, s); }
void appendJSON(std::string& out, const verse& v);
void appendJSON(std::string& out, const book& b);

template <typename T>
void appendJSON(std::string& out, const std::vector<T>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        appendJSON(out, list[i]);
    }
    out += ']';
}

template <typename T>
void sendJSON(httpResponse& res, const T& value) {
    std::string out;
    appendJSON(out, value);
    sendJSONText(res, std::move(out));
}

// What a Range header asks of a file of `size` bytes: one range of it, the whole file (no range,
// or several that overlap it), none of it (416 with the size), or nothing that reads as ranges (416).
struct byteRange {
    enum class kind { whole, part, unsatisfiable, invalid };
    kind answer;
    std::size_t first = 0, last = 0;  // both included, for a part
};
byteRange chooseRange(std::string_view header, std::size_t size);
