#include "connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
    void giveBack(std::string bytes) override {
        buffer_ = bytes + buffer_.substr(at_);
        at_ = 0;
    }

    long read(char* into, std::size_t size) override {
        if (at_ == buffer_.size()) {
            ssize_t n = fill();
            if (n <= 0) return n;
        }
        std::size_t n = std::min(size, buffer_.size() - at_);
        std::copy_n(buffer_.data() + at_, n, into);
        at_ += n;
        return static_cast<long>(n);
    }
    // Each send takes what fits and waits for room until the deadline: a blocking send of a large
    // answer would wait for a peer that stopped reading as long as it pleases.
    bool write(const char* from, std::size_t size) override {
        std::size_t sent = 0;
        while (sent < size) {
            if (!waitFor(sock_, POLLOUT, writes_)) return false;
            ssize_t n = ::send(sock_, from + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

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
};

}  // namespace

socketHandle listenOnLoopback(int backlog, int& port) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return noSocket;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sock, backlog) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(sock);
        return noSocket;
    }
    port = ntohs(addr.sin_port);
    return sock;
}

socketHandle acceptConnection(socketHandle listener, bool& wait) {
    int sock = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    wait = sock < 0 && errno != EINTR && errno != ECONNABORTED;
    return sock;
}

std::unique_ptr<connectionStream> openConnectionStream(socketHandle sock) {
    // Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
    int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return std::make_unique<socketStream>(sock);
}

void cutConnection(socketHandle sock) { ::shutdown(sock, SHUT_RDWR); }

void closeConnection(socketHandle sock) { ::close(sock); }
