// The gzip member reader against zlib's: both take the same streams of members and give the same
// content, and a taken stream written twice reads as its content twice.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "gzip.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

enum class verdict { taken, refused, unknown };

// zlib's reading of a stream of gzip members, every one to its trailer, nothing after the last.
// zlib checks a header's own CRC, which a reader may skip; such a stream decides nothing.
verdict zlibReading(std::string_view in, std::string& out) {
    if (in.empty()) return verdict::refused;
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) std::abort();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    verdict answer = verdict::refused;
    unsigned char chunk[16384];
    for (;;) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        int status = inflate(&z, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
        if (status == Z_STREAM_END) {
            if (z.avail_in == 0) {
                answer = verdict::taken;
                break;
            }
            inflateReset(&z);
            continue;
        }
        if (status == Z_OK) continue;
        if (status == Z_BUF_ERROR && z.avail_out != 0) break;  // the input ended inside a member
        if (status == Z_DATA_ERROR && z.msg && std::strcmp(z.msg, "header crc mismatch") == 0) answer = verdict::unknown;
        break;
    }
    inflateEnd(&z);
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto content = gunzip(in);
    std::string expected;
    verdict zlib = zlibReading(in, expected);
    if (zlib != verdict::unknown) check(static_cast<bool>(content) == (zlib == verdict::taken));
    if (!content) return 0;
    if (zlib == verdict::taken) check(content.value() == expected);
    auto twice = gunzip(std::string(in) + std::string(in));
    check(twice && twice.value() == content.value() + content.value());
    return 0;
}
