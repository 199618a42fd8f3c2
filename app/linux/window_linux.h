// The reader's window: one top-level GTK window whose whole client area is a WebKitGTK web view.
#pragma once

#include <functional>
#include <memory>
#include <string>

class browserWindow {
public:
    virtual ~browserWindow() = default;
    virtual void setMinimumSize(int width, int height) = 0;
    virtual void navigate(const std::string& address) = 0;
    // Runs script in the current page; fire and forget. UI thread only.
    virtual void evaluate(const std::string& script) = 0;
    // Callable from any thread: queues the task for the UI thread, which runs tasks in queue order.
    virtual void dispatch(std::function<void()> task) = 0;
    // Restores a minimised or maximised window and brings it to the front. UI thread only.
    virtual void present(const std::string& startupId) = 0;
    // The main loop; returns once the window has been destroyed.
    virtual void run() = 0;
    // Closes the window; harmless when it is already gone.
    virtual void destroy() = 0;
};

struct windowSettings {
    std::string title;
    int width = 0, height = 0;
    std::string profileFolder;   // the browser's persistent data
    std::string downloadsFolder; // where files the page saves land
};

// From now on SIGTERM, SIGINT and SIGHUP (a session ending, a plain kill) are close requests: they
// answer a box that is open and close the window once there is one. UI thread, before any other thread.
void watchCloseSignals();

// Creates and shows the window with its web view; nothing when there is no display to show it on.
std::unique_ptr<browserWindow> createWindow(const windowSettings& settings);
