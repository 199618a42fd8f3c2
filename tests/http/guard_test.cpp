// The request guard, router and file responder, seen from a client on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host.h"
#include "reviews.h"

namespace {

// Runs the service inside the test process and checks it from outside, over real loopback sockets.
// Ordinary cases go through the fixture's helpers or testHttp::Client. Cases about broken framing,
// unread bodies, deadlines and closing write raw bytes instead, mostly through connectRaw and the
// loops built on it, because the client builds well-formed requests. Those tests count the answers
// in a reply: one too many means that body bytes were taken for a request. Some tests read the
// process's own memory, threads or descriptors from /proc, and others depend on time limits, so a
// heavily loaded machine can affect them.
const char* securityHeaders[] = {"Cache-Control", "Referrer-Policy", "X-Content-Type-Options", "Content-Security-Policy"};

TEST_F(hostTest, BaseAddressIsLoopbackWithAFreshPrefix) {
    EXPECT_TRUE(server->baseAddress().starts_with("http://127.0.0.1:"));
    // One slash and 48 lowercase hexadecimal digits; the prefix has no slash at its end.
    ASSERT_EQ(prefix.size(), 49u);
    EXPECT_EQ(prefix.find_first_not_of("0123456789abcdef", 1), std::string::npos);

    // Another start draws another prefix: compared without the port, which differs anyway.
    auto second = app->start();
    ASSERT_TRUE(second);
    const std::string& again = second.value()->baseAddress();
    EXPECT_NE(again.substr(again.find('/', 7)), prefix + "/");
}

TEST_F(hostTest, GuardRefusesWhatIsNotAddressedToThisListener) {
    std::string upper = prefix;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    std::string other = "/" + std::string(48, '0');
    // Each row changes one thing about an otherwise good request, so a failure points to the check
    // that let it through.
    struct row {
        const char* what;
        std::string path;
        testHttp::Headers headers;
        int status;
        const char* body;
    };
    // A wrong host or prefix gives 404, the same text as a missing page, and a wrong origin gives
    // 403. The host rows replace the client's default Host rather than adding a second one.
    const row cases[] = {
        {"localhost by name", prefix + "/", {{"Host", "localhost:" + std::to_string(port)}}, 404, "404 page not found\n"},
        {"another port", prefix + "/", {{"Host", "127.0.0.1:1"}}, 404, "404 page not found\n"},
        {"prefix without its slash", prefix, {}, 404, "404 page not found\n"},
        {"another prefix", other + "/", {}, 404, "404 page not found\n"},
        {"prefix in capitals", upper + "/", {}, 404, "404 page not found\n"},
        {"no prefix", "/api/books", {}, 404, "404 page not found\n"},
        {"origin null", prefix + "/api/books", {{"Origin", "null"}}, 403, "Invalid request origin\n"},
        {"origin on another port", prefix + "/api/books", {{"Origin", "http://127.0.0.1:1"}}, 403, "Invalid request origin\n"},
    };
    for (const auto& c : cases) {
        auto res = client().Get(c.path, c.headers);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        EXPECT_EQ(res->body, c.body) << c.what;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8") << c.what;
        // A refusal by the guard carries none of these headers. Later tests use that to tell
        // whether an answer came from behind the guard.
        for (const char* h : {"Cache-Control", "Referrer-Policy", "Content-Security-Policy"}) EXPECT_FALSE(res->has_header(h)) << c.what << " " << h;
    }
}

TEST_F(hostTest, GuardLetsTheWindowsOwnRequestsThrough) {
    // Three forms are accepted: no Origin at all, an empty one, and the service's own address as a
    // complete origin.
    const testHttp::Headers cases[] = {{}, {{"Origin", ""}}, {{"Origin", "http://" + host}}};
    for (const auto& headers : cases) {
        auto res = get("/api/books", headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // Unlike the refusals above, an answer from behind the guard carries the whole set.
        for (const char* h : securityHeaders) EXPECT_TRUE(res->has_header(h)) << h;
        EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
        EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
                  "default-src 'self'; object-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    }
}

TEST_F(hostTest, ForeignOriginWritesNothing) {
    auto res = put("/api/state", R"({"a":1})", {{"Origin", "null"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    // Must be checked before the second put, which may create the file. That put sends the same
    // body with the service's own origin, so its 204 shows that the origin alone caused the
    // refusal.
    EXPECT_FALSE(std::filesystem::exists(dataDir / "reading.json"));
    res = put("/api/state", R"({"a":1})", {{"Origin", "http://" + host}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 204);
}

TEST_F(hostTest, BooksListsTheCatalogue) {
    auto res = get("/api/books");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(res->body.starts_with(R"([{"id":"GEN","name":"Genesis","chapters":50,"testament":"old"},)"));
    // The closing newline is part of the answer, so it also counts in Content-Length.
    EXPECT_TRUE(res->body.ends_with("{\"id\":\"REV\",\"name\":\"Revelation\",\"chapters\":22,\"testament\":\"new\"}]\n"));

    auto head = client().Head(prefix + "/api/books");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(head->body.empty());
    // HEAD answers with the headers of GET: only files take byte ranges.
    for (const char* path : {"/api/books", "/missing.js", "/app.js"}) {
        // Compares a JSON route, a missing file and a real file. The HEAD answer has to announce
        // the length of the body that GET would send, although it sends none.
        auto get = client().Get(prefix + path);
        auto head = client().Head(prefix + path);
        ASSERT_TRUE(get && head) << path;
        EXPECT_EQ(head->status, get->status) << path;
        EXPECT_EQ(head->has_header("Accept-Ranges"), get->has_header("Accept-Ranges")) << path;
        EXPECT_EQ(head->get_header_value("Content-Length"), get->get_header_value("Content-Length")) << path;
    }
}

TEST_F(hostTest, ProductNamesTheAddressTheReviewLauncherOpens) {
    auto res = get("/api/product");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"address\":\"https://www.orvane.com/apps/lectorna/\"}\n");
    // Ties the address the page shows to the one the launcher opens: they may differ only by the
    // fragment.
    EXPECT_EQ(reviewsPageAddress(), std::string(productPageAddress) + "#reviews");
}

TEST_F(hostTest, OtherMethodsAreAnsweredWithWhatThePathAllows) {
    // The paths mix API routes, the page and a file, since each has its own list of allowed
    // methods. Only the state route takes PUT here.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"POST", "/api/books", "GET, HEAD"},
        {"DELETE", "/api/state", "GET, HEAD, PUT"},
        {"POST", "/api/state", "GET, HEAD, PUT"},
        {"PATCH", "/", "GET, HEAD"},
        {"OPTIONS", "/api/chapter", "GET, HEAD"},
        {"PUT", "/app.js", "GET, HEAD"},
    };
    for (const auto& [method, path, allow] : cases) {
        // Built by hand because the client has no method of its own for PATCH or OPTIONS.
        testHttp::Request req;
        req.method = method;
        req.path = prefix + path;
        auto res = client().send(req);
        ASSERT_TRUE(res) << method << " " << path;
        EXPECT_EQ(res->status, 405) << method << " " << path;
        EXPECT_EQ(res->body, "Method Not Allowed\n");
        EXPECT_EQ(res->get_header_value("Allow"), allow) << method << " " << path;
        // A 405 is given behind the guard, so it carries the security headers, unlike the guard's
        // own 404.
        for (const char* h : securityHeaders) EXPECT_TRUE(res->has_header(h)) << h;
    }
}

TEST_F(hostTest, FrontEndFilesAreServedFromTheEmbeddedTree) {
    const std::pair<const char*, const char*> types[] = {
        {"/", "text/html; charset=utf-8"},
        {"/styles.css", "text/css; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/bible.svg", "image/svg+xml"},
    };
    for (const auto& [path, type] : types) {
        auto res = get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_EQ(res->get_header_value("Content-Type"), type) << path;
        EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes") << path;
        // Neither a modification time nor a content coding is sent with an embedded file.
        EXPECT_FALSE(res->has_header("Last-Modified")) << path;
        EXPECT_FALSE(res->has_header("Content-Encoding")) << path;
        EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << path;
    }
    // The root path is answered with the index file; asking for that file by name redirects
    // instead, as the next test shows.
    EXPECT_EQ(get("/")->body, std::string(embeddedTree().at("ui/index.html")));
}

TEST_F(hostTest, FrontEndFileResponderEdges) {
    auto index = get("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 301);
    // The target is relative, so the browser stays below the random prefix.
    EXPECT_EQ(index->get_header_value("Location"), "./");

    // Includes paths that exist only inside the embedded tree: its "ui/" folder is not part of a
    // public path, and the scripture data is not served as files.
    for (const char* path : {"/missing.js", "/api/other", "/api/reminder/test", "/scripture/books.json", "/ui/app.js"}) {
        auto res = get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body, "404 page not found\n") << path;
        EXPECT_FALSE(res->has_header("Cache-Control")) << path;
        // A missing file is reported behind the guard, so three of the four headers are there, but
        // the answer does not get the no-store of a served file.
        for (const char* h : {"Referrer-Policy", "X-Content-Type-Options", "Content-Security-Policy"}) EXPECT_TRUE(res->has_header(h)) << path << " " << h;
    }

    std::string whole(embeddedTree().at("ui/app.js"));
    // Both ends of a byte range are inclusive, so 0-9 is ten bytes.
    auto part = get("/app.js", {{"Range", "bytes=0-9"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, whole.substr(0, 10));
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 0-9/" + std::to_string(whole.size()));

    auto api = get("/api/books", {{"Range", "bytes=0-9"}});
    ASSERT_TRUE(api);
    EXPECT_EQ(api->status, 200) << "byte ranges are for files only";
    // More than the ten bytes asked for shows that the API sent its whole body.
    EXPECT_GT(api->body.size(), 1000u);
    auto missing = get("/missing.js", {{"Range", "bytes=0-2"}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->body, "404 page not found\n");

    // With no byte left to send the answer is 416, and like the 404 it has no Cache-Control.
    auto beyond = get("/app.js", {{"Range", "bytes=" + std::to_string(whole.size() + 10) + "-"}});
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->status, 416);
    EXPECT_FALSE(beyond->has_header("Cache-Control"));

    // A range that runs past the end ends at the last byte; one that starts past it is left out.
    const std::string size = std::to_string(whole.size());
    // With a file of 1000 bytes the first row asks for 996-2000 and gets 4 bytes from 996,
    // reported as "bytes 996-999/1000". The third row starts exactly at 1000, one past the last
    // byte, so that range is dropped like the one further out.
    const std::tuple<std::string, std::size_t, std::size_t> served[] = {
        {std::to_string(whole.size() - 4) + "-" + std::to_string(whole.size() + 1000), whole.size() - 4, 4},
        {"0-9," + std::to_string(whole.size() + 10) + "-", 0, 10},
        {"0-9," + std::to_string(whole.size()) + "-" + std::to_string(whole.size() + 5), 0, 10},
    };
    for (const auto& [range, from, length] : served) {
        auto res = get("/app.js", {{"Range", "bytes=" + range}});
        ASSERT_TRUE(res) << range;
        EXPECT_EQ(res->status, 206) << range;
        // Comparing the whole body also shows that a single remaining range is sent plainly,
        // without multipart separators around it.
        EXPECT_EQ(res->body, whole.substr(from, length)) << range;
        EXPECT_EQ(res->get_header_value("Content-Range"), "bytes " + std::to_string(from) + "-" + std::to_string(from + length - 1) + "/" + size) << range;
        EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << range;
    }
}

// A raw connection, to see what the server does to it.
int connectRaw(int port) {
    // The caller owns the returned socket and has to close it. Close-on-exec keeps it out of the
    // child process that a later test starts to look for inherited sockets.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT rather than ASSERT: the fatal form can only be used in functions returning void.
    EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // After five silent seconds recv returns -1 instead of blocking forever. Callers that need
    // another limit set it again on the same socket.
    timeval limit{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return s;
}

// Everything the server sends on a fresh connection given `bytes`, until it closes.
std::string converse(int port, const std::string& bytes) {
    int s = connectRaw(port);
    EXPECT_EQ(::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    std::string reply;
    char buf[8192];
    ssize_t n;
    while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
    // Zero means the server closed in an orderly way; -1 means the receive limit passed or the
    // connection was reset.
    EXPECT_EQ(n, 0) << "the server ends the connection";
    ::close(s);
    return reply;
}

// Applied to "HTTP/1.1 " this counts answers, as each status line starts with that text. It works
// only when no body in the reply contains it.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A body the server does not read to its end must not be taken for the next request.
TEST_F(hostTest, ABodyLeftUnreadEndsTheConnection) {
    // The announced length is a parameter of its own, and each row appends a body of exactly that
    // size.
    auto head = [&](const std::string& method, const std::string& path, std::size_t length) {
        return method + " " + prefix + path + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    // Sent in the same write as the first request. It asks for the connection to be closed, so
    // converse also ends when this request is served.
    const std::string next = "GET " + prefix + "/api/books HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    // The last column tells whether the next request is still answered. 1,000 unread bytes are
    // read past and the connection goes on; 100,000 are not, and the connection ends after the
    // 405.
    const std::tuple<const char*, std::string, const char*, bool> cases[] = {
        {"a body on a GET", head("GET", "/api/chapter?book=OBA&chapter=1&translation=kjv", 5) + "hello", "HTTP/1.1 200 ", false},
        {"a small unread body", head("POST", "/api/books", 1000) + std::string(1000, 'x'), "HTTP/1.1 405 ", true},
        {"a large unread body", head("POST", "/api/books", 100000) + std::string(100000, 'x'), "HTTP/1.1 405 ", false},
    };
    for (const auto& [name, first, status, carriesOn] : cases) {
        std::string reply = converse(port, first + next);
        EXPECT_TRUE(reply.starts_with(status)) << name << ": " << reply.substr(0, 40);
        EXPECT_EQ(count(reply, "HTTP/1.1 "), carriesOn ? 2u : 1u) << name;
        // One in every case: from the first answer when the connection ends there, otherwise from
        // the second, which was asked to close.
        EXPECT_EQ(count(reply, "Connection: close\r\n"), 1u) << name;
        // Had the five bytes of "hello" been left in the stream, the next request would begin
        // "helloGET", which is no method, and would draw a 400.
        EXPECT_EQ(reply.find(" 400 "), std::string::npos) << name;
    }
}

// Everything the server sends after `bytes` until it closes the connection or falls silent for a second.
std::string exchange(int port, const std::string& bytes, bool& closed) {
    int s = connectRaw(port);
    // Replaces the five seconds of connectRaw, because rows where the connection stays open wait
    // for this limit each time.
    timeval limit{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[8192];
    ssize_t n;
    while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
    // False after a silence or a reset. This is how callers check that the server deliberately
    // kept a connection open.
    closed = n == 0;
    ::close(s);
    return reply;
}

// Compared byte for byte, header order included. The length of 12 is "Bad Request" plus its
// newline. It has no Content-Security-Policy, which sets it apart from a 400 given by a route.
const std::string badRequest =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 12\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "X-Content-Type-Options: nosniff\r\n\r\nBad Request\n";

// The guard decides every answer, and a body is never read as a request: a malformed request
// gets one fixed 400 and the connection ends; a malformed Range reaches the guard and the router.
TEST_F(hostTest, EveryAnswerComesFromTheGuardAndNoBodyIsReadAsARequest) {
    // The headers argument consists of complete lines, each with its own line ending, so a row can
    // also leave one malformed. A length is added only when there is a body.
    auto request = [&](const std::string& method, const std::string& path, const std::string& headers, const std::string& body = "") {
        return method + " " + prefix + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
               (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" + body;
    };
    // A complete, valid request. Placed where a body belongs, it would bring a second answer if
    // the server lost track of where that body ends.
    const std::string smuggled = "GET " + prefix + "/api/books HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    struct row {
        const char* what;
        std::string bytes;
        std::string answer;   // the whole reply, or its start when `whole` is false
        bool whole;
        bool guarded;         // carries the security headers
        bool ends = true;     // the server ends the connection after it
    };
    // Rows that expect badRequest leave the end of the body in doubt or have no valid head. With
    // lengths 2 and 40, for example, the next request could start after "{}" or 38 bytes later, so
    // the only sound answer is to refuse and end the connection. The PUT with a malformed range is
    // different: its framing is clear, so its 400 comes from the route, with security headers, and
    // the connection stays open.
    const row cases[] = {
        {"malformed range on a file", request("GET", "/app.js", "Range: bytes=abc\r\nConnection: close\r\n"), "HTTP/1.1 416 ", false, true},
        {"range in another unit", request("GET", "/app.js", "range: items=0-1\r\nConnection: close\r\n"), "HTTP/1.1 416 ", false, true},
        {"malformed range on the API", request("GET", "/api/books", "Range: bytes=x-\r\nConnection: close\r\n"), "HTTP/1.1 200 ", false, true},
        {"malformed range, wrong host", "GET " + prefix + "/app.js HTTP/1.1\r\nHost: localhost\r\nRange: bytes=abc\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 404 ", false, false},
        {"PUT with a malformed range and a request as its body", request("PUT", "/api/state", "Range: bytes=abc\r\n", smuggled),
         "HTTP/1.1 400 ", false, true, false},
        {"second Host header", request("GET", "/api/books", "Host: " + host + "\r\n"), badRequest, true, false},
        {"length that is no number", request("PUT", "/api/state", "Content-Length: 5x\r\n") + "{}   " + smuggled, badRequest, true, false},
        {"two lengths", request("PUT", "/api/state", "Content-Length: 2\r\nContent-Length: 40\r\n") + "{}" + smuggled, badRequest, true, false},
        {"length and chunks", request("PUT", "/api/state", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n") + "{}" + smuggled, badRequest, true, false},
        {"a coding the library does not decode", request("PUT", "/api/state", "Transfer-Encoding: gzip\r\n") + "{}" + smuggled, badRequest, true, false},
        {"no request line", "\r\n\r\n", badRequest, true, false},
        {"unknown method", request("BREW", "/api/books", ""), badRequest, true, false},
        {"not HTTP", "hello there\r\n\r\n", badRequest, true, false},
        {"header line beyond the library's limit", request("GET", "/api/books", "X-Long: " + std::string(9000, 'x') + "\r\n"), badRequest, true, false},
        {"head beyond the limit", request("GET", "/api/books", std::string(3000, 'X') + ": 1\r\n" + std::string(70000, 'y') + ": 2\r\n"), badRequest, true, false},
        // Header lines the library skips or names otherwise: their length would go unseen.
        {"length line ending in a bare line feed", request("PUT", "/api/state", "Content-Length: " + std::to_string(smuggled.size()) + "\n") + smuggled,
         badRequest, true, false},
        {"chunked line ending in a bare line feed", request("PUT", "/api/state", "Transfer-Encoding: chunked\n") + "2\r\n{}\r\n0\r\n\r\n" + smuggled,
         badRequest, true, false},
        {"space before the colon", request("PUT", "/api/state", "Content-Length : " + std::to_string(smuggled.size()) + "\r\n") + smuggled, badRequest, true, false},
        {"folded line", request("PUT", "/api/state", "X-A: 1\r\n Content-Length: " + std::to_string(smuggled.size()) + "\r\n") + smuggled, badRequest, true, false},
        {"line without a colon", request("GET", "/api/books", "Content-Length 5\r\n") + "{}   ", badRequest, true, false},
        // A refused request's body is read past too, not served.
        {"foreign origin with a request as its body", request("PUT", "/api/state", "Origin: null\r\n", smuggled), "HTTP/1.1 403 ", false, false, false},
        {"no prefix with a request as its body", "PUT /api/state HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
         "HTTP/1.1 404 ", false, false, false},
        // Host and Origin are compared as sent, not percent-decoded.
        {"host with an escaped colon", "GET " + prefix + "/api/books HTTP/1.1\r\nHost: 127.0.0.1%3A" + std::to_string(port) + "\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 404 ", false, false},
        {"origin with an escaped colon", request("GET", "/api/books", "Origin: http%3A//" + host + "\r\nConnection: close\r\n"), "HTTP/1.1 403 ", false, false},
        {"origin with an escaped NUL", request("GET", "/api/books", "Origin: http://" + host + "%00\r\nConnection: close\r\n"), "HTTP/1.1 403 ", false, false},
        // Connection options are case-insensitive.
        {"close in capitals", request("GET", "/api/books", "Connection: Close\r\n"), "HTTP/1.1 200 ", false, true},
        {"close among other options", request("GET", "/api/books", "Connection: keep-alive, close\r\n"), "HTTP/1.1 200 ", false, true},
    };
    for (const auto& c : cases) {
        bool closed = false;
        std::string reply = exchange(port, c.bytes, closed);
        if (c.whole) EXPECT_EQ(reply, c.answer) << c.what;
        else EXPECT_TRUE(reply.starts_with(c.answer)) << c.what << ": " << reply.substr(0, 60);
        EXPECT_EQ(count(reply, "HTTP/1.1 "), 1u) << c.what << ": one answer, nothing more";
        // The presence of this one header tells whether the request got past the guard.
        EXPECT_EQ(reply.find("Content-Security-Policy") != std::string::npos, c.guarded) << c.what;
        EXPECT_EQ(closed, c.ends) << c.what << ": whether the connection ends";
    }
    // Several rows send a PUT to the state, some with "{}" in front; none of them may have been
    // saved.
    EXPECT_FALSE(std::filesystem::exists(dataDir / "reading.json"));
}

// Requests an attacker sends on a raw socket: each is refused or framed, a body is never read as a
// request (a small refused one is read past by its length), and nothing is stored.
TEST_F(hostTest, AttackRequestsAreRefusedOrFramed) {
    // Asks for the state rather than the books, so that an answer to it can be told apart from the
    // answer to the request that follows.
    const std::string smuggled = "GET " + prefix + "/api/state HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    // Follows some rows directly. Where the first request was framed correctly, this one is
    // answered with the book list and closes the connection.
    const std::string next = "GET " + prefix + "/api/books HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    // Unlike the builder in the test above, this takes the full path and all headers, Host
    // included, so a row can name a foreign host.
    auto withBody = [&](const std::string& method, const std::string& path, const std::string& headers, const std::string& body) {
        return method + " " + path + " HTTP/1.1\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // The embedded request sits behind 5,000 bytes of form data, so it is met only by a server
    // that stops reading partway through the body.
    const std::string multipart = "--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + std::string(5000, 'a') + smuggled + "\r\n--x--\r\n";
    const std::string formHeaders = "Content-Type: multipart/form-data; boundary=x\r\n";
    const std::string local = "Host: " + host + "\r\n";
    // Chunk sizes are written in hexadecimal without a prefix: 100 bytes are announced as 64.
    auto hex = [](std::size_t n) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%zx", n);
        return std::string(digits);
    };
    struct row {
        const char* what;
        std::string bytes;
        const char* answer;  // the start of the first answer
        std::size_t answers;
        bool ends;
    };
    // The 1,501 ranges make a value of 6,009 characters, short enough for a header line, so the
    // request is framed and gets 416 before the next one is answered. The 17 KB line is refused as
    // a whole and ends the connection. In the unfinished chunked body the letter G stands where a
    // chunk size is expected, which makes the request malformed.
    const row cases[] = {
        {"multipart POST, foreign host", withBody("POST", prefix + "/api/state", "Host: evil.example\r\n" + formHeaders, multipart), "HTTP/1.1 404 ", 1, false},
        {"multipart PUT, foreign origin", withBody("PUT", prefix + "/api/state", local + "Origin: http://evil.example\r\n" + formHeaders, multipart), "HTTP/1.1 403 ", 1, false},
        {"multipart PUT to the state", withBody("PUT", prefix + "/api/state", local + formHeaders, multipart), "HTTP/1.1 415 ", 1, false},
        {"gzip coded state", withBody("PUT", prefix + "/api/state", local + "Content-Encoding: gzip\r\n", std::string("\x1f\x8b\x08\x00", 4) + std::string(100, 'x')),
         "HTTP/1.1 415 ", 1, false},
        // A header line that long is no request; a shorter one is still too long for a range.
        {"range of 17 KB", "GET " + prefix + "/app.js HTTP/1.1\r\n" + local + "Range: bytes=" + std::string(17 * 1024, '1') + "-\r\n\r\n" + next, badRequest.c_str(), 1, true},
        {"many ranges", "GET " + prefix + "/app.js HTTP/1.1\r\n" + local + "Range: bytes=0-1" + [] { std::string r; for (int i = 0; i < 1500; ++i) r += ",0-1"; return r; }() + "\r\n\r\n" + next,
         "HTTP/1.1 416 ", 2, true},
        {"a long number", "GET " + prefix + "/app.js HTTP/1.1\r\n" + local + "Range: bytes=" + std::string(4000, '9') + "-\r\n\r\n" + next, "HTTP/1.1 416 ", 2, true},
        {"chunked state without its last chunk", "PUT " + prefix + "/api/state HTTP/1.1\r\n" + local + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n" + smuggled, badRequest.c_str(), 1, true},
        {"chunked stop of read-aloud", "DELETE " + prefix + "/api/speech HTTP/1.1\r\n" + local + "Transfer-Encoding: chunked\r\n\r\n" + hex(smuggled.size()) + "\r\n" + smuggled + "\r\n0\r\n\r\n" + next,
         "HTTP/1.1 413 ", 2, true},
        {"local origin, then a foreign one", "GET " + prefix + "/api/state HTTP/1.1\r\n" + local + "Origin: http://" + host + "\r\nOrigin: http://evil.example\r\n\r\n", badRequest.c_str(), 1, true},
        {"local origin, then null", withBody("PUT", prefix + "/api/state", local + "Origin: http://" + host + "\r\nOrigin: null\r\n", R"({"a":1})"), badRequest.c_str(), 1, true},
    };
    for (const auto& c : cases) {
        bool closed = false;
        std::string reply = exchange(port, c.bytes, closed);
        EXPECT_TRUE(reply.starts_with(c.answer)) << c.what << ": " << reply.substr(0, 60);
        EXPECT_EQ(count(reply, "HTTP/1.1 "), c.answers) << c.what << ": " << reply.substr(0, 300);
        // The start of an answer with a body of 3 bytes, the size of "{}" and a newline, which is
        // how an empty state would look.
        EXPECT_EQ(reply.find("HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Length: 3\r\n"), std::string::npos) << c.what << ": the state is never answered";
        if (c.answers == 2) {
            // Only the book list starts like this, so the second answer belongs to the request
            // sent last and not to the embedded one.
            EXPECT_NE(reply.find("[{\"id\":\"GEN\""), std::string::npos) << c.what << ": the next request is answered";
        }
        EXPECT_EQ(closed, c.ends) << c.what << ": whether the connection ends";
    }
    EXPECT_FALSE(std::filesystem::exists(dataDir / "reading.json"));
}

// The service runs in this process, so its buffers show up in this figure. stoul skips the blanks
// before the number and stops at the unit.
std::size_t residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
    return 0;
}

// A body far beyond any route's limit is refused from the head, whatever the target; one sent to
// the state is read no further than its limit.
TEST_F(hostTest, AHugeBodyIsNeverBuffered) {
    // Only announced: the loop below sends at most 64 MiB, so a server waiting for the whole body
    // would never answer.
    const std::string huge = "Content-Length: 1500000000\r\n\r\n";
    const std::pair<const char*, std::string> cases[] = {
        {"a target no route has", "POST /%0a HTTP/1.1\r\nHost: " + host + "\r\n" + huge},
        {"a carriage return", "POST /%0d HTTP/1.1\r\nHost: " + host + "\r\n" + huge},
        {"a route without a body", "POST " + prefix + "/api/reminder/test HTTP/1.1\r\nHost: " + host + "\r\n" + huge},
        {"the state", "PUT " + prefix + "/api/state HTTP/1.1\r\nHost: " + host + "\r\n" + huge},
    };
    // 1 MiB of opening braces, so the part that reaches the state route is no valid JSON either.
    const std::string block(1 << 20, '{');
    // Taken after the test's own block is allocated, so that block does not count as growth.
    const auto before = residentKiB();
    for (const auto& [what, head] : cases) {
        int s = connectRaw(port);
        ASSERT_EQ(::send(s, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        // 64 MB of it, or as much as the service takes before it ends the connection.
        for (int i = 0; i < 64 && ::send(s, block.data(), block.size(), MSG_NOSIGNAL) > 0; ++i) {
        }
        std::string reply;
        char buf[8192];
        for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
        // The exact status differs between the rows; what matters is a refusal that also announces
        // the end of the connection.
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 4")) << what << ": " << reply.substr(0, 40);
        EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << what;
        ::close(s);
    }
    // The figures are in KiB, so growth of 48 MiB is allowed. That is less than the 64 MiB offered
    // by a single row: one such body still held would exceed it.
    EXPECT_LT(residentKiB(), before + 48 * 1024) << "no body is held beyond a route's limit";
    EXPECT_FALSE(std::filesystem::exists(dataDir / "reading.json"));
}

// A client that waits to be asked for its body is asked once the guard has let the request through
// and its route reads the body; otherwise it gets the final answer at once, and the connection ends.
TEST_F(hostTest, AClientWaitingToSendItsBodyIsAnsweredAtOnce) {
    // Announces 7 bytes, exactly the length of {"k":1}, which is sent later and only if the server
    // asks for it.
    auto head = [&](const std::string& method, const std::string& path, const std::string& headers) {
        return method + " " + prefix + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers + "Content-Length: 7\r\n\r\n";
    };
    // An interim answer: it ends with an empty line and has no body, and the final answer follows
    // on the same connection.
    const std::string asked = "HTTP/1.1 100 Continue\r\n\r\n";
    struct row {
        const char* what;
        std::string head;
        std::string first;  // what comes before the body is sent: all of it, or the start of a final answer
        std::string then;   // the start of what comes after the body, when it is sent
    };
    // The first two rows differ only in the case of the expectation. The last two must be refused
    // without the interim answer, since it would invite a body that nobody reads.
    const row cases[] = {
        {"a save", head("PUT", "/api/state", "Expect: 100-continue\r\n"), asked, "HTTP/1.1 204 "},
        {"expectation in capitals", head("PUT", "/api/state", "Expect: 100-Continue\r\n"), asked, "HTTP/1.1 204 "},
        {"a route that reads no body", head("POST", "/api/books", "Expect: 100-continue\r\n"), "HTTP/1.1 405 ", ""},
        {"a foreign origin", head("PUT", "/api/state", "Origin: null\r\nExpect: 100-continue\r\n"), "HTTP/1.1 403 ", ""},
    };
    for (const auto& c : cases) {
        int s = connectRaw(port);
        ASSERT_EQ(::send(s, c.head.data(), c.head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.head.size()));
        std::string reply;
        char buf[8192];
        ssize_t n = 0;
        while (reply.find("\r\n\r\n") == std::string::npos && (n = ::recv(s, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
        // An empty second column marks the rows where the body is never sent. The rest of the
        // final answer is drained until the server closes.
        if (c.then.empty()) {
            EXPECT_TRUE(reply.starts_with(c.first)) << c.what << ": " << reply.substr(0, 40);
            while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) {
            }
            EXPECT_EQ(n, 0) << c.what << ": the connection ends without the body";
        } else {
            // Equality rather than a prefix: nothing but the interim answer may come before the
            // body.
            EXPECT_EQ(reply, c.first) << c.what;
            ASSERT_EQ(::send(s, R"({"k":1})", 7, MSG_NOSIGNAL), 7);
            // The next loop waits for an empty line, and the one from the interim answer would
            // stop it at once.
            reply.clear();
            while (reply.find("\r\n\r\n") == std::string::npos && (n = ::recv(s, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
            EXPECT_TRUE(reply.starts_with(c.then)) << c.what << ": " << reply.substr(0, 40);
        }
        ::close(s);
    }
    // Both saves wrote the same document; it is stored compact and with a newline at its end.
    EXPECT_EQ(stored(), "{\"k\":1}\n");
}

// A silent connection gets the header deadline, not the idle time allowed between requests; one
// that stops halfway through its head gets a 400 at the deadline, and the connection ends.
TEST_F(hostTest, TheHeaderDeadlineEndsTheConnection) {
    int silent = connectRaw(port);
    int halfway = connectRaw(port);
    // Lacks the empty line that ends a head, so the server is still waiting for more headers.
    std::string partial = "GET " + prefix + "/api/books HTTP/1.1\r\nHost: " + host + "\r\n";
    ASSERT_EQ(::send(halfway, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));
    // One start for both connections. Their deadlines run side by side, so the second is due by
    // the time the first loop is done, and the same time window fits both.
    auto start = std::chrono::steady_clock::now();
    for (int s : {silent, halfway}) {
        // Well beyond the expected deadline, so that a zero from recv comes from the server and
        // not from the test giving up.
        timeval limit{20, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string reply;
        char buf[512];
        ssize_t n;
        while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
        EXPECT_EQ(n, 0) << "the server ends the connection";
        // A connection that never sent a byte is closed without a word; one that began a request
        // is told that it was bad.
        EXPECT_EQ(reply, s == silent ? "" : badRequest);
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GT(waited, std::chrono::seconds(4));
        EXPECT_LT(waited, std::chrono::seconds(10));
        ::close(s);
    }
}

// Linux has one entry there per thread. The count includes the test's own threads, so it is only
// useful compared with an earlier count.
std::size_t threadCount() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// A client that stops reading a large answer is cut at the write deadline: it cannot hold a
// connection thread for longer.
TEST_F(hostTest, AReaderThatStopsReadingIsCutAtTheWriteDeadline) {
    // The baseline has to be taken before the first request, while no connection thread is running
    // for this test.
    const auto idle = threadCount();
    // About 4 MB, far more than the small receive buffer set below can take, so the server's write
    // has to block.
    std::string document = R"({"a":")" + std::string(4000000, 'x') + R"("})";
    ASSERT_EQ(put("/api/state", document)->status, 204);
    // Waits up to a second for the thread that served the save to end. Otherwise it would be
    // counted as the one writing the answer.
    for (int i = 0; i < 50 && threadCount() > idle; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(threadCount(), idle);

    // Not connectRaw, because the receive buffer has to be made small before connecting to limit
    // the window that TCP offers the server.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string request = "GET " + prefix + "/api/state HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    ASSERT_EQ(::send(s, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    // Gives the server up to a second to pick up the request. From here on the test reads nothing,
    // so the answer stays stuck.
    for (int i = 0; i < 50 && threadCount() == idle; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(threadCount(), idle + 1) << "a thread writes the answer";

    auto start = std::chrono::steady_clock::now();
    // The 30 seconds only keep a failing test from hanging; the loop normally ends when the thread
    // does.
    while (threadCount() > idle && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(threadCount(), idle) << "the connection's thread ends at the deadline";
    // The lower bound shows that the thread was ended by a deadline and did not simply fail early
    // on a full buffer.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    ::close(s);
}

namespace {

// While the test holds its connections open, the page still gets its answer within 4 s.
void expectPageAnsweredPromptly(int port, const std::string& prefix) {
    auto start = std::chrono::steady_clock::now();
    testHttp::Client c("127.0.0.1", port);
    // The client applies its limits to single steps, so the total time is measured as well at the
    // end.
    c.set_read_timeout(4, 0);
    c.set_connection_timeout(4, 0);
    auto res = c.Get(prefix + "/api/books");
    // A failure here leaves only this function, so the calling test still goes on to close its
    // connections.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace

// More slow connections than there are connection threads: the ones that hold a thread without
// finishing their head make room, and the page's request is served long before the header deadline.
TEST_F(hostTest, AFloodOfSlowConnectionsDoesNotStarveThePage) {
    std::vector<int> slow;
    // A request line without the end of the head, so no connection in the flood ever becomes a
    // complete request.
    std::string partial = "GET /x HTTP/1.1\r\n";
    for (int i = 0; i < 300; ++i) {
        slow.push_back(connectRaw(port));
        ::send(slow.back(), partial.data(), partial.size(), MSG_NOSIGNAL);
    }
    expectPageAnsweredPromptly(port, prefix);
    for (int s : slow) ::close(s);
}

// Connections that sent a head announcing a body and then nothing make room like slow heads do.
TEST_F(hostTest, AFloodOfConnectionsWaitingForTheirBodyDoesNotStarveThePage) {
    std::vector<int> waiting;
    // The first head passes the guard and reaches a route that reads its body; the second has no
    // prefix and is refused. Both must give up their thread while 65,000 announced bytes fail to
    // arrive.
    const std::string heads[] = {
        "PUT " + prefix + "/api/state HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 65000\r\n\r\n",
        "PUT /x HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 65000\r\n\r\n",
    };
    for (int i = 0; i < 300; ++i) {
        waiting.push_back(connectRaw(port));
        // Alternates the two heads, giving 150 connections of each kind.
        const std::string& head = heads[i % 2];
        ::send(waiting.back(), head.data(), head.size(), MSG_NOSIGNAL);
    }
    // Lets the server take up these connections first, so the page's request meets threads that
    // are already waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    expectPageAnsweredPromptly(port, prefix);
    for (int s : waiting) ::close(s);
}

// A burst of connections while every thread is busy waits in the backlog instead of being dropped.
TEST_F(hostTest, TheListenerHasRoomForABurstOfConnections) {
    // For a listening socket ss prints the waiting connections and then the backlog limit in its
    // two queue columns. The options drop the header line and keep ports numeric.
    FILE* ss = ::popen(("ss -Hltn 'sport = :" + std::to_string(port) + "'").c_str(), "r");
    ASSERT_TRUE(ss);
    char state[32] = {}, local[64] = {};
    unsigned long queued = 0, backlog = 0;
    // Each width is one less than its array, leaving room for the terminator. If ss cannot be run,
    // nothing is read and this check fails.
    EXPECT_EQ(std::fscanf(ss, "%31s %lu %lu %63s", state, &queued, &backlog, local), 4);
    ::pclose(ss);
    // Linux caps the value given to listen at net.core.somaxconn, so that setting has to be at
    // least as high.
    EXPECT_GE(backlog, 1024u);
}

TEST_F(hostTest, ClosingCutsOpenConnections) {
    // Covers a connection that waits between two requests; the one below is stuck in the middle of
    // a head. Closing has to reach both.
    int idle = connectRaw(port);
    std::string request = "GET " + prefix + "/api/books HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    ASSERT_EQ(::send(idle, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    char buf[8192];
    // Waiting for an answer makes sure that the server has accepted the connection before it is
    // closed.
    ASSERT_GT(::recv(idle, buf, sizeof buf, 0), 0) << "a first answer on a kept-alive connection";
    int halfway = connectRaw(port);
    std::string partial = "GET " + prefix + "/api/books HTTP/1.1\r\nHost: ";
    ::send(halfway, partial.data(), partial.size(), 0);
    // The unfinished head gets no answer to wait for, so a short pause gives it time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    server->close();
    for (int s : {idle, halfway}) {
        ssize_t n;
        // Discards what is left of the first answer, so that the last result is the end of the
        // connection.
        while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) {
        }
        // If closing left the connection open, recv would reach its five second limit and return
        // -1.
        EXPECT_EQ(n, 0) << "the connection ends at once instead of timing out";
        ::close(s);
    }
    EXPECT_FALSE(client().Get(prefix + "/api/books")) << "nothing is served after closing";
}

// What a program started the plain way, with no closing of descriptors, inherits: one line per
// descriptor, naming what it refers to.
std::string descriptorsOfAChild() {
    int out[2];
    // Both ends are closed on exec. The child keeps only the copy that dup2 makes as its standard
    // output, because dup2 does not pass the flag on.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The shell lists its own descriptors, $$ being its process id. A socket appears as "socket:"
    // followed by a number in brackets.
    const char* args[] = {"sh", "-c", "for fd in /proc/$$/fd/*; do readlink $fd; done", nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(args), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string seen;
    char buf[256];
    // Ends only once no write end is open, so the parent has to give up its own before reading.
    // Reaping the child afterwards leaves no zombie.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) seen.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    return seen;
}

TEST_F(hostTest, NoDescriptorOfTheServiceReachesAChild) {
    int s = connectRaw(port);
    // An answered request proves that the listening and the accepted socket are both open when the
    // child starts.
    std::string request = "GET " + prefix + "/api/books HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    ASSERT_EQ(::send(s, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    char buf[8192];
    ASSERT_GT(::recv(s, buf, sizeof buf, 0), 0) << "the accepted connection is open";
    // The test runner's own descriptors may be inherited; none of the service's sockets may.
    std::string seen = descriptorsOfAChild();
    // Without this check a child that failed to run would pass the next one by printing nothing.
    EXPECT_FALSE(seen.empty());
    EXPECT_EQ(seen.find("socket:"), std::string::npos) << seen;
    ::close(s);
}

// Services started and stopped while clients connect and send: whatever is accepted during a
// stop is served or cut, never by a server already gone (run under the thread sanitizer too).
TEST_F(hostTest, StartAndStopWithConnectionsInFlight) {
    // Written by the main thread and read by all clients. Until the first round sets it, the
    // clients try port 0 and their connects fail.
    std::atomic<int> currentPort{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    // Clients with an even number send bytes and wait for a reply; the others connect and close at
    // once, so a stop can meet connections in either condition.
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&, i] {
            while (!done) {
                int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in addr{};
                addr.sin_family = AF_INET;
                addr.sin_port = htons(static_cast<uint16_t>(currentPort.load()));
                addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && i % 2 == 0) {
                    std::string bytes = "GET " + prefix + "/api/books HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(addr.sin_port) + "\r\n\r\n";
                    ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                    char buf[1024];
                    ::recv(s, buf, sizeof buf, 0);
                }
                ::close(s);
            }
        });
    }
    // No close is called here: each round ends with its service going out of scope while the
    // clients keep connecting to its port.
    for (int round = 0; round < 200; ++round) {
        auto started = app->start();
        ASSERT_TRUE(started);
        const std::string& base = started.value()->baseAddress();
        currentPort = std::stoi(base.substr(base.find(':', 7) + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Has to come before the joins, since each client loops until it sees the flag. All threads
    // must be joined before the vector is destroyed, or the program would terminate.
    done = true;
    for (auto& t : clients) t.join();
    EXPECT_EQ(get("/api/books")->status, 200) << "the fixture's own service is untouched";
}

TEST_F(hostTest, KeptAliveConnectionServesSeveralRequests) {
    testHttp::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    for (int i = 0; i < 3; ++i) {
        // A body of 1,000 bytes is small enough for the server to read past, as the test of unread
        // bodies shows, so the connection can stay open after the 405.
        auto res = c.Post(prefix + "/api/books", std::string(1000, 'x'), "text/plain");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 405) << "an unread body does not spoil the next request";
        auto ok = c.Get(prefix + "/api/chapter?book=GEN&chapter=1&translation=kjv");
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->status, 200);
    }
}

}  // namespace
