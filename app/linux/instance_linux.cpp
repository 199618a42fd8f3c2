/*
 * Makes the first process to lock a file in the given folder the reader and turns later ones into
 * messengers. claim decides the role; a second instance connects to the reader's socket and sends
 * one line, "present" with an optional startup id. In the reader, GLib's main loop calls
 * acceptAskers for connections and readAsker for their bytes, and each accepted connection lives
 * in askers_ until dropAsker. The event sources hold raw pointers to the lock and the askers, so
 * they must be removed before those objects go.
 */
#include "instance_linux.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files.h"

namespace {

constexpr const char* lockName = "Orvane.Lectorna.Linux.lock";
constexpr const char* socketName = "Orvane.Lectorna.Linux.socket";
constexpr const char* presentRequest = "present";
constexpr std::size_t mostRequestBytes = 512;
constexpr int listenBacklog = 8;
constexpr int sendTimeoutSeconds = 2;
// An asker writes one short line at once; one that keeps its connection silent is cut after this.
constexpr unsigned askerDeadlineSeconds = 3;

bool socketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// What the window manager needs to let the window forward; only printable characters pass.
std::string startupId() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string id(value);
        // At most 255 characters pass, so "present", a space, the id and the newline take no more
        // than 264 bytes and stay under the 512 readAsker allows. Spaces and newlines are refused
        // because they separate the parts of a message.
        if (id.size() < mostRequestBytes / 2 &&
            std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f; }))
            return id;
    }
    return {};
}

}  // namespace

struct instanceLock::asker {
    instanceLock* owner;
    int fd;
    unsigned watch = 0;
    unsigned deadline = 0;
    std::string text;
};

std::unique_ptr<instanceLock> instanceLock::claim(const std::string& folder) {
    std::unique_ptr<instanceLock> lock(new instanceLock);
    if (!makePrivateFolder(folder)) return lock;
    // O_CLOEXEC keeps started programs from inheriting the descriptor; an inherited one would hold
    // the lock after the reader ends.
    lock->lockFd_ = ::open((folder + "/" + lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock->lockFd_ < 0) return lock;
    if (::flock(lock->lockFd_, LOCK_EX | LOCK_NB) != 0) {
        // Only a lock held elsewhere makes a second instance; another error leaves the role at
        // failed.
        if (errno == EWOULDBLOCK) lock->role_ = role::secondInstance;
        lock->socketPath_ = folder + "/" + socketName;
        return lock;
    }
    lock->role_ = role::reader;
    // Holding the lock, any socket file left there is stale. Without the socket the reader still runs.
    std::string path = folder + "/" + socketName;
    sockaddr_un address;
    if (!socketAddress(path, address)) return lock;
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return lock;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, listenBacklog) != 0) {
        ::close(fd);
        return lock;
    }
    // Set only once listening works, since the destructor takes an open listenFd_ as the sign that
    // the socket file is ours to unlink. A second instance keeps socketPath_ but must leave the
    // file.
    lock->listenFd_ = fd;
    lock->socketPath_ = path;
    return lock;
}

instanceLock::~instanceLock() {
    for (auto& a : askers_) {
        if (a->watch) g_source_remove(a->watch);
        if (a->deadline) g_source_remove(a->deadline);
        ::close(a->fd);
    }
    if (listenWatch_) g_source_remove(listenWatch_);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
    // Released last: were the lock freed earlier, a new reader could bind its socket and the
    // unlink above would delete it.
    if (lockFd_ >= 0) ::close(lockFd_);
}

void instanceLock::askReaderToPresent() const {
    sockaddr_un address;
    if (role_ != role::secondInstance || !socketAddress(socketPath_, address)) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // On Linux the send timeout also bounds connect, which can wait when the reader's backlog is
    // full.
    timeval timeout{sendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string id = startupId();
        std::string message = std::string(presentRequest) + (id.empty() ? "" : " " + id) + "\n";
        (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
}

void instanceLock::onPresentRequest(std::function<void(const std::string&)> present) {
    // Does nothing without a socket, and a second call keeps the first callback. Connections made
    // before this wait in the listen backlog.
    if (listenFd_ < 0 || listenWatch_) return;
    present_ = std::move(present);
    listenWatch_ = g_unix_fd_add(listenFd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(acceptAskers), this);
}

int instanceLock::acceptAskers(int fd, unsigned, void* self) {
    auto* lock = static_cast<instanceLock*>(self);
    for (int conn; (conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
        // Only the same user may ask; the folder is private already, this holds if it is not.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
            ::close(conn);
            continue;
        }
        auto a = std::make_unique<asker>(asker{lock, conn, 0, 0, {}});
        a->watch = g_unix_fd_add(conn, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                 reinterpret_cast<GUnixFDSourceFunc>(readAsker), a.get());
        a->deadline = g_timeout_add_seconds(askerDeadlineSeconds, G_SOURCE_FUNC(+[](gpointer self) {
                                                auto* late = static_cast<asker*>(self);
                                                // This source is running and ends through
                                                // G_SOURCE_REMOVE; zeroing its id keeps dropAsker
                                                // from removing it as well.
                                                late->deadline = 0;
                                                dropAsker(late);
                                                return G_SOURCE_REMOVE;
                                            }), a.get());
        lock->askers_.push_back(std::move(a));
    }
    return G_SOURCE_CONTINUE;
}

int instanceLock::readAsker(int fd, unsigned, void* self) {
    auto* a = static_cast<asker*>(self);
    char buffer[mostRequestBytes];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0) a->text.append(buffer, static_cast<std::size_t>(n));
    auto end = a->text.find('\n');
    // Waits for more until a newline, end of stream, an error or 512 bytes. Without a newline, end
    // is npos and the whole text is taken as the line.
    if (n > 0 && end == std::string::npos && a->text.size() < mostRequestBytes) return G_SOURCE_CONTINUE;

    std::string line = a->text.substr(0, end);
    instanceLock* lock = a->owner;
    if (line == presentRequest || line.starts_with(std::string(presentRequest) + " ")) {
        std::string id = line.size() > std::strlen(presentRequest) ? line.substr(std::strlen(presentRequest) + 1) : "";
        if (lock->present_) lock->present_(id);
    }
    a->watch = 0;
    dropAsker(a);
    return G_SOURCE_REMOVE;
}

void instanceLock::dropAsker(asker* a) {
    if (a->watch) g_source_remove(a->watch);
    if (a->deadline) g_source_remove(a->deadline);
    ::close(a->fd);
    // Destroys the asker, so a mustn't be touched afterwards; both callers only return.
    std::erase_if(a->owner->askers_, [a](const auto& p) { return p.get() == a; });
}
