// Read-aloud end to end: `lectorna --serve` speaks through its own speech child into a real
// PulseAudio null sink; and the speech child mode on its own.
#include <gtest/gtest.h>
#include "client.h"

#include <rapidjson/document.h>

#include <fstream>
#include <set>

#include "sound.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both sentences are compared whole with the error in a status, so a change of wording in the
// program has to be made here too.
constexpr const char* noVoice = "A matching espeak-ng voice for this Bible language is not installed.";
constexpr const char* noSound = "No sound output is available. Check that your sound server is running.";
constexpr auto speakingLimit = 60s;  // Psalm 117 at the fastest rate takes a few seconds

// One answer of the speech route. The defaulted comparison takes in all three members, so
// expecting {false, 0, ""} also asserts that no error is reported. Verse 0 stands for no verse,
// and the helpers below use verse -1 to mark an answer they could not use.
struct status {
    bool active = false;
    long long verse = 0;
    std::string error;
    bool operator==(const status&) const = default;
};

// GoogleTest finds this operator through the type's namespace and prints a readable status when a
// comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const status& s) {
    return out << "{active " << s.active << ", verse " << s.verse << ", error \"" << s.error << "\"}";
}

status parseStatus(const std::string& body) {
    rapidjson::Document doc;
    doc.Parse(body.c_str());
    status s;
    // The reason travels in the error member, and verse -1 keeps the result unequal to each status
    // the tests expect. Since active is false, follow() also ends on it instead of polling until
    // its limit.
    if (!doc.IsObject()) return {false, -1, "not an object: " + body};
    // RapidJSON asserts when operator[] names an absent member, so active and verse have to be in
    // each object parsed here. Only error is optional, and it stays empty when absent.
    s.active = doc["active"].GetBool();
    s.verse = doc["verse"].GetInt64();
    if (doc.HasMember("error")) s.error = doc["error"].GetString();
    return s;
}

// The values go into the JSON unescaped, so a book or translation with a quote or backslash would
// break the body. Verse 0 asks for the whole chapter. The default rate of 3 is the highest the
// route accepts, which keeps the spoken tests short.
std::string request(const char* book, int chapter, int verse, const char* translation = "kjv", int rate = 3) {
    return std::string("{\"book\":\"") + book + "\",\"chapter\":" + std::to_string(chapter) + ",\"verse\":" + std::to_string(verse) +
           ",\"translation\":\"" + translation + "\",\"rate\":" + std::to_string(rate) + "}";
}

// Starts one sound server for each test suite, not for each test. The derived fixtures inherit the
// static functions, so each of their suites creates the server before its first test and deletes
// it after its last; the tests in between share it through sound_.
class soundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sound_ = new sound::server(); }
    static void TearDownTestSuite() {
        delete sound_;
        sound_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(sound_->ready()) << "PulseAudio did not start"; }
    static sound::server* sound_;
};
sound::server* soundTest::sound_ = nullptr;

// A headless host with its own data folder, heard through the test's sound server.
class readAloud : public soundTest {
protected:
    void SetUp() override {
        soundTest::SetUp();
        startHost(sound_->env());
    }
    // The host goes first, so that it is not still using its data folder while that is removed. A
    // pid that is not positive means that there is no host to stop.
    void TearDown() override {
        if (host.pid > 0) host.stop();
        fs::remove_all(home);
    }

    // Starts the host with a fresh data folder and learns its address from the first line it
    // prints. The folder is named by process id, so the tests of one process reuse the name one
    // after another and rely on TearDown() to empty it.
    void startHost(const std::vector<std::string>& env) {
        home = fs::temp_directory_path() / ("lectorna-speech-" + std::to_string(::getpid()));
        fs::create_directories(home);
        auto withData = env;
        withData.push_back("XDG_DATA_HOME=" + home.string());
        host = sound::start({LECTORNA, "--serve"}, withData, true);
        ASSERT_GT(host.pid, 0);
        std::string base = host.readLine();
        ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
        auto hostEnd = base.find('/', 7);
        // The second argument of substr is a length, so the piece may run on past the port; stoi
        // stops at the slash. In the example above "4321/abc/" gives 4321.
        port = std::stoi(base.substr(base.find(':', 7) + 1, hostEnd));
        // The prefix keeps its leading slash and must end with one as well, because the routes are
        // appended directly as "api/speech".
        prefix = base.substr(hostEnd);
    }

    // Each call makes a new client that closes its connection after the answer, so no idle socket
    // of one request is left in the host during the next.
    testHttp::Client client() const {
        testHttp::Client c("127.0.0.1", port);
        c.set_keep_alive(false);
        return c;
    }
    testHttp::Result post(const std::string& body) const { return client().Post(prefix + "api/speech", body, "application/json"); }
    // A refused start comes back as verse -1 with the answer's body as the error. Comparing only
    // the error with "" is therefore enough to show that the request was accepted.
    status start(const std::string& body) const {
        auto res = post(body);
        if (!res || res->status != 200) return {false, -1, res ? res->body : "no answer"};
        return parseStatus(res->body);
    }
    status get() const {
        auto res = client().Get(prefix + "api/speech");
        return res ? parseStatus(res->body) : status{false, -1, "no answer"};
    }
    status stop() const {
        auto res = client().Delete(prefix + "api/speech");
        return res ? parseStatus(res->body) : status{false, -1, "no answer"};
    }

    // The verses reported while speaking, each once in the order heard, and the state after.
    std::pair<std::vector<long long>, status> follow() const {
        std::vector<long long> heard;
        status s;
        sound::eventually(
            [&] {
                s = get();
                // Polling sees the same verse many times and 0 before the first report. The
                // readings 0, 1, 1, 2 become the list 1, 2.
                if (s.active && s.verse != 0 && (heard.empty() || heard.back() != s.verse)) heard.push_back(s.verse);
                // Ends at the first idle status. If the limit passes instead, s is still active
                // and the caller's comparison with an idle status fails.
                return !s.active;
            },
            speakingLimit);
        return {heard, s};
    }

    // The speech child the host runs now.
    pid_t speechChild() const {
        pid_t found = -1;
        sound::eventually([&] {
            auto children = sound::childrenOf(host.pid);
            // Only a single child is taken as the answer. While a replaced child is still ending
            // next to its successor there are two, and the poll goes on; -1 is returned if one
            // child alone is not seen in time.
            if (children.size() == 1) found = children[0];
            return found > 0;
        });
        return found;
    }

    fs::path home;
    sound::process host;
    int port = 0;
    std::string prefix;
};

TEST_F(readAloud, WholeChapterIsReportedVerseByVerseThenIdleAndHeard) {
    // Recording begins before the request, so the start of the speech is not missed.
    sound::server::recording heard(*sound_);
    // The answer to a start carries verse 0, because the child has not reported a verse yet. The
    // numbers appear in later status requests.
    EXPECT_EQ(start(request("PSA", 117, 0)), (status{true, 0, ""}));
    auto [verses, after] = follow();
    EXPECT_EQ(verses, (std::vector<long long>{1, 2}));
    EXPECT_EQ(after, (status{false, 0, ""}));
    EXPECT_GT(heard.stop(), 1000) << "the null sink played only silence";
    // Polled, since the status may turn idle a moment before the child is gone from the process
    // table.
    EXPECT_TRUE(sound::eventually([&] { return sound::childrenOf(host.pid).empty(); })) << "a child was left after the natural end";
}

TEST_F(readAloud, AGivenVerseIsTheOnlyOneSpoken) {
    // The psalm has two verses, so a reading that started at verse 2 of more, or began at verse 1,
    // would show in the list that follow() returns.
    EXPECT_EQ(start(request("PSA", 117, 2)), (status{true, 0, ""}));
    auto [verses, after] = follow();
    EXPECT_EQ(verses, (std::vector<long long>{2}));
    EXPECT_EQ(after, (status{false, 0, ""}));
}

TEST_F(readAloud, InvalidRequestsAnswer400AndValidEdgesAreAccepted) {
    // Here the object is complete early, and 3000 spaces and text that is not JSON follow it. It
    // is expected to be accepted, even with an invalid UTF-8 byte at the very end, whereas the
    // same kind of byte inside the object is refused.
    const std::string padded = request("PSA", 117, 1) + std::string(3000, ' ') + "trailing bytes are never read";
    const std::string unfinished = "{\"book\":\"PSA\",\"chapter\":117,\"note\":\"" + std::string(2100, 'x') + "\"}";
    // The cases fix both edges of the rate: -3 and 3 pass, -4 and 4 do not. Wrong types, a
    // fractional chapter and a number too large for a double (1e400) are refused, while an unknown
    // member such as "speaker" is ignored if it is well formed.
    const std::pair<std::string, int> cases[] = {
        {request("PSA", 117, 1, "kjv", -4), 400},
        {request("PSA", 117, 1, "kjv", 4), 400},
        {request("PSA", 117, -1), 400},
        {"{\"book\":\"PSA\",\"chapter\":\"117\",\"translation\":\"kjv\"}", 400},
        {"{\"book\":7,\"chapter\":117,\"translation\":\"kjv\"}", 400},
        {"{\"book\":\"PSA\",\"chapter\":117.5,\"translation\":\"kjv\"}", 400},
        {"{\"book\":\"PSA\",\"chapter\":117,\"translation\":\"kjv\",\"rate\":1e400}", 400},
        {"[\"PSA\",117]", 400},
        // Found by fuzzing: invalid UTF-8, in a member read or one ignored, passed as well formed.
        {"{\"book\":\"PS\xff\",\"chapter\":117,\"translation\":\"kjv\"}", 400},
        {"{\"book\":\"PSA\",\"chapter\":117,\"translation\":\"kjv\",\"note\":\"\xc3\"}", 400},
        // ... and so did a lone low surrogate escape in a text member; a lone high one never did.
        {"{\"book\":\"PSA\\udc00\",\"chapter\":117,\"translation\":\"kjv\"}", 400},
        {"{\"book\":\"PSA\",\"chapter\":117,\"translation\":\"kjv\\ud83d\"}", 400},
        {"{\"book\":\"PSA\",", 400},
        {"", 400},
        {unfinished, 400},
        {request("PSA", 117, 1, "kjv", -3), 200},
        {request("PSA", 117, 1, "kjv", 3), 200},
        {"{\"book\":\"PSA\",\"chapter\":117,\"verse\":1,\"translation\":\"kjv\",\"speaker\":{\"loud\":true}}", 200},
        {padded, 200},
        {padded + "\xff", 200},
    };
    for (const auto& [body, want] : cases) {
        auto res = post(body);
        ASSERT_TRUE(res) << body;
        EXPECT_EQ(res->status, want) << body.substr(0, 120);
        if (want == 400) {
            EXPECT_EQ(res->body, "Invalid read-aloud request\n");
        } else {
            // Each accepted request replaces the reading begun by the one before, so the state is
            // back at verse 0 without an error each time.
            EXPECT_EQ(parseStatus(res->body), (status{true, 0, ""})) << body.substr(0, 120);
        }
    }
    // The last accepted case may still be speaking, so it is stopped here, which also shows that
    // none of the refused bodies left an error behind.
    EXPECT_EQ(stop(), (status{false, 0, ""}));
}

TEST_F(readAloud, NotFoundAnswersLeaveTheReadingPlaying) {
    // Psalm 119 is by far the longest chapter, so its reading is still going on when the five
    // refused requests have been answered.
    ASSERT_EQ(start(request("PSA", 119, 0)), (status{true, 0, ""}));
    pid_t playing = speechChild();
    // Each part of the reference fails in turn with a sentence of its own: an unknown book,
    // chapters 0 and 151 on either side of the psalms, an unknown translation, and verse 3 of a
    // psalm with two.
    const std::pair<std::string, std::string> cases[] = {
        {request("XYZ", 1, 0), "Chapter not found\n"},
        {request("PSA", 0, 0), "Chapter not found\n"},
        {request("PSA", 151, 0), "Chapter not found\n"},
        {request("PSA", 117, 0, "klingon"), "Translation not found\n"},
        {request("PSA", 117, 3), "Verse not found in this translation\n"},
    };
    for (const auto& [body, want] : cases) {
        auto res = post(body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << body;
        EXPECT_EQ(res->body, want) << body;
    }
    EXPECT_TRUE(get().active);
    // The same process id as before shows that the reading was neither stopped nor silently
    // started anew.
    EXPECT_EQ(sound::childrenOf(host.pid), std::vector<pid_t>{playing});
}

TEST_F(readAloud, HausaHasNoVoiceAndStopClearsTheError) {
    // The request itself is accepted. The missing voice is known only once the child has run, so
    // it appears in the status that follow() ends on, with no verse reported before it.
    EXPECT_EQ(start(request("JHN", 3, 16, "hau")).error, "");
    auto [verses, after] = follow();
    EXPECT_TRUE(verses.empty());
    EXPECT_EQ(after, (status{false, 0, noVoice}));
    EXPECT_EQ(get(), after) << "the error stays until the next start or stop";
    EXPECT_EQ(stop(), (status{false, 0, ""}));
    EXPECT_EQ(get(), (status{false, 0, ""}));
}

TEST_F(readAloud, FrenchIsSpoken) {
    EXPECT_EQ(start(request("JHN", 11, 35, "fra")), (status{true, 0, ""}));
    auto [verses, after] = follow();
    EXPECT_EQ(verses, (std::vector<long long>{35}));
    EXPECT_EQ(after, (status{false, 0, ""}));
}

TEST_F(readAloud, ASecondStartEndsTheFirstChildAndKeepsItsOwnState) {
    ASSERT_EQ(start(request("PSA", 119, 0)), (status{true, 0, ""}));
    pid_t first = speechChild();
    // Waiting for verse 1 makes sure that the first child is really reading when it is replaced,
    // not merely started.
    ASSERT_TRUE(sound::eventually([&] { return get().verse == 1; }));
    EXPECT_EQ(start(request("PSA", 117, 2)), (status{true, 0, ""}));
    EXPECT_TRUE(sound::eventually([&] { return !sound::exists(first); })) << "the first child was not ended and reaped";
    // Following the status to its end covers the time in which the first child ends. If its exit
    // or its verse lines were credited to the current reading, the list or the final state would
    // differ.
    auto [verses, after] = follow();
    EXPECT_EQ(verses, (std::vector<long long>{2}));
    EXPECT_EQ(after, (status{false, 0, ""})) << "the first child's end must not touch the second reading";
}

TEST_F(readAloud, StopEndsAndReapsTheChildAtOnce) {
    ASSERT_EQ(start(request("PSA", 119, 0)), (status{true, 0, ""}));
    pid_t child = speechChild();
    ASSERT_GT(child, 0);
    EXPECT_EQ(stop(), (status{false, 0, ""}));
    // The long psalm could not be finished within two seconds even at the fastest rate, so a child
    // gone by then was ended by the stop.
    EXPECT_TRUE(sound::eventually([&] { return !sound::exists(child); }, 2s));
    EXPECT_EQ(get(), (status{false, 0, ""}));
    EXPECT_EQ(stop(), (status{false, 0, ""})) << "stopping while idle";
}

TEST_F(readAloud, TheHostsEndLeavesNoChildRunningOrUnreaped) {
    ASSERT_EQ(start(request("PSA", 119, 0)), (status{true, 0, ""}));
    pid_t child = speechChild();
    ASSERT_GT(child, 0);
    int exit = host.stop(SIGTERM);
    // The host has to handle SIGTERM and leave with status 0; death by the signal itself would
    // make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
    // Checked once, without polling: by the time the host has ended, its child must already have
    // been ended and waited for.
    EXPECT_FALSE(sound::exists(child)) << "the speech child outlived the host or was left a zombie";
}

TEST_F(readAloud, TheChildIsOurExecutableInItsOwnGroupWithNoDescriptorOfTheHost) {
    auto keptOpen = client();  // one more socket in the host while the child starts
    keptOpen.set_keep_alive(true);
    // The request is what opens the socket; with keep-alive on it stays open in the host. The
    // client has to live until the descriptors are compared below.
    ASSERT_TRUE(keptOpen.Get(prefix + "api/speech"));
    ASSERT_EQ(start(request("PSA", 119, 0)), (status{true, 0, ""}));
    pid_t child = speechChild();
    ASSERT_GT(child, 0);
    EXPECT_EQ(sound::commandLine(child), (std::vector<std::string>{fs::canonical(LECTORNA).string(), "--speech-child"}));
    auto fields = sound::statFields(child);
    ASSERT_GT(fields.size(), 2u);
    // A process that leads its group has a group id equal to its own process id, so the two
    // numbers are compared.
    EXPECT_EQ(fields[2], std::to_string(child)) << "the child leads a process group of its own";
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(child) + "/exe"), fs::canonical(LECTORNA));

    // Maps each open descriptor of the child to the target of its link. Input and output are pipes
    // to the host, and standard error goes nowhere.
    auto mine = sound::descriptors(child);
    EXPECT_TRUE(mine[0].starts_with("pipe:")) << mine[0];
    EXPECT_TRUE(mine[1].starts_with("pipe:")) << mine[1];
    EXPECT_EQ(mine[2], "/dev/null");
    std::set<std::string> hosts;
    for (const auto& [fd, target] : sound::descriptors(host.pid)) hosts.insert(target);
    // Both ends of a pipe show the same "pipe:[number]" target under /proc, so finding the child's
    // output among the host's targets proves the connection.
    EXPECT_TRUE(hosts.contains(mine[1])) << "the host reads the other end of the output pipe";
    for (const auto& [fd, target] : mine) {
        // The three standard descriptors are shared on purpose, and /dev/null may be open in both
        // processes independently. Any other common target would have been inherited from the
        // host.
        if (fd <= 2 || target == "/dev/null") continue;
        EXPECT_FALSE(hosts.contains(target)) << "descriptor " << fd << " came from the host: " << target;
    }
    EXPECT_EQ(stop(), (status{false, 0, ""}));
}

// Only the status tells the translations without a voice; the answers to a start and a stop stay as they were.
TEST_F(readAloud, TheStatusListsTheTranslationsNoVoiceSpeaks) {
    auto res = client().Get(prefix + "api/speech");
    ASSERT_TRUE(res);
    // espeak-ng has English and French voices, and none for Igbo, Hausa or Yoruba.
    EXPECT_EQ(res->body, "{\"active\":false,\"verse\":0,\"voiceless\":[\"ibo\",\"hau\",\"yor\"]}\n");
    EXPECT_EQ(post(request("PSA", 117, 1))->body, "{\"active\":true,\"verse\":0}\n");
    EXPECT_EQ(client().Delete(prefix + "api/speech")->body, "{\"active\":false,\"verse\":0}\n");
}

// Without a sound server (a runtime folder where none runs, and no sound card to fall back on)
// the child cannot play and says so, apart from a missing voice.
class readAloudWithoutSound : public readAloud {
protected:
    // Calls soundTest::SetUp() directly, because readAloud::SetUp() would start the host with the
    // working sound server. The silent folder must exist before the host is given its paths.
    void SetUp() override {
        soundTest::SetUp();
        silent = fs::temp_directory_path() / ("lectorna-silent-" + std::to_string(::getpid()));
        fs::create_directories(silent);
        // Opening the stream creates an empty file. As the ALSA configuration it defines no device
        // that playback could fall back on.
        std::ofstream(silent / "asound.conf").flush();
        startHost(silentEnvironment());
    }
    void TearDown() override {
        readAloud::TearDown();
        fs::remove_all(silent);
    }
    // Closes each way to sound: the runtime folder holds no server socket, PULSE_SERVER names a
    // socket that does not exist, and ALSA reads the empty configuration.
    std::vector<std::string> silentEnvironment() const {
        return sound::environment({{"XDG_RUNTIME_DIR", silent.string()},
                                   {"PULSE_SERVER", "unix:" + (silent / "pulse" / "native").string()},
                                   {"ALSA_CONFIG_PATH", (silent / "asound.conf").string()}});
    }
    fs::path silent;
};

TEST_F(readAloudWithoutSound, NoSoundOutputIsReportedWhenTheChildEnds) {
    EXPECT_EQ(start(request("PSA", 117, 1)), (status{true, 0, ""}));
    auto [verses, after] = follow();
    // The verses are left uncompared on purpose. The child prints a verse number before it tries
    // to play it, so whether a poll catches the number depends on timing.
    EXPECT_EQ(after, (status{false, 0, noSound}));
    EXPECT_EQ(stop(), (status{false, 0, ""}));
    EXPECT_EQ(start(request("JHN", 3, 16, "hau")).error, "");
    EXPECT_EQ(follow().second, (status{false, 0, noVoice})) << "a missing voice is told before any sound is tried";
}

TEST_F(readAloudWithoutSound, TheChildReportsTheMissingOutputOnItsOwnLine) {
    const std::string payload = R"({"rate":3,"language":"","verses":[{"number":16,"text":"For God so loved the world."}]})";
    auto child = sound::start({LECTORNA, "--speech-child"}, silentEnvironment(), true);
    ASSERT_GT(child.pid, 0);
    // The payload is far smaller than a pipe's buffer, so a single write takes it whole without
    // waiting for the child to read.
    ASSERT_EQ(::write(child.input, payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
    ::close(child.input);
    // The number no longer belongs to this process object and may be given to another file, so it
    // is cleared right after the close, which is what gives the child its end of input.
    child.input = -1;
    EXPECT_EQ(child.readAll(), "16\nNO_AUDIO:\n");
    int exit = child.reap();
    // Status 4 stands for missing sound output, apart from 2 for a missing voice and 1 for a
    // payload that is refused, as in the table of the next suite.
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 4) << exit;
}

// The child mode on its own: payload in, number lines and exit status out.
class speechChild : public soundTest {};

TEST_F(speechChild, ReadsThePayloadAndReportsEachVerseBeforeSpeakingIt) {
    struct example {
        std::string payload;
        std::string output;
        int status;
    };
    // A verse is reported even when its text is empty, and its number may be negative. The voice
    // is checked even without verses, and "HA" is reported in lower case. Unlike the speech route,
    // this mode refuses anything after the object, as the payload ending in " {}" shows.
    const example cases[] = {
        {R"({"rate":3,"language":"","verses":[{"number":1,"text":"Jesus wept."},{"number":2,"text":""}]})", "1\n2\n", 0},
        {R"({"rate":-3,"language":"en","verses":[{"number":-7,"text":"Amen."}],"voice":"ignored"})", "-7\n", 0},
        {R"({"rate":0,"language":"fr","verses":[{"number":35,"text":"Jésus pleura.","extra":[1]}]})", "35\n", 0},
        {R"({"rate":0,"language":"","verses":[]})", "", 0},
        {R"({"rate":0,"language":"yo","verses":[{"number":1,"text":"Olorun"}]})", "NO_VOICE:yo\n", 2},
        {R"({"rate":0,"language":"HA","verses":[]})", "NO_VOICE:ha\n", 2},
        {R"({"rate":"1","language":"","verses":[]})", "", 1},
        {R"({"rate":4,"language":"","verses":[]})", "", 1},
        {R"({"rate":0,"language":"","verses":{"number":1}})", "", 1},
        {R"({"rate":0,"language":"","verses":[{"number":"1","text":"x"}]})", "", 1},
        {R"({"rate":0,"language":"","verses":[]} {})", "", 1},
        {R"({"rate":0,)", "", 1},
        {"", "", 1},
    };
    for (const auto& c : cases) {
        auto child = sound::start({LECTORNA, "--speech-child"}, sound_->env(), true);
        ASSERT_GT(child.pid, 0);
        ASSERT_EQ(::write(child.input, c.payload.data(), c.payload.size()), static_cast<ssize_t>(c.payload.size()));
        ::close(child.input);
        child.input = -1;
        // Reading until the child closes its output comes before reaping, so the child cannot be
        // stuck on a full pipe while the test waits for its exit.
        EXPECT_EQ(child.readAll(), c.output) << c.payload;
        int exit = child.reap();
        EXPECT_TRUE(WIFEXITED(exit)) << c.payload;
        EXPECT_EQ(WEXITSTATUS(exit), c.status) << c.payload;
    }
}

}  // namespace
