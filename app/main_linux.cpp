// Entry point: the headless mode (--serve) for now; the reader window comes with the desktop host.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files.h"
#include "server.h"

namespace {

// Read-aloud and reminders arrive later; until then the host runs with these.
class inactiveSpeech final : public speechEngine {
public:
    void Start(const std::vector<verse>&, int, const std::string&) override {}
    speechState State() override { return {}; }
    void Stop() override {}
};

class noReminders final : public reminderService {
public:
    std::optional<std::string> Set(const reminderSettings&) override { return "Reminders are not available yet."; }
    reminderSettings Settings() override { return {}; }
    std::optional<std::string> Test() override { return "Reminders are not available yet."; }
};

// $XDG_DATA_HOME/Orvane/Lectorna/Data, with the XDG default under the home folder.
std::string dataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && *xdg == '/') base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.local/share";
    if (base.empty()) return {};
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/Orvane/Lectorna/Data";
}

// Serves the reader to any local browser until SIGINT or SIGTERM.
int serveHeadless() {
    std::string dir = dataFolder();
    if (dir.empty() || !makePrivateFolder(dir)) {
        std::fputs("Could not open your reading data folder.\n", stderr);
        return 0;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before any thread starts

    inactiveSpeech speech;
    noReminders reminders;
    auto app = newApplication(dir, &speech, &reminders);
    if (!app) {
        std::fputs("The Bible catalogue could not be opened.\n", stderr);
        return 0;
    }
    auto server = app.value()->start();
    if (!server) {
        std::fputs("The offline reader could not start.\n", stderr);
        return 0;
    }
    std::printf("%s\n", server.value()->baseAddress().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    server.value()->close();
    speech.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string argument = argc == 2 ? argv[1] : "";
    if (argument == "--serve") return serveHeadless();
    std::fputs("The reader window is not built yet; start with --serve and open the printed address.\n", stderr);
    return 0;
}
