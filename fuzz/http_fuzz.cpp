// Whole requests, as bytes on a fresh loopback connection, through the guard and the router into
// the real web service with the embedded data. The input writes "@H" for the listener's host and
// port and "@P" for its secret prefix; bytes that name neither never get a successful answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "server.h"

namespace {

// A service that is not answering after this long has hung: every read of it has a shorter deadline.
constexpr int answerDeadlineMs = 30000;
constexpr auto threadEndDeadline = std::chrono::seconds(30);
constexpr std::uint32_t sourceAddresses = 250;  // 127.0.0.2 and on

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "http_fuzz: %s\n", what);
    std::abort();
}

// The reminder settings kept in memory: the route's decoding and answers are what is fuzzed here,
// not systemd (the platform service runs systemctl and starts the executable for its test).
class memoryReminders final : public reminderService {
public:
    result<void> Set(const reminderSettings& next) override {
        settings_ = next;
        return {};
    }
    result<reminderSettings> Settings() override { return settings_; }
    result<void> Test() override { return {}; }

private:
    reminderSettings settings_ = defaultReminderSettings;
};

struct host {
    std::filesystem::path dataDir;
    memoryReminders reminders;
    std::unique_ptr<application> app;
    std::unique_ptr<webServer> server;
    std::string hostAndPort, prefix;
    int port = 0;
};

host* running = nullptr;

void stopHost() {
    running->server.reset();
    std::filesystem::remove_all(running->dataDir);
}

std::string substituted(std::string_view input) {
    std::string out;
    out.reserve(input.size() + 64);
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '@' && i + 1 < input.size() && (input[i + 1] == 'H' || input[i + 1] == 'P')) {
            out += input[i + 1] == 'H' ? running->hostAndPort : running->prefix;
            ++i;
        } else {
            out += input[i];
        }
    }
    return out;
}

// Sends the request bytes, ends the sending side and reads the answers until the service closes.
std::string exchange(const std::string& request) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(sock >= 0, "no socket");
    // This side ends first, so each of its ports then waits a minute in TIME-WAIT; at hundreds of
    // connections a second one address runs out of ports, so the connections come from many.
    static std::uint32_t connections = 0;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + connections++ % sourceAddresses);
    check(::bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0, "cannot bind a loopback source address");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(running->port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // libFuzzer's timeout alarm may interrupt the connect too; the connection then goes on being
    // made, and is waited for.
    int connected = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (connected != 0 && errno == EINTR) {
        pollfd p{sock, POLLOUT, 0};
        int ready;
        do ready = ::poll(&p, 1, answerDeadlineMs);
        while (ready < 0 && errno == EINTR);
        int error = ETIMEDOUT;
        socklen_t length = sizeof error;
        if (ready == 1) ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length);
        errno = error;
        connected = error == 0 ? 0 : -1;
    }
    if (connected != 0) {
        std::fprintf(stderr, "http_fuzz: connect: %s\n", std::strerror(errno));
        check(false, "cannot connect to the service");
    }
    // The service may close before it has read everything; what it answered is still read below.
    for (std::size_t sent = 0; sent < request.size();) {
        ssize_t n = ::send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(sock, SHUT_WR);
    std::string answer;
    char buffer[65536];
    for (;;) {
        // libFuzzer's timeout alarm interrupts the wait now and then; that is no silence of the service.
        pollfd p{sock, POLLIN, 0};
        int ready;
        do ready = ::poll(&p, 1, answerDeadlineMs);
        while (ready < 0 && errno == EINTR);
        check(ready == 1, "the service neither answered nor closed the connection");
        ssize_t n;
        do n = ::recv(sock, buffer, sizeof buffer, 0);
        while (n < 0 && errno == EINTR);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(sock);
    return answer;
}

std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The service closes a connection a moment before its thread lets go of it. Waiting for that
// thread to end keeps each input's work (and what it allocates) inside its own run, which the
// leak check needs, and finds a connection thread that outlives its closed connection.
void awaitConnectionEnd(std::size_t threadsBefore) {
    auto deadline = std::chrono::steady_clock::now() + threadEndDeadline;
    while (threadCount() > threadsBefore) {
        check(std::chrono::steady_clock::now() < deadline, "a connection's thread did not end after the connection closed");
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static host h;
    running = &h;
    char folder[] = "/tmp/lectorna-http-fuzz-XXXXXX";
    check(::mkdtemp(folder) != nullptr, "no temporary folder");
    h.dataDir = std::filesystem::path(folder) / "Data";
    auto made = newApplication(h.dataDir.string(), nullptr, &h.reminders);
    check(static_cast<bool>(made), "no application");
    h.app = std::move(made.value());
    auto started = h.app->start();
    check(static_cast<bool>(started), "the service did not start");
    h.server = std::move(started.value());
    const std::string& base = h.server->baseAddress();  // http://127.0.0.1:port/prefix/
    std::size_t hostEnd = base.find('/', 7);
    h.hostAndPort = base.substr(7, hostEnd - 7);
    h.prefix = base.substr(hostEnd, base.size() - hostEnd - 1);
    h.port = std::stoi(h.hostAndPort.substr(h.hostAndPort.find(':') + 1));
    std::atexit(stopHost);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t threads = threadCount();
    std::string answer = exchange(substituted(input));
    awaitConnectionEnd(threads);
    if (answer.empty()) return 0;
    check(answer.starts_with("HTTP/1.1 "), "an answer that is no HTTP/1.1 response");
    // Only the listener's own host with the secret prefix reaches a route or a file.
    bool addressed = input.find("@H") != std::string_view::npos && input.find("@P") != std::string_view::npos;
    if (!addressed) check(answer.size() >= 10 && answer[9] >= '4', "a successful answer to a request without the host and prefix");
    return 0;
}
