// The local web service: loopback listener, secret prefix, request guard, router and file responder.
// Boost.Beast frames each request and writes each answer; the guard decides from the head alone,
// before any body byte is read.
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "connection.h"
#include "files.h"
#include "http.h"
#include "random.h"
#include "routes.h"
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
constexpr std::size_t headLineLimit = 8192;              // each of its lines
constexpr std::size_t bodyChunk = 16 * 1024;             // bodies are read and passed on in pieces of this size
// A Range header is read when it is this short and asks for this many ranges at most.
constexpr std::size_t rangeHeaderLimit = 256;
constexpr std::size_t rangesLimit = 8;
// Connections served at once, each on a thread of its own; more wait in the listener's backlog.
constexpr std::size_t maxConnections = 256;
// While all of them are taken, a connection that has not sent its whole head or body by then makes
// room (the page's own requests take microseconds), and so does one waiting between requests.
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
    std::size_t bodyLimit = 0;  // a body on a route without a limit is refused
};

const route routes[] = {
    {"GET", "/api/books", getBooks},
    {"GET", "/api/chapter", getChapter},
    {"GET", "/api/search", getSearch},
    {"GET", "/api/state", getState},
    {"PUT", "/api/state", putState, stateBodyLimit},
    {"GET", "/api/speech", getSpeech},
    {"POST", "/api/speech", startSpeech, speechBodyLimit},
    {"DELETE", "/api/speech", stopSpeech},
    {"GET", "/api/reminder", getReminder},
    {"PUT", "/api/reminder", setReminder, reminderBodyLimit},
    {"POST", "/api/reminder/test", testReminder},
    {"GET", "/api/product", getProduct},
    {"GET", "/api/translations", getTranslations},
    {"PUT", "/api/translations", putTranslation, translationBodyLimit},
    {"DELETE", "/api/translations", deleteTranslation},
    {"GET", "/api/translations/installed", getInstalledTranslations},
    {"POST", "/api/translations/installed", addInstalledTranslation, moduleRequestBodyLimit},
    {"POST", "/api/open-review-site", openReviewSite},
};

// The methods a request line may name; others are no request to answer.
const std::string_view knownMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};

const std::pair<const char*, const char*> contentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
};


namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;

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

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// The values of the head's header lines named `name` (the name is everything before the first colon).
std::vector<std::string_view> headerLines(std::string_view head, std::string_view name) {
    std::vector<std::string_view> values;
    std::size_t start = head.find('\n') + 1;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start) + 1;
        std::string_view line = head.substr(start, end - start);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && sameName(line.substr(0, colon), name)) values.push_back(trimmed(line.substr(colon + 1)));
        start = end;
    }
    return values;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// Lines that end in CRLF and stay within their limit, header names that are tokens: a line ending
// in a bare line feed, a name with spaces in it or a folded line could be read as another header.
bool plainHeaderLines(std::string_view head) {
    if (head.find('\n') + 1 > headLineLimit) return false;
    std::size_t start = head.find('\n') + 1;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start) + 1;
        std::string_view line = head.substr(start, end - start);
        if (line == "\r\n") return true;
        if (line.size() > headLineLimit || !line.ends_with("\r\n") || !isToken(line.substr(0, line.find(':')))) return false;
        start = end;
    }
    return true;
}

// One Host and one Origin, and a body whose end is certain: a Content-Length of digits only
// (repeated, then with one value), or chunked transfer coding alone. Otherwise what follows the
// head cannot be told apart from the next request, or the guard from what it reads.
bool wellFramed(std::string_view head) {
    if (!plainHeaderLines(head)) return false;
    auto lengths = headerLines(head, "Content-Length");
    auto codings = headerLines(head, "Transfer-Encoding");
    for (const auto& length : lengths)
        if (length.empty() || length.find_first_not_of("0123456789") != std::string_view::npos || length != lengths.front()) return false;
    if (!codings.empty() && (!lengths.empty() || codings.size() > 1 || !sameName(codings.front(), "chunked"))) return false;
    return headerLines(head, "Host").size() <= 1 && headerLines(head, "Origin").size() <= 1;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded (and "+" as a space in a query); a broken escape stays as it is.
std::string decoded(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int high = hexDigit(s[i + 1]);
            int low = hexDigit(s[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += plusIsSpace && s[i] == '+' ? ' ' : s[i];
    }
    return out;
}

// The pieces of s between the separators, without surrounding blanks; empty pieces are left out.
template <typename F>
void eachPiece(std::string_view s, char separator, F&& take) {
    for (std::size_t from = 0; from <= s.size();) {
        std::size_t to = std::min(s.find(separator, from), s.size());
        std::string_view piece = s.substr(from, to - from);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
        if (!piece.empty()) take(piece);
        from = to + 1;
    }
}

// "name=value" pairs joined by "&": of the pieces between "=", the first names the parameter and
// the last is its value.
std::multimap<std::string, std::string> queryParameters(std::string_view query) {
    std::multimap<std::string, std::string> params;
    eachPiece(query, '&', [&](std::string_view pair) {
        std::string_view name, value;
        eachPiece(pair, '=', [&](std::string_view piece) { (name.empty() ? name : value) = piece; });
        if (!name.empty()) params.emplace(decoded(name, true), decoded(value, true));
    });
    return params;
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string contentTypeFor(std::string_view path) {
    for (const auto& [ext, type] : contentTypes)
        if (endsWith(path, ext)) return type;
    return "application/octet-stream";
}

void dropCachingHeaders(httpResponse& res) {
    for (const char* h : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified"}) res.eraseHeader(h);
}

// What one request's head carries for the guard, the body rules and the file responder.
struct exchange {
    std::string host, origin;  // as sent
    std::optional<std::string> range;
    bool coded = false;      // a Content-Encoding
    bool multipart = false;  // a multipart Content-Type
};

exchange exchangeOf(std::string_view head) {
    exchange ex;
    for (auto [name, value] : {std::pair{"Host", &ex.host}, std::pair{"Origin", &ex.origin}}) {
        auto values = headerLines(head, name);
        if (!values.empty()) *value = values.front();
    }
    auto ranges = headerLines(head, "Range");
    if (!ranges.empty()) ex.range = std::string(ranges.front());
    ex.coded = !headerLines(head, "Content-Encoding").empty();
    auto type = headerLines(head, "Content-Type");
    ex.multipart = !type.empty() && type.front().size() >= 10 && sameName(type.front().substr(0, 10), "multipart/");
    return ex;
}

void serveFile(const fileTree& files, const httpRequest& req, const exchange& ex, httpResponse& res, std::optional<byteRange>& part) {
    if (endsWith(req.path, "/index.html")) {
        std::string location = "./";
        auto query = req.target.find('?');
        if (query != std::string::npos) location += req.target.substr(query);
        res.status = 301;
        res.setHeader("Location", location);
        return;
    }
    std::string name = req.path == "/" ? "/index.html" : req.path;
    auto file = files.find("ui" + name);
    if (file == files.end()) {
        dropCachingHeaders(res);
        sendError(res, notFound, 404);
        return;
    }
    byteRange asked{byteRange::kind::whole};
    if (ex.range) asked = chooseRange(*ex.range, file->second.size());
    if (asked.answer == byteRange::kind::invalid) {
        dropCachingHeaders(res);
        sendError(res, "invalid range", 416);
        return;
    }
    if (asked.answer == byteRange::kind::unsatisfiable) {
        dropCachingHeaders(res);
        res.setHeader("Content-Range", "bytes */" + std::to_string(file->second.size()));
        sendError(res, "invalid range: failed to overlap", 416);
        return;
    }
    res.setHeader("Accept-Ranges", "bytes");
    if (asked.answer == byteRange::kind::part) part = asked;
    res.setContent(std::string(file->second), contentTypeFor(name));
}

// The connection as Beast reads and writes it: reads and writes under the connection's deadlines.
class beastStream {
public:
    explicit beastStream(connectionStream& connection) : connection_(connection) {}

    template <typename Buffers>
    std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
        ec = {};
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
            net::mutable_buffer b = *it;
            if (b.size() == 0) continue;
            long n = connection_.read(static_cast<char*>(b.data()), b.size());
            if (n > 0) return static_cast<std::size_t>(n);
            ec = n == 0 ? beast::error_code(net::error::eof) : beast::error_code(net::error::timed_out);
            return 0;
        }
        return 0;
    }
    template <typename Buffers>
    std::size_t read_some(const Buffers& buffers) {
        beast::error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }
    // An answer goes out in as few sends as it can: the serializer hands over the head line by
    // line, and each piece sent alone would be a packet of its own.
    template <typename Buffers>
    std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
        ec = {};
        std::size_t total = beast::buffer_bytes(buffers);
        if (total <= joinedLimit) {
            joined_.resize(total);
            net::buffer_copy(net::buffer(joined_), buffers);
            if (!connection_.write(joined_.data(), total)) ec = net::error::timed_out;
            return ec ? 0 : total;
        }
        std::size_t sent = 0;
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
            net::const_buffer b = *it;
            if (!connection_.write(static_cast<const char*>(b.data()), b.size())) {
                ec = net::error::timed_out;
                return sent;
            }
            sent += b.size();
        }
        return sent;
    }
    template <typename Buffers>
    std::size_t write_some(const Buffers& buffers) {
        beast::error_code ec;
        std::size_t n = write_some(buffers, ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }

private:
    static constexpr std::size_t joinedLimit = 1024 * 1024;
    connectionStream& connection_;
    std::string joined_;
};

using requestParser = http::request_parser<http::buffer_body>;

// How reading a body ended: all of it read, the reader wanted no more, or the framing broke
// (a chunk that is no chunk, the connection's end or its deadline).
enum class bodyEnd { whole, stopped, broken };

// Passes the body on in pieces to `take`, which returns false to stop.
template <typename F>
bodyEnd readBodyPieces(beastStream& stream, beast::flat_buffer& buffer, requestParser& parser, F&& take) {
    char piece[bodyChunk];
    while (!parser.is_done()) {
        auto& body = parser.get().body();
        body.data = piece;
        body.size = sizeof piece;
        beast::error_code ec;
        http::read_some(stream, buffer, parser, ec);
        if (ec == http::error::need_buffer) ec = {};
        if (ec) return bodyEnd::broken;
        std::size_t got = sizeof piece - body.size;
        if (got > 0 && !take(piece, got)) return bodyEnd::stopped;
    }
    return bodyEnd::whole;
}

class loopbackServer final : public webServer {
    // reading a head, reading a body, serving a request, waiting for the next
    enum class phase { head, body, busy, idle };
    struct connectionState {
        phase now;
        std::chrono::steady_clock::time_point since;
    };

public:
    loopbackServer(application& app, std::string prefix) : app_(app), prefix_(std::move(prefix)) {}

    ~loopbackServer() override {
        close();
        std::unique_lock lock(mu_);
        changed_.wait(lock, [this] { return running_ == 0; });
    }

    // Binds a port the system picks; the guard expects that exact address.
    bool listen() {
        int port = 0;
        listener_ = listenOnLoopback(listenBacklog, port);
        if (listener_ == noSocket) return false;
        expectedHost_ = std::string(listenHost) + ":" + std::to_string(port);
        expectedOrigin_ = "http://" + expectedHost_;
        base_ = expectedOrigin_ + prefix_ + "/";
        keepAlive_ = "timeout=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(idleTimeout).count()) +
                     ", max=" + std::to_string(requestsPerConnection);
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
    static bool mayHaveBody(std::string_view method) {
        return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
    }
    static bool announcesBody(const requestParser& parser) {
        return parser.chunked() || parser.content_length().value_or(0) > 0;
    }
    // Connection options are case-insensitive.
    static bool asksToClose(std::string_view value) {
        bool close = false;
        eachPiece(value, ',', [&](std::string_view option) { close = close || sameName(option, "close"); });
        return close;
    }

    void acceptConnections() {
        while (!closing_) {
            {
                // At the bound new connections wait; slow and idle ones make room.
                std::unique_lock lock(mu_);
                while (!closing_ && running_ >= maxConnections) {
                    auto now = std::chrono::steady_clock::now();
                    for (const auto& [sock, state] : open_)
                        if (state.now == phase::idle || ((state.now == phase::head || state.now == phase::body) && now - state.since > crowdedHeaderTimeout))
                            cutConnection(sock);
                    changed_.wait_for(lock, crowdedCheck);
                }
            }
            if (closing_) break;
            bool wait = false;
            socketHandle sock = acceptConnection(listener_, wait);
            if (sock == noSocket) {
                if (closing_) break;
                // Out of descriptors or memory: wait for a connection to end rather than spin.
                if (wait) pause();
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

    void finished(socketHandle sock) {
        std::lock_guard lock(mu_);
        open_.erase(sock);
        cutConnection(sock);
        closeConnection(sock);
        --running_;
        changed_.notify_all();
    }

    void mark(socketHandle sock, phase now) {
        std::lock_guard lock(mu_);
        open_[sock] = {now, std::chrono::steady_clock::now()};
    }

    void serveConnection(socketHandle sock) {
        if (!closing_) serveRequests(sock);
        finished(sock);
    }

    static void refuseMalformed(connectionStream& stream) {
        auto now = std::chrono::steady_clock::now();
        stream.setDeadlines(now, now + writeTimeout);
        stream.write(malformedAnswer, sizeof malformedAnswer - 1);
    }

    void serveRequests(socketHandle sock) {
        auto stream = openConnectionStream(sock);
        beastStream beastSide(*stream);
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
            if (!serveRequest(sock, *stream, beastSide, head.text, start, served + 1 == requestsPerConnection)) return;
        }
    }

    // One request from its head on; false when the connection ends after it.
    bool serveRequest(socketHandle sock, connectionStream& stream, beastStream& beastSide, const std::string& head,
                      std::chrono::steady_clock::time_point start, bool last) {
        requestParser parser;
        parser.eager(false);
        parser.header_limit(static_cast<std::uint32_t>(headLimit));
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // each route counts its own
        beast::error_code ec;
        parser.put(net::buffer(head), ec);
        const auto& message = parser.get();
        std::string_view method(message.method_string().data(), message.method_string().size());
        if (ec || !parser.is_header_done() || (message.version() != 10 && message.version() != 11) ||
            std::find(std::begin(knownMethods), std::end(knownMethods), method) == std::end(knownMethods)) {
            refuseMalformed(stream);
            return false;
        }
        mark(sock, phase::busy);
        stream.setDeadlines(start + readTimeout, std::chrono::steady_clock::now() + writeTimeout);

        exchange ex = exchangeOf(head);
        const bool body = announcesBody(parser);
        auto connection = headerLines(head, "Connection");
        bool close = last || message.version() == 10 || std::any_of(connection.begin(), connection.end(), asksToClose);
        bool closeHeader = close && message.version() == 11;
        bool expectsContinue = false;
        if (auto expect = headerLines(head, "Expect"); !expect.empty())
            expectsContinue = message.version() == 11 && sameName(expect.front(), "100-continue") && body;
        // A body on a method that takes none is not read: what follows is not a request.
        if (!mayHaveBody(method) && body) close = closeHeader = true;

        std::string target(message.target().data(), message.target().size());
        target = target.substr(0, target.find('#'));
        std::size_t queryAt = std::min(target.find('?'), target.size());
        std::string path = decoded(std::string_view(target).substr(0, queryAt), false);

        httpResponse res;
        beast::flat_buffer buffer;  // what Beast read past the head
        auto chosen = decide(method, path, target, ex, body && mayHaveBody(method), res);
        httpRequest::bodyText taken;
        const bool takesBody = chosen.serve && chosen.found && chosen.found->bodyLimit > 0 && body;
        if (takesBody) {
            if (expectsContinue) {
                static constexpr std::string_view asked = "HTTP/1.1 100 Continue\r\n\r\n";
                if (!stream.write(asked.data(), asked.size())) return false;
            }
            mark(sock, phase::body);
            auto end = takeBody(beastSide, buffer, parser, chosen.found->bodyLimit, taken);
            // A body that broke off is no request to act on.
            if (end == bodyEnd::broken) {
                refuseMalformed(stream);
                return false;
            }
            mark(sock, phase::busy);
            if (end == bodyEnd::stopped) close = closeHeader = true;  // the rest is left unread
        }

        std::optional<byteRange> part;
        if (chosen.serve) {
            httpRequest request(std::string(method), target, chosen.path, queryParameters(std::string_view(target).substr(std::min(queryAt + 1, target.size()))),
                                std::move(taken));
            if (chosen.found) chosen.found->handle(app_, request, res);
            else serveFile(*app_.files, request, ex, res, part);
        }

        // The answer does not depend on a body left unread: a client waiting to be asked for it
        // has its answer without being asked; otherwise a small body is read past so the
        // connection can go on.
        if (body && !takesBody && !close) {
            mark(sock, phase::body);
            if (expectsContinue || !readPast(beastSide, buffer, parser)) close = closeHeader = true;
            mark(sock, phase::busy);
        }
        if (!writeAnswer(beastSide, res, method == "HEAD", part, closeHeader)) return false;
        if (close) return false;
        // Bytes read past this request start the next one.
        if (buffer.size() > 0) stream.giveBack(std::string(static_cast<const char*>(buffer.data().data()), buffer.size()));
        return true;
    }

    // What a request's head leads to, decided before any body byte is read.
    struct decision {
        bool serve = false;            // the guard let it through and nothing refused it
        const route* found = nullptr;  // its API route; none for a front-end file
        std::string path;              // without the prefix
    };

    // The guard, the router and the body rules; a refusal is written into res.
    decision decide(std::string_view method, const std::string& path, const std::string& target, const exchange& ex, bool withBody, httpResponse& res) {
        decision chosen;
        if (!guard(path, target, ex, res)) return chosen;
        chosen.path = path.substr(prefix_.size());
        std::string wanted = method == "HEAD" ? "GET" : std::string(method);
        std::set<std::string> allowed = {"GET", "HEAD"};
        for (const auto& r : routes) {
            if (chosen.path != r.path) continue;
            if (wanted == r.method) {
                chosen.found = &r;
                break;
            }
            allowed.insert(r.method);
        }
        if (!chosen.found && wanted != "GET") {
            std::string allow;
            for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
            res.setHeader("Allow", allow);
            sendError(res, "Method Not Allowed", 405);
            return chosen;
        }
        // Bodies are taken as plain bytes only, and only by a route that reads one.
        if (ex.coded || (withBody && ex.multipart)) {
            sendError(res, "Unsupported Media Type", 415);
            return chosen;
        }
        if (withBody && (!chosen.found || chosen.found->bodyLimit == 0)) {
            sendError(res, "Request body too large", 413);
            return chosen;
        }
        chosen.serve = true;
        return chosen;
    }

    // The body up to the limit; `stopped` when it goes on past it.
    static bodyEnd takeBody(beastStream& stream, beast::flat_buffer& buffer, requestParser& parser, std::size_t limit, httpRequest::bodyText& body) {
        auto end = readBodyPieces(stream, buffer, parser, [&](const char* data, std::size_t n) {
            std::size_t room = limit - body.text.size();
            body.text.append(data, std::min(n, room));
            return n <= room;
        });
        body.complete = end == bodyEnd::whole;
        return end;
    }

    // Reads a body nobody takes to its end, when it is small; false when the connection cannot go on.
    static bool readPast(beastStream& stream, beast::flat_buffer& buffer, requestParser& parser) {
        if (parser.content_length().value_or(0) > unreadBodyAllowance) return false;
        std::size_t seen = 0;
        return readBodyPieces(stream, buffer, parser, [&](const char*, std::size_t n) { return (seen += n) <= unreadBodyAllowance; }) == bodyEnd::whole;
    }

    bool writeAnswer(beastStream& stream, httpResponse& res, bool headOnly, const std::optional<byteRange>& part, bool close) {
        std::string body = std::move(res.body);
        if (part) {
            std::size_t size = body.size();
            body = body.substr(part->first, part->last - part->first + 1);
            res.status = 206;
            res.setHeader("Content-Range", "bytes " + std::to_string(part->first) + "-" + std::to_string(part->last) + "/" + std::to_string(size));
        }
        res.eraseHeader("Connection");
        res.eraseHeader("Keep-Alive");
        if (close) res.headers.emplace("Connection", "close");
        else res.headers.emplace("Keep-Alive", keepAlive_);
        // A 204 carries no length.
        res.eraseHeader("Content-Length");
        if (res.status != 204) res.headers.emplace("Content-Length", std::to_string(body.size()));
        http::response<http::string_body> answer;
        answer.version(11);
        answer.result(static_cast<unsigned>(res.status));
        for (const auto& [name, value] : res.headers) answer.insert(name, value);
        if (!headOnly) answer.body() = std::move(body);
        beast::error_code ec;
        http::write(stream, answer, ec);
        return !ec;
    }

    bool guard(const std::string& path, const std::string& target, const exchange& ex, httpResponse& res) {
        if (ex.host != expectedHost_ || !path.starts_with(prefix_ + "/")) {
            sendError(res, notFound, 404);
            return false;
        }
        if (!ex.origin.empty() && ex.origin != expectedOrigin_) {
            sendError(res, "Invalid request origin", 403);
            return false;
        }
        res.setHeader("Cache-Control", "no-store");
        res.setHeader("Referrer-Policy", "no-referrer");
        res.setHeader("X-Content-Type-Options", "nosniff");
        res.setHeader("Content-Security-Policy", contentSecurityPolicy);

        if (!target.starts_with(prefix_)) {
            sendError(res, notFound, 404);
            return false;
        }
        return true;
    }

    application& app_;
    std::string expectedHost_;
    std::string prefix_;
    std::string expectedOrigin_;
    std::string base_;
    std::string keepAlive_;
    socketHandle listener_ = noSocket;
    std::thread accepting_;
    std::atomic<bool> closing_{false};
    std::mutex mu_;
    std::condition_variable changed_;    // a connection ended, or closing began
    std::map<socketHandle, connectionState> open_;
    std::size_t running_ = 0;            // connection threads, and connections about to get one
};

// Digits of a range bound, within 64 bits; false for anything else.
bool rangeBound(std::string_view digits, std::optional<std::uint64_t>& bound) {
    if (digits.empty()) return true;
    if (digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    bound = std::stoull(std::string(digits));
    return true;
}

}  // namespace

bool headerNameLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

// "bytes=" and up to a few comma-separated ranges "a-b", "a-" or "-n". Of those, the ones that
// overlap the file count, each ended at its last byte at the latest.
byteRange chooseRange(std::string_view header, std::size_t size) {
    const byteRange invalid{byteRange::kind::invalid};
    if (header.size() > rangeHeaderLimit || !header.starts_with("bytes=")) return invalid;
    std::string_view list = header.substr(6);
    std::vector<byteRange> kept;
    std::size_t asked = 0;
    for (std::size_t from = 0;;) {
        std::size_t comma = std::min(list.find(',', from), list.size());
        std::string_view spec = list.substr(from, comma - from);
        if (from > 0)
            while (!spec.empty() && (spec.front() == ' ' || spec.front() == '\t')) spec.remove_prefix(1);
        std::size_t dash = spec.find('-');
        if (dash == std::string_view::npos || ++asked > rangesLimit) return invalid;
        std::optional<std::uint64_t> first, last;
        if (!rangeBound(spec.substr(0, dash), first) || !rangeBound(spec.substr(dash + 1), last)) return invalid;
        if (first && last && *first > *last) return invalid;
        if (!first && last && *last > 0 && size > 0) {
            kept.push_back({byteRange::kind::part, size - std::min<std::uint64_t>(*last, size), size - 1});
        } else if (first && *first < size) {
            kept.push_back({byteRange::kind::part, *first, last ? std::min<std::uint64_t>(*last, size - 1) : size - 1});
        }
        if (comma == list.size()) break;
        from = comma + 1;
    }
    if (kept.empty()) return {byteRange::kind::unsatisfiable};
    if (kept.size() > 1) return {byteRange::kind::whole};
    return kept.front();
}

std::string httpRequest::query(const char* name) const {
    auto found = params_.find(name);
    return found == params_.end() ? std::string() : found->second;
}

httpRequest::bodyText httpRequest::readBody(std::size_t limit) const {
    if (body_.text.size() <= limit) return body_;
    return {body_.text.substr(0, limit), false};
}

void httpResponse::setHeader(std::string name, std::string value) {
    headers.erase(name);
    headers.emplace(std::move(name), std::move(value));
}

void httpResponse::eraseHeader(std::string_view name) {
    auto [from, to] = headers.equal_range(name);
    headers.erase(from, to);
}

void httpResponse::setContent(std::string content, std::string type) {
    body = std::move(content);
    setHeader("Content-Type", std::move(type));
}

void sendError(httpResponse& res, std::string_view message, int status) {
    res.eraseHeader("Content-Length");
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.status = status;
    res.setContent(std::string(message) + "\n", "text/plain; charset=utf-8");
}

void sendJSONText(httpResponse& res, std::string json) {
    json += '\n';
    res.status = 200;
    res.setContent(std::move(json), "application/json; charset=utf-8");
}

result<std::unique_ptr<webServer>> application::start() {
    using answer = result<std::unique_ptr<webServer>>;
    unsigned char random[prefixBytes];
    if (!randomBytes(random, sizeof random)) return answer::failure("no random bytes");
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
