// The read-aloud engine as the portable host sees it; the platform unit implements it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records.h"

struct speechState {
    bool Active = false;
    std::int64_t Verse = 0;
    std::string Error;
};

class speechEngine {
public:
    virtual ~speechEngine() = default;
    // `language`: the two-letter language of the voice to read with; "" for English.
    virtual void Start(const std::vector<verse>& verses, int rate, const std::string& language) = 0;
    virtual speechState State() = 0;
    virtual void Stop() = 0;
    // Whether a voice for the language (two letters; "" for English) is installed, so that the
    // page can say so before a reading is asked for.
    virtual bool HasVoice(const std::string& language) = 0;
};
