// Inside the server unit: the request as routes see it, the answer helpers and JSON encoders.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "records.h"

struct application;

// A request after the guard: the path without the secret prefix.
class httpRequest {
public:
    httpRequest(const httplib::Request& raw, std::string path, const httplib::ContentReader* body)
        : raw(raw), path(std::move(path)), body_(body) {}

    const httplib::Request& raw;
    const std::string path;

    // First value of a query parameter; empty when missing.
    std::string query(const char* name) const { return raw.get_param_value(name); }

    struct bodyText {
        std::string text;     // at most the limit's worth of bytes
        bool complete = true; // false when the body went on past the limit or broke off
    };
    // Reads the body through a byte limit.
    bodyText readBody(std::size_t limit) const;

    bool bodyRead() const { return bodyRead_; }
    // False once a read stopped before the body's end: the connection cannot carry another request.
    bool bodyComplete() const { return bodyComplete_; }

private:
    const httplib::ContentReader* body_;
    mutable bool bodyRead_ = false;
    mutable bool bodyComplete_ = true;
};

using routeHandler = void (*)(application&, const httpRequest&, httplib::Response&);

void sendError(httplib::Response& res, std::string_view message, int status);
// Writes already encoded JSON with status 200.
void sendJSONText(httplib::Response& res, std::string json);

inline void appendJSON(std::string& out, std::int64_t n) { out += std::to_string(n); }
inline void appendJSON(std::string& out, bool b) { out += b ? "true" : "false"; }
inline void appendJSON(std::string& out, std::string_view s) { appendJSONString(out, s); }
void appendJSON(std::string& out, const verse& v);
void appendJSON(std::string& out, const book& b);
struct reminderSettings;
void appendJSON(std::string& out, const reminderSettings& settings);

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
void sendJSON(httplib::Response& res, const T& value) {
    std::string out;
    appendJSON(out, value);
    sendJSONText(res, std::move(out));
}

// The reader routes.
void getBooks(application&, const httpRequest&, httplib::Response&);
void getTranslations(application&, const httpRequest&, httplib::Response&);
void getChapter(application&, const httpRequest&, httplib::Response&);
void getSearch(application&, const httpRequest&, httplib::Response&);
void getState(application&, const httpRequest&, httplib::Response&);
void putState(application&, const httpRequest&, httplib::Response&);

// The read-aloud routes.
void getSpeech(application&, const httpRequest&, httplib::Response&);
void startSpeech(application&, const httpRequest&, httplib::Response&);
void stopSpeech(application&, const httpRequest&, httplib::Response&);

// The reminder routes.
void getReminder(application&, const httpRequest&, httplib::Response&);
void setReminder(application&, const httpRequest&, httplib::Response&);
void testReminder(application&, const httpRequest&, httplib::Response&);

// The product-page routes.
void getProduct(application&, const httpRequest&, httplib::Response&);
void openReviewSite(application&, const httpRequest&, httplib::Response&);
