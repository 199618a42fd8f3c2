// The speech child mode: the payload on standard input, one verse number per line on standard
// output, each verse spoken synchronously by libespeak-ng on the default sound server.
#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "speech_linux.h"

namespace {

constexpr int exitBadPayload = 1;
constexpr int exitNoVoice = 2;
constexpr int exitSpeechFailed = 3;
constexpr int exitNoAudio = 4;
constexpr const char* defaultLanguage = "en";

// Words per minute for the rates -3 to 3: about a fifth faster at each step, espeak-ng's own
// default (175) in the middle.
constexpr int wordsPerMinute[] = {100, 120, 145, 175, 210, 250, 300};
constexpr int slowestRate = -3, fastestRate = 3;

struct spokenVerse {
    std::int64_t number = 0;
    std::string text;
};

struct payload {
    int rate = 0;
    std::string language;
    std::vector<spokenVerse> verses;
};

std::string readAll(std::FILE* in) {
    std::string text;
    char buffer[16384];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    return text;
}

// Unknown members are ignored; a member of the wrong type makes the payload malformed.
std::optional<payload> decodePayload(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
    payload p;
    for (const auto& m : doc.GetObject()) {
        std::string_view name(m.name.GetString(), m.name.GetStringLength());
        if (name == "rate") {
            if (!m.value.IsInt() || m.value.GetInt() < slowestRate || m.value.GetInt() > fastestRate) return std::nullopt;
            p.rate = m.value.GetInt();
        } else if (name == "language") {
            if (!m.value.IsString()) return std::nullopt;
            p.language.assign(m.value.GetString(), m.value.GetStringLength());
        } else if (name == "verses") {
            if (!m.value.IsArray()) return std::nullopt;
            p.verses.clear();
            for (const auto& entry : m.value.GetArray()) {
                if (!entry.IsObject()) return std::nullopt;
                spokenVerse v;
                for (const auto& f : entry.GetObject()) {
                    std::string_view field(f.name.GetString(), f.name.GetStringLength());
                    if (field == "number") {
                        if (!f.value.IsInt64()) return std::nullopt;
                        v.number = f.value.GetInt64();
                    } else if (field == "text") {
                        if (!f.value.IsString()) return std::nullopt;
                        v.text.assign(f.value.GetString(), f.value.GetStringLength());
                    }
                }
                p.verses.push_back(std::move(v));
            }
        }
    }
    return p;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

// The first installed voice, in espeak-ng's order of preference for the language, whose own
// language has that two-letter code. MBROLA voices are listed but not installed with espeak-ng.
const espeak_VOICE* voiceFor(const std::string& language) {
    std::set<std::string> installed;
    for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) installed.insert((*v)->identifier);
    espeak_VOICE wanted{};
    wanted.languages = language.c_str();
    for (const espeak_VOICE** v = espeak_ListVoices(&wanted); v && *v; ++v) {
        if (!installed.contains((*v)->identifier)) continue;
        std::string_view own = (*v)->languages + 1;  // past the priority byte
        if (lowered(own.substr(0, own.find('-'))) == language) return *v;
    }
    return nullptr;
}

}  // namespace

bool voiceInstalled(const std::string& language) { return voiceFor(blank(language) ? defaultLanguage : lowered(language)) != nullptr; }

int runSpeechChild() {
    auto p = decodePayload(readAll(stdin));
    if (!p) return exitBadPayload;
    std::string language = blank(p->language) ? defaultLanguage : lowered(p->language);

    if (espeak_Initialize(AUDIO_OUTPUT_SYNCH_PLAYBACK, 0, nullptr, 0) < 0) return exitSpeechFailed;
    const espeak_VOICE* voice = voiceFor(language);
    if (!voice) {
        std::printf("NO_VOICE:%s\n", language.c_str());
        std::fflush(stdout);
        espeak_Terminate();
        return exitNoVoice;
    }
    bool ok = espeak_SetVoiceByName(voice->name) == EE_OK &&
              espeak_SetParameter(espeakRATE, wordsPerMinute[p->rate - slowestRate], 0) == EE_OK;
    espeak_ng_STATUS played = ENS_OK;
    for (std::size_t i = 0; ok && i < p->verses.size(); ++i) {
        const spokenVerse& v = p->verses[i];
        std::printf("%lld\n", static_cast<long long>(v.number));
        std::fflush(stdout);
        if (blank(v.text)) continue;
        // The output device is opened for each text: without a sound server that fails as an audio error.
        played = espeak_ng_Synthesize(v.text.c_str(), v.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
        if (played == ENS_OK) played = espeak_ng_Synchronize();
        ok = played == ENS_OK;
    }
    espeak_Terminate();
    if (played == ENS_AUDIO_ERROR) {
        std::printf("NO_AUDIO:\n");
        std::fflush(stdout);
        return exitNoAudio;
    }
    return ok ? 0 : exitSpeechFailed;
}
