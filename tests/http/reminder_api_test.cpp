// The reminder routes over a real loopback server with the real reminder service; only systemctl is
// the fake one. (The test route starts the running executable, so it is tested on the product itself.)
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "host.h"
#include "reminders_linux.h"

namespace {

namespace fs = std::filesystem;

// Sends GET and PUT requests to /api/reminder and checks the replies together with what is left on
// disk: reminder.json, the timer unit and the calls recorded by the fake systemctl. The fixture
// points the environment at a private folder before the base fixture sets up, and its reminders()
// override supplies a linuxReminders working on the test's data folder. Tests can therefore plant
// a broken settings file or a failing systemctl command and see both the reply and the state it
// leaves.
const std::string invalidTime = "Choose a valid reminder time.\n";

class reminderApiTest : public hostTest {
protected:
    void SetUp() override {
        // The process ID and test name keep tests running at the same time out of each other's
        // folder.
        config = fs::temp_directory_path() /
                 ("lectorna-http-config-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(config);
        fs::create_directories(config / "fake");
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("FAKE_SYSTEMCTL", (config / "fake").c_str(), 1);
        ::setenv("LECTORNA_SYSTEMCTL", FAKE_SYSTEMCTL_PATH, 1);
        // Runs last, so the variables and the folders they name are in place before the base
        // fixture does anything.
        hostTest::SetUp();
    }
    void TearDown() override {
        hostTest::TearDown();
        fs::remove_all(config);
    }
    reminderService* reminders() override {
        // The fixture keeps ownership and hands out a plain pointer; a second call would destroy
        // the service the first pointer refers to.
        service = std::make_unique<linuxReminders>(dataDir.string());
        return service.get();
    }

    std::string file(const fs::path& path) const {
        // A missing file reads as an empty string, so calls() is also empty when no log was ever
        // created.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string reminderFile() const { return file(dataDir / "reminder.json"); }
    std::string calls() const { return file(config / "fake" / "calls"); }
    bool timerExists() const { return fs::exists(config / "systemd" / "user" / reminderTimerUnit); }

    fs::path config;
    std::unique_ptr<linuxReminders> service;
};

TEST_F(reminderApiTest, GetShowsTheDefaultsUntilAPutStoresAndEchoesTheSettings) {
    auto initial = get("/api/reminder");
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->status, 200);
    EXPECT_EQ(initial->body, "{\"enabled\":false,\"time\":\"07:00\"}\n");
    EXPECT_EQ(initial->get_header_value("Content-Type"), "application/json; charset=utf-8");

    auto on = put("/api/reminder", R"({"enabled":true,"time":"07:30"})");
    ASSERT_TRUE(on);
    EXPECT_EQ(on->status, 200);
    EXPECT_EQ(on->body, "{\"enabled\":true,\"time\":\"07:30\"}\n");
    EXPECT_TRUE(timerExists());
    // A separate read shows that the PUT stored the settings and did not merely echo them.
    EXPECT_EQ(get("/api/reminder")->body, "{\"enabled\":true,\"time\":\"07:30\"}\n");

    // Only a time: stored as off at that time, and the timer goes.
    auto off = put("/api/reminder", "{\"time\":\"06:00\"}\n");
    EXPECT_EQ(off->status, 200);
    EXPECT_EQ(off->body, "{\"enabled\":false,\"time\":\"06:00\"}\n");
    EXPECT_EQ(reminderFile(), "{\"enabled\":false,\"time\":\"06:00\"}\n");
    EXPECT_FALSE(timerExists());
}

TEST_F(reminderApiTest, PutRefusesAnythingButOneObjectWithAValidTimeWithTheOneText) {
    // The valid body is 31 bytes: with 512 spaces it is 543 and refused, with 481 it is exactly
    // 512 and accepted.
    const std::size_t limit = 512;
    const std::string valid = R"({"enabled":true,"time":"07:30"})";
    const std::pair<const char*, std::string> cases[] = {
        {"one-digit hour", R"({"enabled":true,"time":"7:30"})"},
        {"hour 24", R"({"enabled":true,"time":"24:00"})"},
        {"trailing space in the time", R"({"enabled":true,"time":"07:30 "})"},
        {"no time", R"({"enabled":true})"},
        {"a third member", R"({"enabled":true,"time":"07:30","sound":false})"},
        {"a second object", valid + valid},
        {"a second value after white space", valid + "\n true"},
        {"enabled as a string", R"({"enabled":"true","time":"07:30"})"},
        {"an array", R"([true,"07:30"])"},
        {"malformed", R"({"enabled":true,"time":)"},
        {"empty body", ""},
        {"past the limit", valid + std::string(limit, ' ')},
    };
    for (const auto& [what, body] : cases) {
        auto res = put("/api/reminder", body);
        ASSERT_TRUE(res) << what;
        EXPECT_EQ(res->status, 400) << what;
        EXPECT_EQ(res->body, invalidTime) << what;
        // The cases share one data folder, so this check needs every earlier PUT to have been
        // refused; the accepted body comes after the loop.
        EXPECT_FALSE(fs::exists(dataDir / "reminder.json")) << what;
        EXPECT_EQ(calls(), "") << what << ": systemd is not asked";
    }
    auto atLimit = put("/api/reminder", valid + std::string(limit - valid.size(), ' '));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->status, 200) << "white space up to the limit";
}

TEST_F(reminderApiTest, ServiceErrorsReachThePageAsTheirText) {
    fs::create_directories(dataDir);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // request. The hour 25 makes the stored settings unreadable.
    std::ofstream(dataDir / "reminder.json") << R"({"enabled":true,"time":"25:00"})";
    auto read = get("/api/reminder");
    EXPECT_EQ(read->status, 500);
    EXPECT_EQ(read->body, "Reading reminder settings could not be opened.\n");
    auto on = put("/api/reminder", R"({"enabled":true,"time":"08:00"})");
    EXPECT_EQ(on->status, 500);
    EXPECT_EQ(on->body, "Could not read your current reminder. Turn it off and try again.\n");
    // Turning the reminder off succeeds despite the unreadable file and replaces it, so the next
    // GET works again.
    EXPECT_EQ(put("/api/reminder", R"({"enabled":false,"time":"08:00"})")->status, 200);
    EXPECT_EQ(get("/api/reminder")->body, "{\"enabled\":false,\"time\":\"08:00\"}\n");

    // From here the fake fails on daemon-reload; the refused PUT must leave no timer and keep the
    // earlier settings, off at 08:00.
    std::ofstream(config / "fake" / "fail") << "daemon-reload\n";
    auto refused = put("/api/reminder", R"({"enabled":true,"time":"08:00"})");
    EXPECT_EQ(refused->status, 500);
    EXPECT_EQ(refused->body, "systemd could not save the reminder. Check that the systemd user manager is running for your account.\n");
    EXPECT_FALSE(timerExists());
    EXPECT_EQ(reminderFile(), "{\"enabled\":false,\"time\":\"08:00\"}\n");
}

TEST_F(reminderApiTest, AStartClearsTheTemporaryFilesOfAKilledReminderSave) {
    EXPECT_EQ(put("/api/reminder", R"({"time":"06:00"})")->status, 200);
    // Cut-off JSON under temporary names imitates saves that stopped half way.
    for (const char* name : {".reminder-1234.tmp", ".reminder-7.tmp"}) std::ofstream(dataDir / name) << "{\"enabled\":";
    auto again = app->start();
    ASSERT_TRUE(again);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dataDir)) left.push_back(entry.path().filename().string());
    // Comparing the whole listing catches both a temporary file that stayed and a reminder.json
    // that was lost.
    EXPECT_EQ(left, std::vector<std::string>{"reminder.json"});
}

}  // namespace
