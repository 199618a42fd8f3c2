// The reminder service as the portable host sees it; the platform unit implements it.
#pragma once

#include <optional>
#include <string>

struct reminderSettings {
    bool Enabled = false;
    std::string Time;
};

class reminderService {
public:
    virtual ~reminderService() = default;
    // Each returns an error text, or nothing on success.
    virtual std::optional<std::string> Set(const reminderSettings& settings) = 0;
    virtual reminderSettings Settings() = 0;
    virtual std::optional<std::string> Test() = 0;
};
