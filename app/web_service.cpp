// The local web service: loopback listener, secret prefix, request guard, router and file responder.
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "connection.h"
#include "files.h"
#include "http.h"
#include "server.h"

namespace {

constexpr const char* listenHost = "127.0.0.1";
constexpr std::size_t prefixBytes = 24;
constexpr auto readHeaderTimeout = std::chrono::seconds(5);
constexpr auto readTimeout = std::chrono::seconds(20);
constexpr auto writeTimeout = std::chrono::seconds(20);
constexpr auto idleTimeout = std::chrono::seconds(30);
constexpr std::size_t requestsPerConnection = 100;
constexpr std::size_t unreadBodyAllowance = 64 * 1024;  // drained so the connection can stay open
constexpr std::size_t headLimit = 64 * 1024;             // request line and headers together
// Connections served at once, each on a thread of its own; more wait in the listener's backlog.
constexpr std::size_t maxConnections = 256;
// While all of them are taken, a connection that has not sent its whole head by then makes room
// (the page's own requests take microseconds), and so does one waiting between requests.
constexpr auto crowdedHeaderTimeout = std::chrono::seconds(1);
constexpr auto crowdedCheck = std::chrono::milliseconds(100);
// Room for a burst of reconnecting clients while every connection thread is busy.
constexpr int listenBacklog = 1024;
// After a thread could not be started, the next connection is taken after this pause at the latest.
constexpr auto threadRetryPause = std::chrono::milliseconds(100);

constexpr const char* notFound = "404 page not found";
constexpr const char* contentSecurityPolicy =
    "default-src 'self'; object-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

struct route {
    const char* method;
    const char* path;
    routeHandler handle;
};

const route routes[] = {
    {"GET", "/api/books", getBooks},
    {"GET", "/api/translations", getTranslations},
    {"GET", "/api/chapter", getChapter},
    {"GET", "/api/search", getSearch},
    {"GET", "/api/state", getState},
    {"PUT", "/api/state", putState},
    {"GET", "/api/speech", getSpeech},
    {"POST", "/api/speech", startSpeech},
    {"DELETE", "/api/speech", stopSpeech},
    {"GET", "/api/reminder", getReminder},
    {"PUT", "/api/reminder", setReminder},
    {"POST", "/api/reminder/test", testReminder},
    {"GET", "/api/product", getProduct},
    {"POST", "/api/open-review-site", openReviewSite},
};

const std::pair<const char*, const char*> contentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
};

// What one connection's current request carries besides what the library parsed. The connection
// loop owns it; handlers on the connection's thread reach it through `current`.
struct requestRecord {
    connectionStream* stream = nullptr;
    bool decided = false;       // the guard has seen the request
    bool closeAfter = false;    // the request left bytes unread: the connection cannot carry another
    bool expectsContinue = false;  // the client waits to be asked for its body
    bool fileServed = false;    // the answer is a file, which takes byte ranges
    std::optional<std::string> range;  // the Range header, kept from the library
    std::string host, origin;   // as sent: the library percent-decodes header values
    httplib::Request* parsed = nullptr;  // the library's request, once it has read the head
};
thread_local requestRecord* current = nullptr;

const char malformedAnswer[] =
    "HTTP/1.1 400 Bad Request\r\n"
    "Connection: close\r\n"
    "Content-Length: 12\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "\r\n"
    "Bad Request\n";

bool sameName(std::string_view a, std::string_view b) {
    auto same = [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

// The head's header lines named `name`, as the library would read their names (everything before
// the first colon); with `take`, those lines leave the head and their values are returned.
std::vector<std::string> headerLines(std::string& head, std::string_view name, bool take) {
    std::vector<std::string> values;
    std::size_t start = head.find('\n') + 1;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start) + 1;
        std::string_view line = std::string_view(head).substr(start, end - start);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !sameName(line.substr(0, colon), name)) {
            start = end;
            continue;
        }
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
        values.emplace_back(value);
        if (take) head.erase(start, end - start);
        else start = end;
    }
    return values;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// Header lines as the library reads them: it skips a line that ends in a bare line feed, and
// takes a name with spaces in it, or a folded line, for another header than the one meant.
bool plainHeaderLines(std::string_view head) {
    std::size_t start = head.find('\n') + 1;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start) + 1;
        std::string_view line = head.substr(start, end - start);
        if (line == "\r\n") return true;
        if (!line.ends_with("\r\n") || !isToken(line.substr(0, line.find(':')))) return false;
        start = end;
    }
    return true;
}

// One Host, and a body whose end is certain: a Content-Length of digits only (repeated, then
// with one value), or chunked transfer coding alone. Otherwise what follows the head cannot be
// told apart from the next request.
bool wellFramed(std::string& head) {
    if (!plainHeaderLines(head)) return false;
    auto lengths = headerLines(head, "Content-Length", false);
    auto codings = headerLines(head, "Transfer-Encoding", false);
    for (const auto& length : lengths)
        if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos || length != lengths.front()) return false;
    if (!codings.empty() && (!lengths.empty() || codings.size() > 1 || !sameName(codings.front(), "chunked"))) return false;
    return headerLines(head, "Host", false).size() <= 1;
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string contentTypeFor(std::string_view path) {
    for (const auto& [ext, type] : contentTypes)
        if (endsWith(path, ext)) return type;
    return "application/octet-stream";
}

void dropCachingHeaders(httplib::Response& res) {
    for (const char* h : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified"}) res.headers.erase(h);
}

// The ranges that overlap the file, each ended at its last byte at the latest (the library would
// announce a range past the end as asked, and refuse a request holding one that starts there).
httplib::Ranges satisfiable(const httplib::Ranges& ranges, std::size_t size) {
    httplib::Ranges kept;
    for (auto [first, last] : ranges) {
        if (first == -1 ? last <= 0 : static_cast<std::size_t>(first) >= size) continue;
        if (first != -1 && last != -1 && static_cast<std::size_t>(last) >= size) last = static_cast<ssize_t>(size) - 1;
        kept.emplace_back(first, last);
    }
    return kept;
}

void serveFile(const fileTree& files, const httpRequest& req, httplib::Response& res) {
    if (endsWith(req.path, "/index.html")) {
        std::string location = "./";
        auto query = req.raw.target.find('?');
        if (query != std::string::npos) location += req.raw.target.substr(query);
        res.set_redirect(location, 301);
        return;
    }
    std::string name = req.path == "/" ? "/index.html" : req.path;
    auto file = files.find("ui" + name);
    if (file == files.end()) {
        dropCachingHeaders(res);
        sendError(res, notFound, 404);
        return;
    }
    httplib::Ranges ranges;
    if (current->range && !httplib::detail::parse_range_header(*current->range, ranges)) {
        dropCachingHeaders(res);
        sendError(res, "invalid range", 416);
        return;
    }
    bool asked = !ranges.empty();
    ranges = satisfiable(ranges, file->second.size());
    if (asked && ranges.empty()) {
        dropCachingHeaders(res);
        res.set_header("Content-Range", "bytes */" + std::to_string(file->second.size()));
        sendError(res, "invalid range: failed to overlap", 416);
        return;
    }
    res.set_header("Accept-Ranges", "bytes");
    current->fileServed = true;
    // The library cuts the answer to the ranges, and answers 206 for them.
    current->parsed->ranges = std::move(ranges);
    res.set_content(std::string(file->second), contentTypeFor(name).c_str());
}

class loopbackServer final : public httplib::Server, public webServer {
    enum class phase { head, busy, idle };  // reading a head, serving a request, waiting for the next
    struct connectionState {
        phase now;
        std::chrono::steady_clock::time_point since;
    };

public:
    loopbackServer(application& app, std::string prefix) : app_(app), prefix_(std::move(prefix)) {
        // Only the Keep-Alive header the library writes reads these; the loop below enforces them.
        set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(idleTimeout).count());
        set_keep_alive_max_count(requestsPerConnection);
        set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (mayHaveBody(req.method)) return HandlerResponse::Unhandled;
            dispatch(req, res, nullptr);
            return HandlerResponse::Handled;
        });
        // The library gives every empty answer a length, which a 204 must not carry, and offers byte
        // ranges on every answer to HEAD, where GET of the same path would not.
        set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            if (res.status == 204) res.headers.erase("Content-Length");
            if (req.method == "HEAD" && current && !current->fileServed) res.headers.erase("Accept-Ranges");
        });
        auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
            dispatch(req, res, &reader);
        };
        Post(".*", withBody);
        Put(".*", withBody);
        Patch(".*", withBody);
        Delete(".*", withBody);
    }

    ~loopbackServer() override {
        close();
        std::unique_lock lock(mu_);
        changed_.wait(lock, [this] { return running_ == 0; });
    }

    // Binds a port the system picks; the guard expects that exact address.
    bool listen() {
        int port = 0;
        listener_ = listenOnLoopback(listenBacklog, port);
        if (listener_ == INVALID_SOCKET) return false;
        expectedHost_ = std::string(listenHost) + ":" + std::to_string(port);
        expectedOrigin_ = "http://" + expectedHost_;
        base_ = expectedOrigin_ + prefix_ + "/";
        return true;
    }
    void serve() { accepting_ = std::thread([this] { acceptConnections(); }); }

    const std::string& baseAddress() const override { return base_; }

    // The listener first, so that nothing is accepted any more, then the open connections.
    void close() override {
        if (closing_.exchange(true)) return;
        cutConnection(listener_);  // wakes the accepting thread
        {
            std::lock_guard lock(mu_);
            changed_.notify_all();
        }
        if (accepting_.joinable()) accepting_.join();
        closeConnection(listener_);
        std::lock_guard lock(mu_);
        for (const auto& [sock, state] : open_) cutConnection(sock);
    }

private:
    static bool mayHaveBody(const std::string& method) {
        return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
    }
    static bool announcesBody(const httplib::Request& req) {
        return req.has_header("Transfer-Encoding") || (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    }
    // Connection options are case-insensitive; the library only knows "close" as it stands.
    static bool asksToClose(const httplib::Request& req) {
        const std::string value = req.get_header_value("Connection");
        std::string_view options = value;
        for (std::size_t from = 0; from <= options.size();) {
            std::size_t comma = std::min(options.find(',', from), options.size());
            std::string_view option = options.substr(from, comma - from);
            while (!option.empty() && (option.front() == ' ' || option.front() == '\t')) option.remove_prefix(1);
            while (!option.empty() && (option.back() == ' ' || option.back() == '\t')) option.remove_suffix(1);
            if (sameName(option, "close")) return true;
            from = comma + 1;
        }
        return false;
    }
    // The answer says so, and the connection ends after it.
    static void closeAfter() {
        auto& headers = current->parsed->headers;
        headers.erase("Connection");
        headers.emplace("Connection", "close");
        current->closeAfter = true;
    }

    void acceptConnections() {
        while (!closing_) {
            {
                // At the bound new connections wait; slow and idle ones make room.
                std::unique_lock lock(mu_);
                while (!closing_ && running_ >= maxConnections) {
                    auto now = std::chrono::steady_clock::now();
                    for (const auto& [sock, state] : open_)
                        if (state.now == phase::idle || (state.now == phase::head && now - state.since > crowdedHeaderTimeout))
                            cutConnection(sock);
                    changed_.wait_for(lock, crowdedCheck);
                }
            }
            if (closing_) break;
            socket_t sock = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (sock == INVALID_SOCKET) {
                if (closing_) break;
                // Out of descriptors or memory: wait for a connection to end rather than spin.
                if (errno != EINTR && errno != ECONNABORTED) pause();
                continue;
            }
            {
                std::lock_guard lock(mu_);
                ++running_;
                open_[sock] = {phase::head, std::chrono::steady_clock::now()};
            }
            try {
                std::thread([this, sock] { serveConnection(sock); }).detach();
            } catch (const std::system_error&) {
                // No thread to serve it: the connection ends, the reader goes on.
                finished(sock);
                pause();
            }
        }
    }

    void pause() {
        std::unique_lock lock(mu_);
        changed_.wait_for(lock, threadRetryPause, [this] { return closing_.load(); });
    }

    void finished(socket_t sock) {
        std::lock_guard lock(mu_);
        open_.erase(sock);
        cutConnection(sock);
        closeConnection(sock);
        --running_;
        changed_.notify_all();
    }

    void mark(socket_t sock, phase now) {
        std::lock_guard lock(mu_);
        open_[sock] = {now, std::chrono::steady_clock::now()};
    }

    void serveConnection(socket_t sock) {
        if (!closing_) serveRequests(sock);
        finished(sock);
    }

    void serveRequests(socket_t sock) {
        auto stream = openConnectionStream(sock);
        // The first request's deadlines count from the connection; later ones' from their arrival.
        auto accepted = std::chrono::steady_clock::now();
        for (std::size_t served = 0; served < requestsPerConnection && !closing_; ++served) {
            if (served > 0) {
                mark(sock, phase::idle);
                bool arrived = stream->awaitRequest(std::chrono::steady_clock::now() + idleTimeout);
                if (!arrived || closing_) return;
                mark(sock, phase::head);
            }
            auto start = served == 0 ? accepted : std::chrono::steady_clock::now();
            stream->setDeadlines(start + readHeaderTimeout, start + readHeaderTimeout + writeTimeout);
            auto head = stream->takeHead(headLimit);
            if (head.state == connectionStream::headState::ended) return;
            if (head.state != connectionStream::headState::complete || !wellFramed(head.text)) return refuseMalformed(*stream);
            mark(sock, phase::busy);
            requestRecord record;
            record.stream = stream.get();
            // The library would answer a malformed Range itself, before the guard.
            auto ranges = headerLines(head.text, "Range", true);
            if (!ranges.empty()) record.range = ranges.front();
            for (auto [name, value] : {std::pair{"Host", &record.host}, std::pair{"Origin", &record.origin}}) {
                auto values = headerLines(head.text, name, false);
                if (!values.empty()) *value = values.front();
            }
            stream->giveBack(std::move(head.text));
            stream->holdWrites(true);
            current = &record;
            bool closed = false;
            bool ok = process_request(*stream, served + 1 == requestsPerConnection, closed, [&](httplib::Request& req) {
                record.parsed = &req;
                auto now = std::chrono::steady_clock::now();
                stream->setDeadlines(start + readTimeout, now + writeTimeout);
                // Answers go out uncompressed, and nothing is promised before the guard decided.
                req.headers.erase("Accept-Encoding");
                record.expectsContinue = req.version == "HTTP/1.1" && sameName(req.get_header_value("Expect"), "100-continue") && announcesBody(req);
                req.headers.erase("Expect");
                // The library reads no body for these methods: what follows is not a request.
                if ((!mayHaveBody(req.method) && announcesBody(req)) || asksToClose(req)) closeAfter();
            });
            current = nullptr;
            // The library refused the request before the guard saw it: it was no request to answer.
            if (!record.decided) return refuseMalformed(*stream);
            if (!ok || closed || record.closeAfter) return;
        }
    }

    static void refuseMalformed(connectionStream& stream) {
        stream.holdWrites(false);
        auto now = std::chrono::steady_clock::now();
        stream.setDeadlines(now, now + writeTimeout);
        stream.write(malformedAnswer, sizeof malformedAnswer - 1);
    }

    void dispatch(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        current->decided = true;
        current->stream->holdWrites(false);
        // The path without the prefix, when the guard lets the request through.
        httpRequest request(req, guard(req, res) ? req.path.substr(prefix_.size()) : std::string(), reader);
        if (!request.path.empty()) route(request, res);
        if (!reader) return;
        int status = res.status;
        if (!request.bodyRead()) {
            // A client waiting to be asked for its body has its answer without being asked.
            if (current->expectsContinue) closeAfter();
            else request.readBody(unreadBodyAllowance);
        }
        res.status = status;  // the library marks a body cut short as a bad request
        if (!request.bodyComplete()) closeAfter();
    }

    bool guard(const httplib::Request& req, httplib::Response& res) {
        if (current->host != expectedHost_ || !req.path.starts_with(prefix_ + "/")) {
            sendError(res, notFound, 404);
            return false;
        }
        if (!current->origin.empty() && current->origin != expectedOrigin_) {
            sendError(res, "Invalid request origin", 403);
            return false;
        }
        for (const char* h : {"Cache-Control", "Referrer-Policy", "X-Content-Type-Options", "Content-Security-Policy"}) res.headers.erase(h);
        res.set_header("Cache-Control", "no-store");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Security-Policy", contentSecurityPolicy);

        if (!req.target.starts_with(prefix_)) {
            sendError(res, notFound, 404);
            return false;
        }
        return true;
    }

    void route(const httpRequest& req, httplib::Response& res) {
        const std::string& method = req.raw.method == "HEAD" ? std::string("GET") : req.raw.method;
        std::set<std::string> allowed = {"GET", "HEAD"};
        for (const auto& r : routes) {
            if (req.path != r.path) continue;
            if (method == r.method) {
                r.handle(app_, req, res);
                return;
            }
            allowed.insert(r.method);
        }
        if (method == "GET") {
            serveFile(*app_.files, req, res);
            return;
        }
        std::string allow;
        for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
        res.set_header("Allow", allow);
        sendError(res, "Method Not Allowed", 405);
    }

    application& app_;
    std::string expectedHost_;
    std::string prefix_;
    std::string expectedOrigin_;
    std::string base_;
    socket_t listener_ = INVALID_SOCKET;
    std::thread accepting_;
    std::atomic<bool> closing_{false};
    std::mutex mu_;
    std::condition_variable changed_;    // a connection ended, or closing began
    std::map<socket_t, connectionState> open_;
    std::size_t running_ = 0;            // connection threads, and connections about to get one
};

}  // namespace

httpRequest::bodyText httpRequest::readBody(std::size_t limit) const {
    bodyText body;
    if (!body_ || bodyRead_) return body;
    bodyRead_ = true;
    // Without either header an HTTP/1.1 request has no body.
    if (!raw.has_header("Content-Length") && !raw.has_header("Transfer-Encoding")) return body;
    if (current && current->expectsContinue) {
        static constexpr std::string_view asked = "HTTP/1.1 100 Continue\r\n\r\n";
        current->stream->write(asked.data(), asked.size());
    }
    bool ok = (*body_)([&](const char* data, std::size_t n) {
        std::size_t room = limit - body.text.size();
        body.text.append(data, std::min(n, room));
        return n <= room;
    });
    body.complete = ok;
    bodyComplete_ = ok;
    return body;
}

void sendError(httplib::Response& res, std::string_view message, int status) {
    res.headers.erase("Content-Length");
    res.headers.erase("X-Content-Type-Options");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.status = status;
    res.set_content(std::string(message) + "\n", "text/plain; charset=utf-8");
}

void sendJSONText(httplib::Response& res, std::string json) {
    json += '\n';
    res.status = 200;
    res.set_content(std::move(json), "application/json; charset=utf-8");
}

result<std::unique_ptr<webServer>> application::start() {
    using answer = result<std::unique_ptr<webServer>>;
    unsigned char random[prefixBytes];
    // The kernel's generator: a few bytes once, not worth a cryptography library's start-up.
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return answer::failure("no random bytes");
    static const char digits[] = "0123456789abcdef";
    std::string prefix = "/";
    for (unsigned char b : random) {
        prefix += digits[b >> 4];
        prefix += digits[b & 0xf];
    }
    if (files == nullptr || std::none_of(files->begin(), files->end(), [](const auto& f) { return f.first.starts_with("ui/"); }))
        return answer::failure("no ui folder");

    // Saves that a killed process left half done.
    removeTemporaryFiles(dataDir, stateTempPrefix);
    removeTemporaryFiles(dataDir, reminderTempPrefix);
    auto server = std::make_unique<loopbackServer>(*this, prefix);
    if (!server->listen()) return answer::failure("no loopback port");
    server->serve();
    return std::unique_ptr<webServer>(std::move(server));
}
