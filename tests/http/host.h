// A running host on loopback for the HTTP tests: its own data folder, the embedded data.
#pragma once

#include <gtest/gtest.h>
#include "client.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "embedded.h"
#include "server.h"

class hostTest : public ::testing::Test {
protected:
    void SetUp() override {
        dataDir = std::filesystem::temp_directory_path() /
                  ("lectorna-http-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dataDir);
        auto made = newApplication(dataDir.string(), nullptr, reminders(), files());
        ASSERT_TRUE(made);
        app = std::move(made.value());
        auto started = app->start();
        ASSERT_TRUE(started) << started.error();
        server = std::move(started.value());
        const std::string& base = server->baseAddress();
        auto hostEnd = base.find('/', 7);
        host = base.substr(7, hostEnd - 7);
        prefix = base.substr(hostEnd, base.size() - hostEnd - 1);
        port = std::stoi(host.substr(host.find(':') + 1));
    }
    void TearDown() override {
        server.reset();
        std::filesystem::remove_all(dataDir);
    }

    // The reminder service the host gets; none unless a test's fixture brings one.
    virtual reminderService* reminders() { return nullptr; }
    // The files it serves; the embedded ones unless a test's fixture brings others.
    virtual const fileTree& files() { return embeddedTree(); }

    testHttp::Client client() const {
        testHttp::Client c("127.0.0.1", port);
        c.set_keep_alive(false);
        return c;
    }
    testHttp::Result get(const std::string& path, testHttp::Headers headers = {}) const { return client().Get(prefix + path, headers); }
    testHttp::Result put(const std::string& path, const std::string& body, testHttp::Headers headers = {}) const {
        return client().Put(prefix + path, headers, body, "application/json");
    }
    std::string stored() const {
        std::ifstream in(dataDir / "reading.json", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dataDir;
    std::unique_ptr<application> app;
    std::unique_ptr<webServer> server;
    std::string host, prefix;
    int port = 0;
};
