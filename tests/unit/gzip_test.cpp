/*
 * Compresses small and large texts, damages chosen bytes of the result and checks that gunzip
 * returns the exact content or refuses the input. The damage is placed by the gzip layout: a
 * member ends with a four-byte checksum and a four-byte content length, low byte first. Members
 * from gzipCompressInMembers also carry their own compressed length near the start, which the
 * tests use to find where one ends and the next begins.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "gzip.h"

namespace {

TEST(Gunzip, ChecksEveryMemberAndWhatFollows) {
    const std::string one = gzipCompress("hello ");
    const std::string two = gzipCompress("world");
    std::string badCrc = one;
    // The eighth byte from the end is the first of the checksum.
    badCrc[badCrc.size() - 8] ^= 1;
    std::string badLength = one;
    // The last byte is the highest of the length, so this flip turns the claimed 6 bytes into
    // 16777222.
    badLength[badLength.size() - 1] ^= 1;
    struct row {
        const char* what;
        std::string input;
        bool ok;
        const char* content;
    };
    // The 20 bytes after a member are more than the 18 that a bare header and trailer take, so
    // they are not merely too short to look at.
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
    // The input's last four bytes say 1 while the content is 300001 bytes, so an output sized from
    // them has to grow.
    auto out = gunzip(gzipCompress(big) + gzipCompress("y"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out.value(), big + "y");
}

// Members that tell their length are inflated side by side once the content is large; any
// damage sends the input through the member-after-member reader, which answers as ever.
TEST(Gunzip, ReadsSizedMembersLikeAnyOthers) {
    std::string big;
    // At least 1.5 MiB of varied but repeatable text. A round adds 9 characters or more, so there
    // are at most 174763 rounds and the product stays within an int.
    for (int i = 0; big.size() < (3u << 19); ++i) big += "verse " + std::to_string(i * 7919 % 10007) + ", ";
    const std::string sized = gzipCompressInMembers(big, 8);
    // The three bytes at offset 16 of a member give its whole length, low byte first: 34 12 00 in
    // hex is 4660. Without the casts a byte above 127 could turn negative and spoil the sum.
    auto at = [&](std::size_t member) {  // offset of a member, walking the length fields
        std::size_t pos = 0;
        for (std::size_t m = 0; m < member; ++m)
            pos += static_cast<unsigned char>(sized[pos + 16]) | static_cast<unsigned char>(sized[pos + 17]) << 8 |
                   static_cast<unsigned char>(sized[pos + 18]) << 16;
        return pos;
    };
    auto damaged = [&](std::size_t offset) {
        std::string copy = sized;
        copy[offset] ^= 0x10;
        return copy;
    };
    std::string third = sized.substr(at(2), at(3) - at(2));
    struct row {
        const char* what;
        std::string input;
        bool ok;
        std::string content;
    };
    // Content is cut into pieces of an eighth, rounded up, which is how the repeated third member
    // is spelled out. A wrong length field lies outside the checksummed content, so it must not
    // cost the answer. Since at(4) is where the fourth member ends, at(4) - 8 is the start of its
    // checksum.
    const row cases[] = {
        {"eight sized members", sized, true, big},
        {"small content, one member", gzipCompressInMembers("hello", 8), true, "hello"},
        {"empty content", gzipCompressInMembers("", 8), true, ""},
        {"sized and plain members mixed", sized + gzipCompress("!"), true, big + "!"},
        {"a wrong length field", damaged(at(3) + 16), true, big},
        {"a member twice", sized.substr(0, at(3)) + third + sized.substr(at(3)), true,
         big.substr(0, 3 * ((big.size() + 7) / 8)) + big.substr(2 * ((big.size() + 7) / 8), (big.size() + 7) / 8) +
             big.substr(3 * ((big.size() + 7) / 8))},
        {"a damaged checksum in the fourth member", damaged(at(4) - 8), false, ""},
        {"a damaged length trailer", damaged(sized.size() - 1), false, ""},
        {"damaged deflate data", damaged(at(5) + 200), false, ""},
        {"cut short", sized.substr(0, sized.size() - 100), false, ""},
        {"garbage after the members", sized + "junk-after-member-xx", false, ""},
    };
    for (const auto& c : cases) {
        auto out = gunzip(c.input);
        ASSERT_EQ(static_cast<bool>(out), c.ok) << c.what;
        if (c.ok) {
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
            EXPECT_TRUE(out.value() == c.content) << c.what;
        }
    }
    EXPECT_LT(sized.size(), gzipCompress(big).size() * 102 / 100) << "cutting costs little compression";
}

// Linux reports this in KiB. It is the peak of the whole process and does not fall again, so a
// difference shows just the growth beyond every earlier peak.
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Overwrites the length in the four bytes before memberEnd, which is one past the member's last
// byte. 200 MiB is written as 00 00 80 0c in hex.
void claimLength(std::string& stream, std::size_t memberEnd, std::uint32_t claimed) {
    for (int i = 0; i < 4; ++i) stream[memberEnd - 4 + i] = static_cast<char>(claimed >> (8 * i));
}

// Found by fuzzing: damaged members of a few bytes whose trailers claim hundreds of megabytes had
// that much allocated and zeroed before the inflater could refuse them, in either reader.
TEST(Gunzip, ATrailerIsBelievedOnlyAsFarAsTheInputCouldInflate) {
    std::string plain = gzipCompress("x");
    claimLength(plain, plain.size(), 500u << 20);
    std::string sized = gzipCompressInMembers(std::string(100, 'x'), 2);
    // Two of the three length bytes are enough, as this member is far below 64 KiB.
    std::size_t firstEnd = static_cast<unsigned char>(sized[16]) | static_cast<unsigned char>(sized[17]) << 8;
    claimLength(sized, firstEnd, 200u << 20);
    claimLength(sized, sized.size(), 200u << 20);
    for (const std::string& claimsTooMuch : {sized, plain}) {
        long before = peakResidentKiB();
        EXPECT_FALSE(gunzip(claimsTooMuch));
        // The limit is 100 MiB, below the smallest claim of 200 MiB, so believing even one trailer
        // would exceed it.
        EXPECT_LT(peakResidentKiB() - before, 100L << 10);
    }
}

}  // namespace
