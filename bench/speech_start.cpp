// Read-aloud start: the POST's own answer time, and the time from sending the POST to the first
// verse that GET reports, for a one-verse request to `lectorna --serve` playing into a PulseAudio
// null sink of this program's own.
#include "client.h"

#include "sound.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Counts the measured starts only; the loop in main makes one more and discards it. Being odd, it
// gives a true middle value: index 12 of 25 after sorting.
constexpr int runs = 25;
// Counted from sending the POST, so the POST's own answer time uses part of it.
constexpr auto startDeadline = 10s;
constexpr const char* oneVerse = R"({"book":"JHN","chapter":11,"verse":35,"translation":"kjv","rate":0})";

double milliseconds(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy, so the caller's order is kept. The values must not be empty, since the
// median, front and back are read unchecked.
void report(const char* what, std::vector<double> values, double goal) {
    std::sort(values.begin(), values.end());
    double median = values[values.size() / 2];
    std::printf("%-40s median %7.2f ms  min %7.2f  max %7.2f  (goal %g ms: %s)\n", what, median, values.front(), values.back(), goal,
                median <= goal ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <lectorna executable>\n", argv[0]);
        return 2;
    }
    sound::server sound;
    const fs::path data = sound.runtimeDir() / "data";
    fs::create_directories(data);
    sound::process host = sound::start({argv[1], "--serve"}, sound.env({{"XDG_DATA_HOME", data.string()}}), true);
    // An empty line fails the address test below, so a host that did not start takes the error
    // branch.
    std::string base = host.pid > 0 ? host.readLine() : "";
    int status = 1;
    if (sound.ready() && base.starts_with("http://127.0.0.1:")) {
        auto hostEnd = base.find('/', 7);
        int port = std::stoi(base.substr(base.find(':', 7) + 1, hostEnd));
        std::string route = base.substr(hostEnd) + "api/speech";
        testHttp::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);  // as browsers do
        std::vector<double> answered, firstVerse;
        for (int i = 0; i <= runs; ++i) {
            auto sent = clock_type::now();
            auto res = client.Post(route, oneVerse, "application/json");
            auto answer = clock_type::now();
            if (!res || res->status != 200) break;
            bool reported = false;
            // Polls without a pause, so the measured time is only as fine as one GET round trip.
            while (!reported && clock_type::now() - sent < startDeadline) {
                auto poll = client.Get(route);
                reported = poll && poll->body.find("\"verse\":35") != std::string::npos;
            }
            auto heard = clock_type::now();
            // Sent even when no verse was reported, so that no reading carries over into the next
            // run.
            client.Delete(route);
            if (!reported) break;
            if (i == 0) continue;  // the first start also loads the translation
            answered.push_back(milliseconds(answer - sent));
            firstVerse.push_back(milliseconds(heard - sent));
        }
        // One failed run leaves fewer values and nothing is reported. A missed goal still exits
        // with 0.
        if (answered.size() == runs) {
            report("POST /api/speech answered", answered, 5);
            report("POST to first verse reported by GET", firstVerse, 150);
            status = 0;
        } else {
            std::fprintf(stderr, "read-aloud did not start\n");
        }
    } else {
        std::fprintf(stderr, "the sound server or the host did not start\n");
    }
    host.stop();
    return status;
}
