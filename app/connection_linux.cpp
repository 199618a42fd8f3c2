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

class socketStream final : public connectionStream {
public:
    explicit socketStream(int sock) : sock_(sock) {}

    void setDeadlines(clock_type::time_point reads, clock_type::time_point writes) override {
        reads_ = reads;
        writes_ = writes;
    }
    bool is_readable() const override { return waitFor(sock_, POLLIN, reads_); }
    bool is_writable() const override { return waitFor(sock_, POLLOUT, writes_); }
    ssize_t read(char* ptr, size_t size) override {
        if (!is_readable()) return -1;
        ssize_t n;
        do n = ::recv(sock_, ptr, size, 0);
        while (n < 0 && errno == EINTR);
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    int sock_;
    clock_type::time_point reads_ = clock_type::now();
    clock_type::time_point writes_ = clock_type::now();
};

}  // namespace

std::unique_ptr<connectionStream> openConnectionStream(socket_t sock) {
    // Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
    int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return std::make_unique<socketStream>(sock);
}

bool waitForRequest(socket_t sock, std::chrono::milliseconds idle) {
    if (!waitFor(sock, POLLIN, clock_type::now() + idle)) return false;
    char c;
    return ::recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void cutConnection(socket_t sock) { ::shutdown(sock, SHUT_RDWR); }

void closeConnection(socket_t sock) { ::close(sock); }
