#include "companion_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void stopSignal::raise() {
    {
        std::lock_guard lock(mu_);
        up_ = true;
    }
    raised_.notify_all();
}

bool stopSignal::waitUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mu_);
    return raised_.wait_until(lock, deadline, [this] { return up_; });
}

void pollCompanionRequests(const stopSignal& stop, const std::string& dataDir, browserWindow& window,
                           std::chrono::milliseconds period) {
    const std::string request = dataDir + "/" + companionRequestFile;
    auto next = std::chrono::steady_clock::now() + period;
    while (!stop.waitUntil(next)) {
        // Ticks keep their phase; ticks missed while the machine slept are dropped, not made up.
        next += period;
        if (auto now = std::chrono::steady_clock::now(); next < now) next = now + period;
        // Deleting is both the test and the consumption: one event per file that was there.
        if (::unlink(request.c_str()) != 0) continue;
        window.dispatch([&window] { window.evaluate(companionEventScript); });
    }
}

void writeCompanionRequest(const std::string& dataDir) {
    const std::string request = dataDir + "/" + companionRequestFile;
    // Non-blocking, so that something other than a file under that name cannot hold this start up.
    int fd = ::open(request.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        (void)!::ftruncate(fd, 0);
        ::fchmod(fd, 0600);
    }
    ::close(fd);
}
