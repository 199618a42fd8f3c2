#include "connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::size_t readChunk = 16 * 1024;

// Waits for the events until the deadline; true when they arrived.
bool waitFor(int sock, short events, clock_type::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
        if (left <= 0) return false;
        pollfd p{sock, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;  // errors and hang-ups show up in the next read or write
        if (n < 0 && errno != EINTR) return false;
    }
}

void addressOf(int sock, bool peer, std::string& ip, int& port) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    if (rc != 0 || addr.sin_family != AF_INET) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(addr.sin_port);
}

// The end of the head in text (just past its blank line), or npos while it is incomplete.
std::size_t headEnd(std::string_view text) {
    std::size_t line = text.find('\n');  // the request line, whatever it holds
    while (line != std::string_view::npos) {
        std::size_t start = line + 1;
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) return std::string_view::npos;
        if (end == start + 1 && text[start] == '\r') return end + 1;
        line = end;
    }
    return std::string_view::npos;
}

class socketStream final : public connectionStream {
public:
    explicit socketStream(int sock) : sock_(sock) {}

    void setDeadlines(time_point reads, time_point writes) override {
        reads_ = reads;
        writes_ = writes;
    }
    bool awaitRequest(time_point by) override {
        if (at_ < buffer_.size()) return true;
        if (!waitFor(sock_, POLLIN, by)) return false;
        char c;
        return ::recv(sock_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    head takeHead(std::size_t limit) override {
        for (;;) {
            std::string_view pending = std::string_view(buffer_).substr(at_);
            std::size_t end = headEnd(pending);
            if (end != std::string_view::npos && end <= limit) {
                head taken{headState::complete, std::string(pending.substr(0, end))};
                at_ += end;
                return taken;
            }
            if (pending.size() > limit) return {headState::tooLarge, {}};
            if (fill() <= 0) return {pending.empty() ? headState::ended : headState::cut, {}};
        }
    }
    void giveBack(std::string head) override {
        buffer_ = head + buffer_.substr(at_);
        at_ = 0;
    }
    void holdWrites(bool held) override { held_ = held; }

    bool is_readable() const override { return at_ < buffer_.size() || waitFor(sock_, POLLIN, reads_); }
    bool is_writable() const override { return !held_ && waitFor(sock_, POLLOUT, writes_); }
    ssize_t read(char* ptr, size_t size) override {
        if (at_ == buffer_.size()) {
            ssize_t n = fill();
            if (n <= 0) return n;
        }
        std::size_t n = std::min(size, buffer_.size() - at_);
        std::copy_n(buffer_.data() + at_, n, ptr);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    // All of it by the write deadline, or a failure: a blocking send of a large answer would wait
    // for a peer that stopped reading as long as it pleases, and the library takes a short write
    // of a head for a whole one.
    ssize_t write(const char* ptr, size_t size) override {
        std::size_t sent = 0;
        while (sent < size) {
            if (!is_writable()) return -1;
            ssize_t n = ::send(sock_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return -1;
            sent += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    // Appends what the socket has within the read deadline: the byte count, 0 at its end, -1 on
    // timeout or error.
    ssize_t fill() {
        if (at_ == buffer_.size()) {
            buffer_.clear();
            at_ = 0;
        }
        if (!waitFor(sock_, POLLIN, reads_)) return -1;
        char chunk[readChunk];
        ssize_t n;
        do n = ::recv(sock_, chunk, sizeof chunk, 0);
        while (n < 0 && errno == EINTR);
        if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
        return n;
    }

    int sock_;
    time_point reads_ = clock_type::now();
    time_point writes_ = clock_type::now();
    std::string buffer_;  // read from the socket, not yet taken from position at_ on
    std::size_t at_ = 0;
    bool held_ = false;
};

}  // namespace

socket_t listenOnLoopback(int backlog, int& port) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return INVALID_SOCKET;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, backlog) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(sock);
        return INVALID_SOCKET;
    }
    port = ntohs(addr.sin_port);
    return sock;
}

std::unique_ptr<connectionStream> openConnectionStream(socket_t sock) {
    // Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
    int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return std::make_unique<socketStream>(sock);
}

void cutConnection(socket_t sock) { ::shutdown(sock, SHUT_RDWR); }

void closeConnection(socket_t sock) { ::close(sock); }
