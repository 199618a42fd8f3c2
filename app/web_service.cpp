// The local web service: loopback listener, secret prefix, request guard, router and file responder.
#include <fcntl.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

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

// Set by a handler whose request left bytes unread: the connection cannot carry another request.
thread_local bool closeAfterResponse = false;
// The byte ranges asked for. The library would cut any answer to them, API and error answers
// included, so it sees them again only for a front-end file.
thread_local httplib::Ranges requestedRanges;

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

// Byte ranges of which none overlaps the file cannot be served.
bool rangesUnsatisfiable(const httplib::Ranges& ranges, std::size_t size) {
    if (ranges.empty()) return false;
    for (const auto& [first, last] : ranges) {
        if (first == -1 ? last > 0 : static_cast<std::size_t>(first) < size) return false;
    }
    return true;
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
    if (rangesUnsatisfiable(requestedRanges, file->second.size())) {
        dropCachingHeaders(res);
        res.set_header("Content-Range", "bytes */" + std::to_string(file->second.size()));
        sendError(res, "invalid range: failed to overlap", 416);
        return;
    }
    res.set_header("Accept-Ranges", "bytes");
    // The library serves the ranges: the request it owns gets them back, and the status stays
    // open so that it answers 206.
    const_cast<httplib::Request&>(req.raw).ranges = requestedRanges;
    res.set_content(std::string(file->second), contentTypeFor(name).c_str());
}

class loopbackServer;

// Every connection gets a thread of its own.
class threadPerConnection final : public httplib::TaskQueue {
public:
    explicit threadPerConnection(loopbackServer& owner) : owner_(owner) {}
    void enqueue(std::function<void()> fn) override;
    void shutdown() override {}

private:
    loopbackServer& owner_;
};

class loopbackServer final : public httplib::Server, public webServer {
public:
    loopbackServer(application& app, std::string prefix) : app_(app), prefix_(std::move(prefix)) {
        new_task_queue = [this] { return new threadPerConnection(*this); };
        // No descriptor of the service may reach a helper program.
        set_socket_options([](socket_t sock) {
            ::fcntl(sock, F_SETFD, FD_CLOEXEC);
            int on = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        });
        // Only the Keep-Alive header the library writes reads these; the loop below enforces them.
        set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(idleTimeout).count());
        set_keep_alive_max_count(requestsPerConnection);
        set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (mayHaveBody(req.method)) return HandlerResponse::Unhandled;
            dispatch(req, res, nullptr);
            return HandlerResponse::Handled;
        });
        // The library gives every empty answer a length; a 204 must not carry one.
        set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.status == 204) res.headers.erase("Content-Length");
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
        idle_.wait(lock, [this] { return running_ == 0; });
        if (listener_.joinable()) listener_.join();
    }

    // Binds a port the system picks; the guard expects that exact address.
    bool listen() {
        int port = bind_to_any_port(listenHost);
        if (port <= 0) return false;
        expectedHost_ = std::string(listenHost) + ":" + std::to_string(port);
        expectedOrigin_ = "http://" + expectedHost_;
        base_ = expectedOrigin_ + prefix_ + "/";
        return true;
    }
    void serve() {
        listener_ = std::thread([this] { listen_after_bind(); });
        // stop() is a no-op until the accept loop runs, so a quick close() must wait for it.
        for (int i = 0; i < 5000 && !is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const std::string& baseAddress() const override { return base_; }

    void close() override {
        if (closing_.exchange(true)) return;
        stop();
        std::lock_guard lock(mu_);
        for (auto sock : open_) cutConnection(sock);
    }

    void started() {
        std::lock_guard lock(mu_);
        ++running_;
    }
    void finished() {
        std::lock_guard lock(mu_);
        if (--running_ == 0) idle_.notify_all();
    }

private:
    static bool mayHaveBody(const std::string& method) {
        return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
    }
    static bool announcesBody(const httplib::Request& req) {
        return req.has_header("Transfer-Encoding") || (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    }
    // The answer says so, and the connection ends after it.
    static void closeAfter(const httplib::Request& req) {
        auto& headers = const_cast<httplib::Request&>(req).headers;
        headers.erase("Connection");
        headers.emplace("Connection", "close");
        closeAfterResponse = true;
    }

    bool process_and_close_socket(socket_t sock) override {
        ::fcntl(sock, F_SETFD, FD_CLOEXEC);
        {
            std::lock_guard lock(mu_);
            if (closing_) {
                closeConnection(sock);
                return false;
            }
            open_.insert(sock);
        }
        auto stream = openConnectionStream(sock);
        bool ok = true;
        // The first request's deadlines count from the connection; later ones' from their arrival.
        auto accepted = std::chrono::steady_clock::now();
        for (std::size_t served = 0;
             served < requestsPerConnection && !closing_ && waitForRequest(sock, served == 0 ? readHeaderTimeout : idleTimeout); ++served) {
            auto start = served == 0 ? accepted : std::chrono::steady_clock::now();
            stream->setDeadlines(start + readHeaderTimeout, start + readHeaderTimeout + writeTimeout);
            closeAfterResponse = false;
            bool closed = false;
            ok = process_request(*stream, served + 1 == requestsPerConnection, closed, [&](httplib::Request& req) {
                auto now = std::chrono::steady_clock::now();
                stream->setDeadlines(start + readTimeout, now + writeTimeout);
                // Answers go out uncompressed, and byte ranges apply to front-end files only.
                req.headers.erase("Accept-Encoding");
                requestedRanges = std::move(req.ranges);
                req.ranges.clear();
                // The library reads no body for these methods: what follows is not a request.
                if (!mayHaveBody(req.method) && announcesBody(req)) closeAfter(req);
            });
            if (!ok || closed || closeAfterResponse) break;
        }
        {
            std::lock_guard lock(mu_);
            open_.erase(sock);
        }
        cutConnection(sock);
        closeConnection(sock);
        return ok;
    }

    void dispatch(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        if (req.get_header_value("Host") != expectedHost_ || !req.path.starts_with(prefix_ + "/")) {
            sendError(res, notFound, 404);
            return;
        }
        std::string origin = req.get_header_value("Origin");
        if (!origin.empty() && origin != expectedOrigin_) {
            sendError(res, "Invalid request origin", 403);
            return;
        }
        for (const char* h : {"Cache-Control", "Referrer-Policy", "X-Content-Type-Options", "Content-Security-Policy"}) res.headers.erase(h);
        res.set_header("Cache-Control", "no-store");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Security-Policy", contentSecurityPolicy);

        if (!req.target.starts_with(prefix_)) {
            sendError(res, notFound, 404);
            return;
        }
        httpRequest request(req, req.path.substr(prefix_.size()), reader);
        route(request, res);
        if (reader) {
            int status = res.status;
            if (!request.bodyRead()) request.readBody(unreadBodyAllowance);
            res.status = status;  // the library marks a body cut short as a bad request
            if (!request.bodyComplete()) closeAfter(req);
        }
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
    std::thread listener_;
    std::atomic<bool> closing_{false};
    std::mutex mu_;
    std::condition_variable idle_;
    std::set<socket_t> open_;
    int running_ = 0;
};

void threadPerConnection::enqueue(std::function<void()> fn) {
    owner_.started();
    std::thread([fn = std::move(fn), &owner = owner_] {
        fn();
        owner.finished();
    }).detach();
}

}  // namespace

httpRequest::bodyText httpRequest::readBody(std::size_t limit) const {
    bodyText body;
    if (!body_ || bodyRead_) return body;
    bodyRead_ = true;
    // Without either header an HTTP/1.1 request has no body.
    if (!raw.has_header("Content-Length") && !raw.has_header("Transfer-Encoding")) return body;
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
    if (RAND_bytes(random, sizeof random) != 1) return answer::failure("no random bytes");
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
