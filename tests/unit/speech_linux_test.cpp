// The read-aloud engine's own rules, with a small shell script as its child: the payload it
// writes, how it reads the child's lines and how the child's end becomes the status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "speech_linux.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both texts are compared whole with the engine's error, so a change of wording in the engine has
// to be made here too.
constexpr const char* noVoice = "A matching espeak-ng voice for this Bible language is not installed.";
constexpr const char* couldNotFinish = "Linux read aloud could not finish. Check your installed speech voices.";

// Polls every 2 ms, since the engine's state changes while the child runs. The condition is tried
// before the clock, so one that already holds returns at once; after 10 seconds the answer is
// false.
bool eventually(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The argument list starts with the program's own name, "sh", as exec expects, and the script
// follows -c.
linuxSpeech scripted(const std::string& script) { return linuxSpeech("/bin/sh", {"sh", "-c", script}); }

TEST(SpeechEngine, WritesThePayloadWithoutPilcrowsOrOuterWhiteSpace) {
    // The process id in the name keeps two runs at the same time from writing to one file.
    const fs::path written = fs::temp_directory_path() / ("lectorna-payload-" + std::to_string(::getpid()));
    struct example {
        std::vector<verse> verses;
        int rate;
        std::string language;
        std::string payload;
    };
    const example cases[] = {
        {{{1, "¶ In the beginning\u3000"}, {2, " A¶B "}, {3, ""}}, -3, "",
         R"({"rate":-3,"language":"","verses":[{"number":1,"text":"In the beginning"},{"number":2,"text":"AB"},{"number":3,"text":""}]})"},
        {{{35, "Jésus pleura. <b>&</b>"}}, 3, "fr", R"({"rate":3,"language":"fr","verses":[{"number":35,"text":"Jésus pleura. \u003cb\u003e\u0026\u003c/b\u003e"}]})"},
        {{{1, "x"}}, 0, "yo", R"({"rate":0,"language":"yo","verses":[{"number":1,"text":"x"}]})"},
        {{}, 0, "ha", R"({"rate":0,"language":"ha","verses":[]})"},
    };
    for (const auto& c : cases) {
        // Without this, a child that wrote nothing could pass on the file left by the case before.
        fs::remove(written);
        // cat ends when its input ends, so the wait below succeeds only if the engine closes the
        // child's input after the payload. By then the file is complete.
        auto engine = scripted("cat > '" + written.string() + "'");
        engine.Start(c.verses, c.rate, c.language);
        ASSERT_TRUE(eventually([&] { return !engine.State().Active; }));
        std::ifstream in(written);
        std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, c.payload);
        EXPECT_EQ(engine.State().Error, "");
    }
    fs::remove(written);
}

// Each child writes its lines and then a NO_VOICE line, so that the verse seen with the error is
// the one the earlier lines left.
TEST(SpeechEngine, NumberLinesSetTheVerseAndOtherLinesAreIgnored) {
    // White space and a carriage return around a number are allowed, and so is a sign. Text after
    // the digits, a bare sign, an empty line, NO_VOICE without its colon and a number too large
    // for 64 bits leave the earlier 4 standing.
    const std::pair<std::string, std::int64_t> cases[] = {
        {"4\\n 7 \\r\\n", 7},
        {"4\\n+8\\n", 8},
        {"4\\n-2\\n", -2},
        {"4\\n12abc\\n", 4},
        {"4\\n1 2\\n", 4},
        {"4\\n\\n\\n", 4},
        {"4\\n+\\n-\\n", 4},
        {"4\\nNO_VOICE\\n", 4},
        {"4\\n99999999999999999999\\n", 4},
    };
    for (const auto& [lines, verse] : cases) {
        // The sleep keeps the child running, so that the error can be seen while the reading is
        // still active. exec puts it in the shell's place, so it is the engine's own child.
        auto engine = scripted("printf '" + lines + "NO_VOICE:\\n'; exec sleep 30");
        engine.Start({{1, "x"}}, 0, "");
        ASSERT_TRUE(eventually([&] { return engine.State().Error == noVoice; })) << lines;
        EXPECT_EQ(engine.State().Verse, verse) << lines;
        EXPECT_TRUE(engine.State().Active);
        engine.Stop();
        EXPECT_EQ(engine.State().Error, "");
    }
}

TEST(SpeechEngine, ALineLongerThanTheLimitEndsTheReading) {
    // 65,535 bytes and the line feed still fit; one more byte does not.
    const std::pair<std::size_t, bool> cases[] = {{65535, true}, {65536, false}, {200000, false}};
    for (const auto& [length, read] : cases) {
        auto engine = scripted("head -c " + std::to_string(length) + " /dev/zero | tr '\\0' x; printf '\\nNO_VOICE:xx\\n'");
        engine.Start({{1, "x"}}, 0, "");
        ASSERT_TRUE(eventually([&] { return !engine.State().Active; })) << length;
        EXPECT_EQ(engine.State().Error == noVoice, read) << length;
    }
}

TEST(SpeechEngine, TheChildsEndBecomesTheStatus) {
    // A missing voice outranks the exit code: the message is the same for exit 2 and exit 0.
    // Without such a line, a non-zero exit or a signal gives the general failure.
    const std::pair<std::string, std::string> cases[] = {
        {"cat > /dev/null; echo 1; echo 2", ""},
        {"exit 3", couldNotFinish},
        {"kill -9 $$", couldNotFinish},
        {"echo 1; echo NO_VOICE:yo; exit 2", noVoice},
        {"echo NO_VOICE:yo; exit 0", noVoice},
        {"exec 1>&-; sleep 0.2; exit 4", couldNotFinish},  // output closed first: the exit is still awaited
    };
    for (const auto& [script, error] : cases) {
        auto engine = scripted(script);
        engine.Start({{1, "x"}}, 0, "");
        ASSERT_TRUE(eventually([&] { return !engine.State().Active; })) << script;
        auto s = engine.State();
        // The verse goes back to 0 at the end, although some of the scripts had printed verse
        // numbers.
        EXPECT_EQ(s.Verse, 0) << script;
        EXPECT_EQ(s.Error, error) << script;
    }
}

TEST(SpeechEngine, StartAndStopClearTheErrorAndAFailedStartIsReported) {
    auto engine = scripted("exit 3");
    engine.Start({{1, "x"}}, 0, "");
    ASSERT_TRUE(eventually([&] { return engine.State().Error == couldNotFinish; }));
    engine.Stop();
    EXPECT_EQ(engine.State().Error, "");

    linuxSpeech missing("/nonexistent/program", {"program"});
    missing.Start({{1, "x"}}, 0, "");
    // The state is read with no wait, so a program that cannot be run must be reported by the time
    // Start returns.
    auto s = missing.State();
    EXPECT_FALSE(s.Active);
    EXPECT_EQ(s.Error, "Could not start Linux read aloud.");
}

}  // namespace
