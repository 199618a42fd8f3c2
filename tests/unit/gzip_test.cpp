#include <gtest/gtest.h>

#include "gzip.h"

namespace {

TEST(Gunzip, ChecksEveryMemberAndWhatFollows) {
    const std::string one = gzipCompress("hello ");
    const std::string two = gzipCompress("world");
    std::string badCrc = one;
    badCrc[badCrc.size() - 8] ^= 1;
    std::string badLength = one;
    badLength[badLength.size() - 1] ^= 1;
    struct row {
        const char* what;
        std::string input;
        bool ok;
        const char* content;
    };
    const row cases[] = {
        {"one member", one, true, "hello "},
        {"two members", one + two, true, "hello world"},
        {"damaged checksum", badCrc, false, ""},
        {"damaged length", badLength, false, ""},
        {"garbage after the member", one + "junk-after-member-xx", false, ""},
        {"zero padding after the member", one + std::string(20, '\0'), false, ""},
        {"cut short", one.substr(0, one.size() - 3), false, ""},
        {"not gzip", "plain text that is long enough", false, ""},
        {"empty", "", false, ""},
    };
    for (const auto& c : cases) {
        auto out = gunzip(c.input);
        EXPECT_EQ(static_cast<bool>(out), c.ok) << c.what;
        if (c.ok && out) {
            EXPECT_EQ(out.value(), c.content) << c.what;
        }
    }
}

TEST(Gunzip, GrowsBeyondTheLastMembersSize) {
    std::string big(300000, 'x');
    auto out = gunzip(gzipCompress(big) + gzipCompress("y"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out.value(), big + "y");
}

}  // namespace
