// The read-aloud engine: one speech child per reading, its number lines turned into the status.
#include "speech_linux.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <system_error>
#include <thread>

#include <espeak-ng/espeak_ng.h>

#include "children_linux.h"
#include "json.h"
#include "text.h"

struct linuxSpeech::child {
    pid_t pid = 0;  // also its process group
    int input = -1;
    int output = -1;
    bool ended = false;  // exited and about to be reaped: its group must not be signalled; guarded by mu
};

namespace {

constexpr const char* ownExecutable = "/proc/self/exe";
constexpr std::size_t maxLineBytes = 65536;  // a line with its line feed
constexpr std::string_view noVoicePrefix = "NO_VOICE:";
constexpr std::string_view noAudioPrefix = "NO_AUDIO:";

constexpr const char* cannotLocate = "Could not locate Linux speech services.";
constexpr const char* cannotStart = "Could not start Linux read aloud.";
constexpr const char* noVoice = "A matching espeak-ng voice for this Bible language is not installed.";
constexpr const char* couldNotFinish = "Linux read aloud could not finish. Check your installed speech voices.";
constexpr const char* noSound = "No sound output is available. Check that your sound server is running.";

// {"rate":…,"language":…,"verses":[{"number":…,"text":…},…]}
std::string speechPayload(int rate, const std::string& language, const std::vector<verse>& verses) {
    std::string out = "{\"rate\":" + std::to_string(rate) + ",\"language\":";
    appendJSONString(out, language);
    out += ",\"verses\":[";
    for (std::size_t i = 0; i < verses.size(); ++i) {
        if (i) out += ',';
        out += "{\"number\":" + std::to_string(verses[i].Number) + ",\"text\":";
        appendJSONString(out, verses[i].Text);
        out += '}';
    }
    out += "]}";
    return out;
}

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\n\v\f\r";
    auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// A decimal integer with an optional sign and nothing else.
std::optional<std::int64_t> decimal(std::string_view s) {
    bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (error != std::errc() || magnitude > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the child is gone or closed its input
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

linuxSpeech::linuxSpeech() : program_(ownExecutable), arguments_{"", speechChildArgument}, ownExecutable_(true) {}

linuxSpeech::linuxSpeech(std::string program, std::vector<std::string> arguments)
    : program_(std::move(program)), arguments_(std::move(arguments)), ownExecutable_(false) {}

linuxSpeech::~linuxSpeech() {
    std::unique_lock lock(mu);
    stopLocked();
    readersDone_.wait(lock, [this] { return readers_ == 0; });
}

void linuxSpeech::Start(const std::vector<verse>& verses, int rate, const std::string& language) {
    std::lock_guard lock(mu);
    stopLocked();
    std::vector<verse> spoken;
    spoken.reserve(verses.size());
    for (const verse& v : verses) spoken.push_back({v.Number, trimmedWithoutPilcrows(v.Text)});
    std::string payload = speechPayload(rate, language, spoken);

    std::vector<std::string> arguments = arguments_;
    if (ownExecutable_) {
        // argv[0] names the executable; the image itself is started through the link, which
        // holds even when the file has been replaced since.
        char path[PATH_MAX];
        ssize_t n = ::readlink(ownExecutable, path, sizeof path);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) {
            state.Error = cannotLocate;
            return;
        }
        arguments[0].assign(path, static_cast<std::size_t>(n));
    }
    // Standard input the payload, standard output the number lines, standard error the null device.
    auto spawned = startChild(program_, arguments, {.pipeInput = true, .pipeOutput = true, .quietErrors = true, .ownGroup = true});
    if (!spawned) {
        state.Error = cannotStart;
        return;
    }
    auto started = std::make_shared<child>();
    started->pid = spawned.value().pid;
    started->input = spawned.value().input;
    started->output = spawned.value().output;
    process = started;
    state = {true, 0, ""};
    ++readers_;
    try {
        std::thread([this, started, payload = std::move(payload)]() mutable { readOutput(std::move(started), std::move(payload)); }).detach();
    } catch (const std::system_error&) {
        // Without its reader nobody would reap the child: end it here.
        ::kill(-started->pid, SIGKILL);
        while (::waitpid(started->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(started->input);
        ::close(started->output);
        process.reset();
        --readers_;
        state = {false, 0, cannotStart};
    }
}

speechState linuxSpeech::State() {
    std::lock_guard lock(mu);
    return state;
}

void linuxSpeech::Stop() {
    std::lock_guard lock(mu);
    stopLocked();
}

// Asked of espeak-ng in this process, which never opens its output: only the voice list is read.
bool linuxSpeech::HasVoice(const std::string& language) {
    std::lock_guard lock(voicesMu_);
    auto known = voiced_.find(language);
    if (known != voiced_.end()) return known->second;
    if (voiced_.empty()) espeak_ng_InitializePath(nullptr);
    return voiced_[language] = voiceInstalled(language);
}

void linuxSpeech::stopLocked() {
    if (process) {
        if (!process->ended) ::kill(-process->pid, SIGKILL);  // the whole group, so audio ends at once
        process.reset();
    }
    state = {};
}

void linuxSpeech::readOutput(std::shared_ptr<child> c, std::string payload) {
    // A child that ends before reading its input gives EPIPE here instead of a signal.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    writeAll(c->input, payload);
    ::close(c->input);

    auto apply = [&](std::string_view line) {
        line = trimmed(line);
        if (line.starts_with(noVoicePrefix) || line.starts_with(noAudioPrefix)) {
            std::lock_guard lock(mu);
            if (process == c) state.Error = line.starts_with(noVoicePrefix) ? noVoice : noSound;
        } else if (auto number = decimal(line)) {
            std::lock_guard lock(mu);
            if (process == c) state.Verse = *number;
        }
    };
    std::string pending;
    char buffer[4096];
    bool tooLong = false;
    for (;;) {
        ssize_t n = ::read(c->output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t from = 0;
        for (std::size_t end; (end = pending.find('\n', from)) != std::string::npos; from = end + 1) {
            if (end - from + 1 > maxLineBytes) {
                tooLong = true;
                break;
            }
            std::string_view line(pending.data() + from, end - from);
            if (line.ends_with('\r')) line.remove_suffix(1);
            apply(line);
        }
        if (tooLong) break;
        pending.erase(0, from);
        if (pending.size() >= maxLineBytes) {  // its line feed could not fit any more
            tooLong = true;
            break;
        }
    }
    if (!tooLong && !pending.empty()) apply(pending);
    ::close(c->output);  // a child still writing now fails instead of blocking

    // Waits without reaping, so that the pid and its group stay taken until Stop can no longer signal them.
    siginfo_t info{};
    int rc;
    do rc = ::waitid(P_PID, static_cast<id_t>(c->pid), &info, WEXITED | WNOWAIT);
    while (rc != 0 && errno == EINTR);
    bool failed = rc != 0 || info.si_code != CLD_EXITED || info.si_status != 0;

    std::lock_guard lock(mu);
    c->ended = true;
    ::waitpid(c->pid, nullptr, 0);  // a zombie by now: this does not wait
    if (process == c) {
        std::string noted = std::move(state.Error);
        process.reset();
        state = {};
        if (!noted.empty()) state.Error = std::move(noted);
        else if (failed) state.Error = couldNotFinish;
    }
    if (--readers_ == 0) readersDone_.notify_all();
}
