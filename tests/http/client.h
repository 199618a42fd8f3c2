// A small HTTP/1.1 client for the HTTP tests and benchmarks: Boost.Beast writes each request and
// reads each answer over a loopback socket with connection and read deadlines.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace testHttp {

// Turns a request into bytes on one IPv4 loopback connection and the reply back into a status,
// headers and body. Every verb method builds a Request and ends in Client::send, which connects if
// no socket is open, writes, reads, and then keeps or closes the socket. Beast does the HTTP
// framing and calls the nested stream, which applies the client's socket and read timeout. A
// failed connect, write or read comes back as an empty Result, so callers test it before use. The
// socket and the read buffer belong together: a new connection starts with an empty buffer.
struct nameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        // Letters are folded before comparing, so "content-type" finds a stored "Content-Type".
        // The unsigned char parameters matter: tolower is undefined for negative char values.
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
    }
};
using Headers = std::multimap<std::string, std::string, nameLess>;

struct Response {
    int status = 0;
    // A multimap, because a header may occur more than once in one message.
    Headers headers;
    std::string body;

    bool has_header(std::string_view name) const { return headers.find(name) != headers.end(); }
    // An absent header and an empty one both give an empty string; has_header tells them apart.
    std::string get_header_value(std::string_view name) const {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// An answer, or none when the request could not be sent or answered.
class Result {
public:
    Result() = default;
    explicit Result(Response r) : response_(std::move(r)) {}
    explicit operator bool() const { return response_.has_value(); }
    // Precondition for this and the other accessors: the Result tested true. Dereferencing an
    // empty optional is undefined.
    Response* operator->() { return &*response_; }
    const Response* operator->() const { return &*response_; }
    Response& operator*() { return *response_; }

private:
    std::optional<Response> response_;
};

struct Request {
    std::string method;
    std::string path;  // the target as sent, query included
    Headers headers;
    std::string body;
};

// Query text percent-encoded, all but letters, digits and -_.!~*'().
inline std::string encodeQueryParam(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Bytes are encoded one by one, so a character of several UTF-8 bytes becomes several
        // escapes: 0xC3 0xA9 gives %C3%A9, with 0xC3 split into 12 (C) and 3. A space becomes %20,
        // not a plus.
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

class Client {
public:
    Client(std::string host, int port) : host_(std::move(host)), port_(port) {}
    // The source's socket becomes -1, so its destructor does not close the connection that this
    // client now owns.
    Client(Client&& other) noexcept
        : host_(std::move(other.host_)), port_(other.port_), keepAlive_(other.keepAlive_), noDelay_(other.noDelay_),
          readTimeout_(other.readTimeout_), connectTimeout_(other.connectTimeout_), sock_(std::exchange(other.sock_, -1)),
          buffer_(std::move(other.buffer_)) {}
    Client& operator=(Client&&) = delete;
    ~Client() { drop(); }

    // Without keep-alive each request asks the server to close, and goes on a connection of its own.
    void set_keep_alive(bool on) { keepAlive_ = on; }
    // Read only in connect, so a change has no effect on a connection that is already open. The
    // connection timeout works the same way.
    void set_tcp_nodelay(bool on) { noDelay_ = on; }
    void set_read_timeout(int seconds, int microseconds) { readTimeout_ = std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds); }
    void set_connection_timeout(int seconds, int microseconds) {
        connectTimeout_ = std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds);
    }

    Result Get(const std::string& path, Headers headers = {}) { return send({"GET", path, std::move(headers), {}}); }
    Result Head(const std::string& path, Headers headers = {}) { return send({"HEAD", path, std::move(headers), {}}); }
    Result Delete(const std::string& path) { return send({"DELETE", path, {}, {}}); }
    Result Post(const std::string& path, std::string body = {}, const std::string& type = {}) { return withBody("POST", path, {}, std::move(body), type); }
    Result Put(const std::string& path, Headers headers, std::string body, const std::string& type) {
        return withBody("PUT", path, std::move(headers), std::move(body), type);
    }

    // A failure on a reused connection, in the write or in the read, leads to one more try on a
    // new connection. A failure on a fresh one is final, so a server that refuses to answer is
    // asked once.
    Result send(const Request& req) {
        // A kept-alive connection that the server ended meanwhile is made once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Decided before connecting, since sock_ is set in both cases afterwards.
            bool fresh = sock_ < 0;
            if (fresh && !connect()) return {};
            std::optional<Response> res;
            // A HEAD answer may announce a length but carries no body, so the reader has to know
            // the method or it would wait for bytes that never come.
            if (write(req)) res = read(req.method == "HEAD");
            if (!res) {
                drop();
                if (fresh) return {};
                continue;
            }
            // The whole answer has been read by now, so closing loses nothing. Without this the
            // next request would first fail on a connection the server has ended.
            if (!keepAlive_ || asksToClose(*res)) drop();
            return Result(std::move(*res));
        }
        return {};
    }

private:
    using clock_type = std::chrono::steady_clock;

    // The socket as Beast reads and writes it, each read within the read timeout.
    struct stream {
        Client& client;
        // Beast asks a synchronous stream for two forms of each operation, one that reports
        // through ec and one that throws. The throwing forms here only wrap the others.
        template <typename Buffers>
        std::size_t read_some(const Buffers& buffers, boost::beast::error_code& ec) {
            ec = {};
            auto b = *boost::asio::buffer_sequence_begin(buffers);
            pollfd p{client.sock_, POLLIN, 0};
            int ready;
            // Waits up to the timeout for each piece, not for the whole answer, so a slow but
            // steady reply can take longer in total. A signal restarts the wait with the full
            // timeout.
            do ready = ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(client.readTimeout_).count()));
            while (ready < 0 && errno == EINTR);
            ssize_t n = ready == 1 ? ::recv(client.sock_, b.data(), b.size(), 0) : -1;
            if (n > 0) return static_cast<std::size_t>(n);
            // The two cases must stay apart: an end of stream lets Beast complete a body that has
            // no announced length, while a timeout or any other receive error fails the read.
            ec = n == 0 ? boost::beast::error_code(boost::asio::error::eof) : boost::beast::error_code(boost::asio::error::timed_out);
            return 0;
        }
        template <typename Buffers>
        std::size_t read_some(const Buffers& buffers) {
            boost::beast::error_code ec;
            std::size_t n = read_some(buffers, ec);
            if (ec) throw boost::beast::system_error(ec);
            return n;
        }
        template <typename Buffers>
        std::size_t write_some(const Buffers& buffers, boost::beast::error_code& ec) {
            ec = {};
            // Head and body may arrive as several buffers; joining them lets one loop send them
            // all.
            std::string joined(boost::beast::buffer_bytes(buffers), '\0');
            boost::asio::buffer_copy(boost::asio::buffer(joined), buffers);
            for (std::size_t sent = 0; sent < joined.size();) {
                // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a
                // SIGPIPE that would end the test process.
                ssize_t n = ::send(client.sock_, joined.data() + sent, joined.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ec = boost::asio::error::broken_pipe;
                    return sent;
                }
                sent += static_cast<std::size_t>(n);
            }
            return joined.size();
        }
        template <typename Buffers>
        std::size_t write_some(const Buffers& buffers) {
            boost::beast::error_code ec;
            std::size_t n = write_some(buffers, ec);
            if (ec) throw boost::beast::system_error(ec);
            return n;
        }
    };

    Result withBody(const char* method, const std::string& path, Headers headers, std::string body, const std::string& type) {
        if (!type.empty()) headers.emplace("Content-Type", type);
        return send({method, path, std::move(headers), std::move(body)});
    }

    bool connect() {
        // Non-blocking only while connecting, so that poll can enforce the connection timeout. The
        // flag is cleared once connected.
        sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (sock_ < 0) return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        // The address is fixed to loopback whatever host_ says; host_ only appears in the Host
        // header.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            pollfd p{sock_, POLLOUT, 0};
            int error = ETIMEDOUT;
            socklen_t length = sizeof error;
            // A writable socket does not yet mean a connected one: SO_ERROR tells whether the
            // attempt succeeded.
            if (errno != EINPROGRESS || ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(connectTimeout_).count())) != 1 ||
                ::getsockopt(sock_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                drop();
                return false;
            }
        }
        ::fcntl(sock_, F_SETFL, ::fcntl(sock_, F_GETFL) & ~O_NONBLOCK);
        int on = noDelay_ ? 1 : 0;
        ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Bytes left over from an earlier connection would otherwise be parsed as the start of the
        // next answer.
        buffer_.clear();
        return true;
    }

    void drop() {
        if (sock_ >= 0) ::close(sock_);
        // The -1 marks that there is no connection, which makes a second drop harmless and tells
        // send to connect.
        sock_ = -1;
    }

    bool write(const Request& req) {
        namespace http = boost::beast::http;
        http::request<http::string_body> message;
        message.method_string(req.method);
        message.target(req.path);
        message.version(11);
        // insert adds a field rather than replacing one, so a caller's own Host must suppress the
        // default or two would be sent. This is how tests send a foreign host.
        if (req.headers.find("Host") == req.headers.end()) message.insert("Host", host_ + ":" + std::to_string(port_));
        message.insert("Accept", "*/*");
        if (!keepAlive_) message.insert("Connection", "close");
        for (const auto& [name, value] : req.headers) message.insert(name, value);
        // These methods announce a length even for an empty body, as Content-Length: 0.
        if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH")
            message.insert("Content-Length", std::to_string(req.body.size()));
        message.body() = req.body;
        stream s{*this};
        boost::beast::error_code ec;
        http::write(s, message, ec);
        return !ec;
    }

    std::optional<Response> read(bool headOnly) {
        namespace http = boost::beast::http;
        http::response_parser<http::string_body> parser;
        // Lifts Beast's default limit on body size, so large answers can be read.
        parser.body_limit(boost::none);
        parser.skip(headOnly);
        stream s{*this};
        boost::beast::error_code ec;
        http::read(s, buffer_, parser, ec);
        if (ec) return std::nullopt;
        Response res;
        const auto& message = parser.get();
        res.status = static_cast<int>(message.result_int());
        for (const auto& field : message) res.headers.emplace(std::string(field.name_string()), std::string(field.value()));
        res.body = message.body();
        return res;
    }

    static bool asksToClose(const Response& res) {
        // Only one Connection field is looked at, and the word may stand anywhere in its list, as
        // in "keep-alive, Close".
        std::string value = res.get_header_value("Connection");
        std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
        return value.find("close") != std::string::npos;
    }

    std::string host_;
    int port_;
    bool keepAlive_ = false;
    bool noDelay_ = false;
    clock_type::duration readTimeout_ = std::chrono::seconds(5);
    clock_type::duration connectTimeout_ = std::chrono::seconds(5);
    int sock_ = -1;
    // Lives as long as the connection rather than one read, because Beast may have read bytes
    // beyond the answer it just finished.
    boost::beast::flat_buffer buffer_;
};

}  // namespace testHttp
