// Records shared by the host units: catalogue entries, chapter addresses and verses.
#pragma once

#include <cstdint>
#include <string>

struct book {
    std::string id;
    std::string name;
    std::int64_t chapters = 0;
    std::string testament;
};

struct reference {
    std::string book;
    std::int64_t chapter = 0;
};

struct verse {
    std::int64_t Number = 0;
    std::string Text;
};
