// Cold loads of the embedded translations, chapter lookup, and search over kjv.
#include <benchmark/benchmark.h>

#include "gzip.h"
#include "server.h"
#include "text.h"

namespace {

// Moves the application out of the result, so the caller owns it and decides when it is destroyed.
std::unique_ptr<application> fresh() { return std::move(newApplication("/nonexistent", nullptr, nullptr).value()); }

// Each iteration needs an application that has loaded nothing, so one is built and destroyed every
// time, both with the timer paused. What remains on the clock is load() and reading the chapter
// count.
void coldLoad(benchmark::State& state, const char* code) {
    for (auto _ : state) {
        state.PauseTiming();
        auto app = fresh();
        state.ResumeTiming();
        const auto& loaded = app->bibles.at(code)->load();
        if (!loaded) state.SkipWithError("translation not embedded");
        benchmark::DoNotOptimize(loaded.value()->chapters().size());
        state.PauseTiming();
        app.reset();
        // The timer must be running again when the iteration ends, because the next one begins by
        // pausing it.
        state.ResumeTiming();
    }
}

// The floor under a cold load: decompressing alone.
void gunzipOnly(benchmark::State& state, const char* code) {
    // The compressed bytes are looked up once, outside the loop, so each iteration times gunzip()
    // alone.
    std::string_view file = embeddedTree().at(std::string("scripture/") + code + ".json.gz");
    for (auto _ : state) benchmark::DoNotOptimize(gunzip(file).value().size());
}

void lookupChapter(benchmark::State& state) {
    auto app = fresh();
    // This first lookup pays for loading kjv, so the loop measures lookups in a translation
    // already in memory. Psalm 119, asked for there, is the longest chapter, which makes it the
    // costly case.
    app->lookup("kjv", "GEN", 1);
    for (auto _ : state) benchmark::DoNotOptimize(app->lookup("kjv", "PSA", 119).value());
}

void search(benchmark::State& state, const char* query) {
    auto app = fresh();
    const auto& kjv = app->bibles.at("kjv")->load().value();
    std::vector<translation::match> hits;
    kjv->search("warm up", 150, hits);  // builds the normalised texts once
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so later iterations do not pay for growing it
        // again.
        hits.clear();
        // Normalising the query is deliberately inside the loop and counts as part of the search.
        std::string normalised = normaliseForSearch(query);
        benchmark::DoNotOptimize(kjv->search(normalised, 150, hits));
    }
}

void searchAllWords(benchmark::State& state, const char* query) {
    auto app = fresh();
    const auto& kjv = app->bibles.at("kjv")->load().value();
    std::vector<translation::match> hits;
    kjv->search("warm up", 150, hits);
    for (auto _ : state) {
        hits.clear();
        std::string normalised = normaliseForSearch(query);
        // The words are views into `normalised`, which therefore has to stay alive and unchanged
        // until searchAll() returns.
        std::vector<std::string_view> words;
        // Splits at single spaces. For "god love world" the spaces are found at 3 and 8, then the
        // end at 14 stands in for a third; `from` becomes 15 and the loop stops after three words.
        // An empty text would give one empty word.
        for (std::size_t from = 0, space; from <= normalised.size(); from = space + 1) {
            space = std::min(normalised.find(' ', from), normalised.size());
            words.push_back(std::string_view(normalised).substr(from, space - from));
        }
        benchmark::DoNotOptimize(kjv->searchAll(std::move(words), 150, hits));
    }
}

// The search route's work without the transport (the matches, the page of hits, the per-book
// counts that the first page asks for, the JSON text), for one combination of its parameters.
void searchRoute(benchmark::State& state, std::string query, bool allWords, bool wholeWords, const char* scope, std::size_t offset) {
    auto app = fresh();
    const auto& kjv = app->bibles.at("kjv")->load().value();
    std::vector<translation::match> hits;
    kjv->search("warm up", 150, hits);
    // Without a scope the span runs from chapter 0 to refs.size(), which takes in the whole Bible.
    auto span = scope ? searchScope(*app, scope).value() : chapterSpan{0, app->refs.size()};
    std::size_t total = 0;
    for (auto _ : state) {
        std::string normalised = normaliseForSearch(query);
        // Built anew in every iteration, because searchAnswer() below is handed it by move.
        translation::searchQuery search;
        if (allWords) {
            for (std::size_t from = 0, space; from <= normalised.size(); from = space + 1) {
                space = std::min(normalised.find(' ', from), normalised.size());
                search.words.push_back(std::string_view(normalised).substr(from, space - from));
            }
        } else {
            // In phrase mode the whole normalised text is one entry, spaces included, where the
            // other mode has an entry for each word.
            search.words = {normalised};
        }
        search.wholeWords = wholeWords;
        search.firstChapter = span.first;
        search.endChapter = span.end;
        search.offset = offset;
        // The last argument asks for the per-book counts, so only the runs with offset 0 include
        // that work.
        std::string answer = searchAnswer(*app, *kjv, std::move(search), offset == 0);
        benchmark::DoNotOptimize(answer.data());
        total = answer.size();
    }
    state.counters["bytes"] = static_cast<double>(total);
}

// Every combination of mode, whole words, the New Testament as scope, and the first and the
// fourth page, for "love" and for all of "lord god".
const int searchRoutes = [] {
    // Two choices at each of four levels register 16 benchmarks. This happens while the constant
    // is initialised, before main() starts; the value 0 itself carries nothing.
    for (bool allWords : {false, true})
        for (bool whole : {false, true})
            for (const char* scope : {static_cast<const char*>(nullptr), "nt"})
                for (std::size_t offset : {0, 450}) {
                    // A name reads, for example, searchRoute/phrase:love/within/nt/offset:450, so
                    // a run can be filtered by any of its parts.
                    std::string name = std::string("searchRoute/") + (allWords ? "all:lord_god" : "phrase:love") +
                                       (whole ? "/whole" : "/within") + (scope ? "/nt" : "/bible") + "/offset:" + std::to_string(offset);
                    benchmark::RegisterBenchmark(name.c_str(), searchRoute, allWords ? "lord god" : "love", allWords, whole, scope, offset)
                        ->Unit(benchmark::kMillisecond);
                }
    return 0;
}();

// The counterpart to search(), which warms up first: here every iteration has a new application
// whose kjv is loaded off the clock, so the time includes building the normalised texts.
void firstSearch(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto app = fresh();
        const auto& kjv = app->bibles.at("kjv")->load().value();
        state.ResumeTiming();
        std::vector<translation::match> hits;
        benchmark::DoNotOptimize(kjv->search("love one another", 150, hits));
        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
}

}  // namespace

// The second argument only names the case, giving coldLoad/kjv; the string after it is what the
// function receives as `code`.
BENCHMARK_CAPTURE(coldLoad, kjv, "kjv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(coldLoad, web, "web")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(coldLoad, asv, "asv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(coldLoad, hau, "hau")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(coldLoad, fra, "fra")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gunzipOnly, kjv, "kjv")->Unit(benchmark::kMillisecond);
BENCHMARK(lookupChapter);
BENCHMARK_CAPTURE(search, love_one_another, "love one another")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search, god, "god")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search, a, "a")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchAllWords, faith_hope_charity, "faith hope charity")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchAllWords, god_love_world, "god love world")->Unit(benchmark::kMillisecond);
BENCHMARK(firstSearch)->Unit(benchmark::kMillisecond);
