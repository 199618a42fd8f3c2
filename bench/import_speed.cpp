// Adding translations: `lectorna --add-translation` for the ASV SWORD module and the French USFM
// tarball, each into a fresh data folder, against the 5 s goal; then the first chapter an added
// translation serves (a cold load of its file and the lookup) beside the embedded edition's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "server.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

// Timed imports per translation. The count is odd, so the median is a time that was really
// measured: index 2 of 5 sorted values.
constexpr int runs = 5;
constexpr int loads = 9;
constexpr double addGoalMs = 5000;

double milliseconds(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy, so sorting leaves the caller's vector in run order. It needs at least one
// value. With an even count it returns the upper of the two middle values: for 4 values that is
// index 2, the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* what, const std::vector<double>& values, const char* goal) {
    auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("%-48s median %8.1f ms  min %8.1f  max %8.1f  %s\n", what, median(values), *low, *high, goal);
}

// Runs the executable's --add-translation into `home`; false when it failed.
bool add(const std::string& lectorna, const fs::path& home, const fs::path& source) {
    // The variable is set for this one command only, so the import writes below `home` while the
    // benchmark's own environment stays as it was. Standard output is dropped, but error messages
    // still reach the terminal.
    std::string command = "XDG_DATA_HOME='" + home.string() + "' '" + lectorna + "' --add-translation '" + source.string() + "' >/dev/null";
    return std::system(command.c_str()) == 0;
}

// The first chapter of `code` from a reader that has not opened it yet.
double firstChapter(const fs::path& dataDir, const std::string& code) {
    // A new application for each call keeps the load cold. It is built before the clock starts, so
    // only the lookup, with the load it triggers, is measured.
    auto app = newApplication(dataDir.string(), nullptr, nullptr);
    auto start = clock_type::now();
    auto verses = app.value()->lookup(code, "GEN", 1);
    // The time is taken before the error check, so printing a failure does not count towards it.
    double took = milliseconds(clock_type::now() - start);
    if (!verses) std::fprintf(stderr, "%s: %s\n", code.c_str(), verses.error().c_str());
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <lectorna executable>\n", argv[0]);
        return 2;
    }
    const std::string lectorna = argv[1];
    const fs::path sources = SCRIPTURE_SOURCES;
    // The process id keeps two benchmarks running at once out of each other's folder.
    const fs::path scratch = fs::temp_directory_path() / ("lectorna-import-bench-" + std::to_string(::getpid()));
    struct example {
        const char* what;
        fs::path source;
        const char* code;
        const char* embedded;
    };
    const example cases[] = {
        {"add the ASV SWORD module (ASV.zip)", sources / "asv" / "ASV.zip", "asv-2", "asv"},
        {"add the French USFM tarball", sources / "fra" / "french_louis_segond_1910_usfm.tar.gz", "frels1910", "fra"},
    };
    int status = 0;
    for (const auto& c : cases) {
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            // Emptying the folder comes before the clock starts, so it is not timed and no run
            // finds the import of the one before. The last run's import stays in place for the
            // chapter loads below.
            fs::remove_all(scratch);
            fs::create_directories(scratch);
            auto start = clock_type::now();
            // A failure ends the runs for this case and sets the exit status, but times already
            // taken are still reported: after a failure in the third run, the median is the slower
            // of two.
            if (!add(lectorna, scratch, c.source)) {
                std::fprintf(stderr, "%s failed\n", c.what);
                status = 1;
                break;
            }
            times.push_back(milliseconds(clock_type::now() - start));
        }
        // Without a single successful run there is nothing for median() and report() to work on.
        if (times.empty()) continue;
        // A missed goal shows in the text only; the exit status stays as it is.
        report(c.what, times, median(times) <= addGoalMs ? "(goal 5000 ms: met)" : "(goal 5000 ms: missed)");
        const fs::path dataDir = scratch / "Orvane" / "Lectorna" / "Data";
        std::vector<double> added, embedded;
        // Added and embedded loads alternate, so a change in the machine's load falls on both
        // alike.
        for (int k = 0; k < loads; ++k) {
            added.push_back(firstChapter(dataDir, c.code));
            embedded.push_back(firstChapter(dataDir, c.embedded));
        }
        std::string line = std::string("  first chapter of the added ") + c.code;
        report(line.c_str(), added, "");
        line = std::string("  first chapter of the embedded ") + c.embedded;
        report(line.c_str(), embedded, "");
    }
    fs::remove_all(scratch);
    return status;
}
