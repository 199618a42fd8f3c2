// The companion hand-off: a second instance leaves a request file, the reader's poller turns it into a page event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "window_linux.h"

inline constexpr const char* companionRequestFile = "companion.request";
inline constexpr const char* companionEventScript = "window.dispatchEvent(new Event(\"orvane:companion\"))";

// A one-shot signal: once raised, every waiter sees it.
class stopSignal {
public:
    void raise();
    // True when the signal was raised before the deadline.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable raised_;
    bool up_ = false;
};

// Every tick deletes the request file; each deletion dispatches one companion event to the page.
void pollCompanionRequests(const stopSignal& stop, const std::string& dataDir, browserWindow& window,
                           std::chrono::milliseconds period = std::chrono::seconds(1));

// The poller on its own thread; the way out raises the signal and joins it.
class companionPoller {
public:
    companionPoller(const std::string& dataDir, browserWindow& window)
        : thread_([this, dataDir, &window] { pollCompanionRequests(stop_, dataDir, window); }) {}
    void stop() {
        stop_.raise();
        if (thread_.joinable()) thread_.join();
    }
    ~companionPoller() { stop(); }

private:
    stopSignal stop_;
    std::thread thread_;
};

// Leaves an empty request file for the reader (mode 0600, created or truncated); failures are ignored.
void writeCompanionRequest(const std::string& dataDir);
