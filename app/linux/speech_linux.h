// Read-aloud on Linux: the engine runs our own executable as a speech child for every reading,
// and that child mode speaks through libespeak-ng on the default sound server.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "arguments.h"
#include "speech.h"

class linuxSpeech final : public speechEngine {
public:
    // The running executable (/proc/self/exe) with the single argument --speech-child.
    linuxSpeech();
    // Another program as the child, started with these arguments (argv[0] first).
    linuxSpeech(std::string program, std::vector<std::string> arguments);
    // Stops the reading and waits until every child has been reaped.
    ~linuxSpeech() override;

    void Start(const std::vector<verse>& verses, int rate, const std::string& language) override;
    speechState State() override;
    void Stop() override;
    bool HasVoice(const std::string& language) override;

    struct child;

private:
    void stopLocked();
    void readOutput(std::shared_ptr<child> started, std::string payload);

    std::mutex mu;
    std::shared_ptr<child> process;
    speechState state;

    std::string program_;
    std::vector<std::string> arguments_;
    bool ownExecutable_;
    int readers_ = 0;  // output readers still running, guarded by mu
    std::condition_variable readersDone_;

    std::mutex voicesMu_;  // espeak-ng's voice list is global state
    std::map<std::string, bool> voiced_;  // language to whether a voice speaks it, as first asked
};

// Whether an installed espeak-ng voice speaks the two-letter language, by the rule the speech
// child chooses its voice with; the data path must be set (espeak_Initialize or
// espeak_ng_InitializePath).
bool voiceInstalled(const std::string& language);

// The speech child mode: reads the payload from standard input, reports and speaks each verse
// ("NO_VOICE:" and the language when no voice speaks it, "NO_AUDIO:" when there is no sound
// output to play on). Returns the exit status.
int runSpeechChild();
