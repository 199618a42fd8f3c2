// Entry point: the reader's start-up in order, the way out in reverse, the headless --serve mode,
// adding a translation from the command line, and the speech and import child modes.
#include <csignal>
#include <cstdio>
#include <string>

#include "arguments.h"
#include "companion_linux.h"
#include "dialogs_linux.h"
#include "files.h"
#include "imports_linux.h"
#include "instance_linux.h"
#include "places_linux.h"
#include "reminders_linux.h"
#include "server.h"
#include "speech_linux.h"
#include "way_out.h"
#include "window_linux.h"

namespace {

constexpr const char* windowTitle = "Lectorna";
constexpr int windowWidth = 1160, windowHeight = 810;
constexpr int minimumWidth = 590, minimumHeight = 460;
constexpr const char* profileFolderName = "WebKit";

// Serves the reader to any local browser until SIGINT or SIGTERM; no lock, no window.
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

    linuxSpeech speech;
    linuxReminders reminders(dir);
    auto app = newApplication(dir, &speech, &reminders);
    if (!app) {
        std::fputs("The Bible catalogue could not be opened.\n", stderr);
        return 0;
    }
    removeTemporaryFiles(translationsFolder(dir), uploadTempPrefix);
    removeTemporaryFiles(translationsFolder(dir), importTempPrefix);
    linuxImporter importer(dir, app.value()->embedded);
    app.value()->importer = &importer;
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

// Adds the translation at `path` and prints what became of it; a reader that is open lists it
// the next time its page asks.
int addTranslation(const std::string& path) {
    std::string dir = dataFolder();
    if (dir.empty() || !makePrivateFolder(dir)) {
        std::fputs("Could not open your reading data folder.\n", stderr);
        return 1;
    }
    auto app = newApplication(dir, nullptr, nullptr);
    if (!app) {
        std::fputs("The Bible catalogue could not be opened.\n", stderr);
        return 1;
    }
    linuxImporter importer(dir, app.value()->embedded);
    auto added = importer.Add({path, "", "", ""});
    if (!added) {
        std::fprintf(stderr, "%s\n", added.error().c_str());
        return 1;
    }
    const addedTranslation& t = added.value();
    std::printf("Added %s as %s: %lld books, %lld verses.", t.label.c_str(), t.code.c_str(), static_cast<long long>(t.books),
                static_cast<long long>(t.verses));
    if (t.leftOut > 0) std::printf(" %lld books outside the 66 were left out.", static_cast<long long>(t.leftOut));
    std::printf("\n");
    return 0;
}

// A start-up failure: the box, then the way out (run by the caller's wayOut as it goes).
int failStartUp(const char* message) {
    showError(message);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == addTranslationArgument) return addTranslation(argv[2]);
    const std::string argument = commandArgument(argc, argv);
    if (argument == speechChildArgument) return runSpeechChild();
    if (argument == importChildArgument) return runImportChild();
    if (argument == addTranslationArgument) {
        std::fputs("Name the file or folder to add: lectorna --add-translation PATH\n", stderr);
        return 2;
    }
    if (argument == versionArgument) {
        std::printf("Lectorna %s\n", LECTORNA_RELEASE);
        return 0;
    }
    if (argument == helpArgument) {
        std::fputs(usageText, stdout);
        return 0;
    }
    if (argument == serveArgument) return serveHeadless();
    watchCloseSignals();
    wayOut out;

    // The data folder; it is not created yet.
    const std::string dataDir = dataFolder();
    if (dataDir.empty()) return failStartUp("Linux could not locate your local application data folder.");
    // The reminder service for it.
    auto& reminders = out.keep(std::make_unique<linuxReminders>(dataDir));
    // The argument; a reminder launch mode ends the process here.
    if (runReminderCommand(reminders, argument)) return 0;
    // From here on this thread is the UI thread.
    // The single-instance lock: a second instance hands over and ends.
    auto& lock = out.keep(instanceLock::claim(runtimeFolder(dataDir)));
    if (lock.holder() == instanceLock::role::secondInstance) {
        if (argument == companionArgument) writeCompanionRequest(dataDir);
        lock.askReaderToPresent();
        return 0;
    }
    if (lock.holder() != instanceLock::role::reader) return failStartUp("Could not start Lectorna.");
    // The data folder.
    if (!makePrivateFolder(dataDir)) return failStartUp("Could not open your reading data folder.");
    // Read-aloud.
    auto& speech = out.keep<speechEngine>(std::make_unique<linuxSpeech>(), [](speechEngine& s) { s.Stop(); });
    // The application.
    auto app = newApplication(dataDir, &speech, &reminders);
    if (!app) return failStartUp("The Bible catalogue could not be opened.");
    auto& application = out.keep(std::move(app.value()));
    // Adding translations; what a killed import left is removed first.
    removeTemporaryFiles(translationsFolder(dataDir), uploadTempPrefix);
    removeTemporaryFiles(translationsFolder(dataDir), importTempPrefix);
    auto& importer = out.keep(std::make_unique<linuxImporter>(dataDir, application.embedded));
    application.importer = &importer;
    // The web service.
    auto server = application.start();
    if (!server) return failStartUp("The offline reader could not start.");
    auto& service = out.keep(std::move(server.value()), [](webServer& s) { s.close(); });
    // The window.
    auto window = createWindow({windowTitle, windowWidth, windowHeight, dataDir + "/" + profileFolderName, downloadsFolder()});
    if (!window) return failStartUp("The WebKitGTK runtime is required. Install it from your distribution and open Lectorna again.");
    auto& reader = out.keep(std::move(window), [](browserWindow& w) { w.destroy(); });
    lock.onPresentRequest([&reader](const std::string& startupId) { reader.present(startupId); });
    // The minimum size.
    reader.setMinimumSize(minimumWidth, minimumHeight);
    // The first navigation.
    reader.navigate(service.baseAddress() + (argument == companionArgument ? "#companion" : ""));
    // The companion poller.
    out.keep(std::make_unique<companionPoller>(dataDir, reader), [](companionPoller& p) { p.stop(); });
    // The main loop, until the window is closed.
    reader.run();
    // The way out runs as `out` goes, the last registered first.
    return 0;
}
