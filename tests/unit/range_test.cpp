// The Range header as the file responder reads it: one range of a file, or the whole, or none.
#include <gtest/gtest.h>

#include "http.h"

namespace {

using kind = byteRange::kind;

TEST(chooseRange, ReadsOneBoundedRangeAndNothingElse) {
    const std::size_t size = 571;
    struct row {
        const char* header;
        kind answer;
        std::size_t first = 0, last = 0;
    };
    const row cases[] = {
        {"bytes=0-9", kind::part, 0, 9},
        {"bytes=00-01", kind::part, 0, 1},
        {"bytes=1-1", kind::part, 1, 1},
        {"bytes=10-", kind::part, 10, 570},
        {"bytes=570-", kind::part, 570, 570},
        {"bytes=560-9999", kind::part, 560, 570},        // ends at the last byte
        {"bytes=-5", kind::part, 566, 570},
        {"bytes=-100000", kind::part, 0, 570},           // a suffix longer than the file is all of it
        {"bytes=0-9,600-", kind::part, 0, 9},            // ranges past the end are left out
        {"bytes=0-9, 571-580", kind::part, 0, 9},
        {"bytes=0-1,5-6", kind::whole},                  // several ranges: the whole file
        {"bytes=0-0,-1", kind::whole},
        {"bytes=571-", kind::unsatisfiable},
        {"bytes=-0", kind::unsatisfiable},
        {"bytes=-", kind::unsatisfiable},
        {"bytes=600-700,800-", kind::unsatisfiable},
        {"bytes=abc", kind::invalid},
        {"bytes=x-", kind::invalid},
        {"bytes= 0-1", kind::invalid},
        {"bytes=1-2 ,3-4", kind::invalid},
        {"bytes=0-1,", kind::invalid},
        {"bytes=5-1", kind::invalid},
        {"Bytes=0-1", kind::invalid},
        {"items=0-1", kind::invalid},
        {"bytes=99999999999999999999-", kind::invalid},  // beyond 64 bits
        {"bytes=0-1,2-3,4-5,6-7,8-9,10-11,12-13,14-15,16-17", kind::invalid},  // more ranges than it reads
        {"", kind::invalid},
    };
    for (const auto& c : cases) {
        auto got = chooseRange(c.header, size);
        EXPECT_EQ(got.answer, c.answer) << c.header;
        if (c.answer != kind::part) continue;
        EXPECT_EQ(got.first, c.first) << c.header;
        EXPECT_EQ(got.last, c.last) << c.header;
    }
}

TEST(chooseRange, StaysBoundedOnLongHeaders) {
    std::string many = "bytes=0-1";
    for (int i = 0; i < 5000; ++i) many += ",0-1";
    EXPECT_EQ(chooseRange(many, 100).answer, kind::invalid);
    EXPECT_EQ(chooseRange("bytes=" + std::string(17 * 1024, '1') + "-", 100).answer, kind::invalid);
    EXPECT_EQ(chooseRange("bytes=0-", 0).answer, kind::unsatisfiable) << "an empty file has no byte to give";
}

}  // namespace
