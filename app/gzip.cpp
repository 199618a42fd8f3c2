/*
 * Unpacks and packs gzip data in memory with libdeflate. Unpacking walks the input member by
 * member and joins their contents into one string, retrying a member with a larger buffer when its
 * output does not fit. Bad data and oversized buffers come back as failures, never as partial
 * text.
 */
#include "gzip.h"

#include <libdeflate.h>

#include <cstdint>
#include <memory>

namespace {

constexpr std::size_t headerAndTrailer = 18;      // smallest possible member
constexpr std::size_t maxOutput = 512u << 20;     // refuse anything that inflates beyond this

struct decompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

std::uint32_t littleEndian32(const unsigned char* p) {
    // The last byte is widened first because shifting 0x80 or more by 24 would overflow an int.
    // Bytes 00 00 01 00 give 65536.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

result<std::string> gunzip(std::string_view compressed) {
    std::unique_ptr<libdeflate_decompressor, decompressorDeleter> d(libdeflate_alloc_decompressor());
    if (!d) return result<std::string>::failure("gzip: out of memory");
    const auto* in = reinterpret_cast<const unsigned char*>(compressed.data());
    std::size_t inSize = compressed.size();
    if (inSize < headerAndTrailer || in[0] != 0x1f || in[1] != 0x8b) return result<std::string>::failure("gzip: invalid header");

    std::string out;
    // A single member's trailer tells its size; further members grow the buffer as needed.
    std::size_t capacity = std::max<std::size_t>(littleEndian32(in + inSize - 4), 1 << 16);
    // pos counts input bytes consumed, used the output bytes kept; both move only after a member
    // succeeds.
    std::size_t pos = 0;
    std::size_t used = 0;
    while (pos < inSize) {
        if (inSize - pos < headerAndTrailer || in[pos] != 0x1f || in[pos + 1] != 0x8b)
            return result<std::string>::failure("gzip: invalid header");
        for (;;) {
            if (capacity > maxOutput) return result<std::string>::failure("gzip: content too large");
            // Room is added behind the finished members, so a retry overwrites only the current
            // member's output.
            out.resize(used + capacity);
            std::size_t consumed = 0;
            std::size_t produced = 0;
            auto status = libdeflate_gzip_decompress_ex(d.get(), in + pos, inSize - pos, out.data() + used, capacity, &consumed, &produced);
            if (status == LIBDEFLATE_SUCCESS) {
                pos += consumed;
                used += produced;
                break;
            }
            if (status != LIBDEFLATE_INSUFFICIENT_SPACE) return result<std::string>::failure("gzip: invalid checksum or data");
            // The same member is tried again from its start, for instance with 131072 bytes after
            // 65536.
            capacity *= 2;
        }
    }
    // Cuts off the spare room of the last attempt.
    out.resize(used);
    return out;
}

std::string gzipCompress(std::string_view data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(12);
    // The bound is the worst case for this size, so the buffer needs no retry loop.
    std::string out(libdeflate_gzip_compress_bound(c, data.size()), '\0');
    std::size_t n = libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}
