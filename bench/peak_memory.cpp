// Peak resident memory with every embedded translation loaded, then also searched once.
#include <sys/resource.h>

#include <cstdio>

#include "server.h"

namespace {

long peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes. It is a high-water mark that never falls, so the second
    // figure printed includes the first.
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main() {
    auto app = std::move(newApplication("/nonexistent", nullptr, nullptr).value());
    int loaded = 0;
    // Each successful load counts as 1 and a failed one as 0, so the figure printed covers only
    // translations really loaded.
    for (const auto& [code, store] : app->bibles) loaded += static_cast<bool>(store->load());
    std::printf("peak RSS with %d translations loaded: %ld MB\n", loaded, peakMegabytes());
    std::vector<translation::match> hits;
    for (const auto& [code, store] : app->bibles)
        if (store->load()) store->load().value()->search("love", 150, hits);
    std::printf("peak RSS after searching each of them: %ld MB\n", peakMegabytes());
    return 0;
}
