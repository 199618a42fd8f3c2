#include "gzip.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t headerAndTrailer = 18;      // smallest possible member
constexpr std::size_t maxOutput = 512u << 20;     // refuse anything that inflates beyond this
constexpr std::size_t maxDeflateRatio = 1032;     // the most content one input byte can stand for

struct decompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

std::uint32_t littleEndian32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Members written by gzipCompressInMembers carry their whole length in an extra field ("LM",
// four bytes), so they can be found without inflating them and then inflated side by side.
constexpr std::size_t sizedHeader = 20;  // the fixed ten bytes, XLEN, the subfield's four, the length
constexpr std::size_t trailer = 8;
constexpr std::size_t minSideBySideOutput = 1u << 20;
constexpr unsigned maxInflaters = 8;

struct sizedMember {
    std::size_t at, size, outAt, outSize;
};

// The members of the input, when every one of them tells its length and together they cover it.
std::vector<sizedMember> sizedMembers(const unsigned char* in, std::size_t inSize) {
    std::vector<sizedMember> members;
    std::size_t pos = 0;
    std::size_t out = 0;
    while (pos < inSize) {
        if (inSize - pos < sizedHeader + trailer) return {};
        const unsigned char* h = in + pos;
        if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || h[3] != 0x04) return {};
        if (h[10] != 8 || h[11] != 0 || h[12] != 'L' || h[13] != 'M' || h[14] != 4 || h[15] != 0) return {};
        std::size_t size = littleEndian32(h + 16);
        if (size < sizedHeader + trailer || size > inSize - pos) return {};
        std::size_t outSize = littleEndian32(h + size - 4);
        if (outSize > maxOutput - out || outSize > size * maxDeflateRatio) return {};
        members.push_back({pos, size, out, outSize});
        pos += size;
        out += outSize;
    }
    return members;
}

// Nothing when any member is not exactly what its length field and trailer say; the caller
// then reads the input member after member, which finds and tells the fault.
std::optional<std::string> inflateSideBySide(const unsigned char* in, const std::vector<sizedMember>& members) {
    std::string out(members.back().outAt + members.back().outSize, '\0');
    std::atomic<bool> failed{false};
    std::atomic<std::size_t> next{0};
    auto inflate = [&] {
        std::unique_ptr<libdeflate_decompressor, decompressorDeleter> d(libdeflate_alloc_decompressor());
        if (!d) {
            failed = true;
            return;
        }
        for (std::size_t i; !failed && (i = next++) < members.size();) {
            const sizedMember& m = members[i];
            std::size_t consumed = 0;
            std::size_t produced = 0;
            auto status = libdeflate_gzip_decompress_ex(d.get(), in + m.at, m.size, out.data() + m.outAt, m.outSize, &consumed, &produced);
            if (status != LIBDEFLATE_SUCCESS || consumed != m.size || produced != m.outSize) failed = true;
        }
    };
    unsigned helpers = std::min<std::size_t>({maxInflaters, std::max(1u, std::thread::hardware_concurrency()), members.size()}) - 1;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(inflate);
        } catch (const std::system_error&) {
            break;  // fewer threads: the others take more members each
        }
    }
    inflate();
    for (auto& t : threads) t.join();
    if (failed) return std::nullopt;
    return out;
}

}  // namespace

result<std::string> gunzip(std::string_view compressed) {
    std::unique_ptr<libdeflate_decompressor, decompressorDeleter> d(libdeflate_alloc_decompressor());
    if (!d) return result<std::string>::failure("gzip: out of memory");
    const auto* in = reinterpret_cast<const unsigned char*>(compressed.data());
    std::size_t inSize = compressed.size();
    if (inSize < headerAndTrailer || in[0] != 0x1f || in[1] != 0x8b) return result<std::string>::failure("gzip: invalid header");

    auto members = sizedMembers(in, inSize);
    if (members.size() > 1 && members.back().outAt + members.back().outSize >= minSideBySideOutput)
        if (auto out = inflateSideBySide(in, members)) return std::move(*out);

    std::string out;
    // A single member's trailer tells its size; further members grow the buffer as needed. The
    // trailer is believed only as far as deflate could inflate the input, so that a few damaged
    // bytes never claim hundreds of megabytes up front.
    std::size_t claimed = std::min<std::size_t>(littleEndian32(in + inSize - 4), inSize * maxDeflateRatio);
    std::size_t capacity = std::max<std::size_t>(claimed, 1 << 16);
    std::size_t pos = 0;
    std::size_t used = 0;
    while (pos < inSize) {
        if (inSize - pos < headerAndTrailer || in[pos] != 0x1f || in[pos + 1] != 0x8b)
            return result<std::string>::failure("gzip: invalid header");
        for (;;) {
            if (capacity > maxOutput) return result<std::string>::failure("gzip: content too large");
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
            capacity *= 2;
        }
    }
    out.resize(used);
    return out;
}

std::string gzipCompressInMembers(std::string_view data, std::size_t members) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(12);
    std::size_t step = std::max<std::size_t>(1, (data.size() + members - 1) / std::max<std::size_t>(1, members));
    std::string out;
    std::size_t from = 0;
    do {
        std::string_view part = data.substr(from, step);
        from += part.size();
        std::string deflated(libdeflate_deflate_compress_bound(c, part.size()), '\0');
        deflated.resize(libdeflate_deflate_compress(c, part.data(), part.size(), deflated.data(), deflated.size()));
        auto size = static_cast<std::uint32_t>(sizedHeader + deflated.size() + trailer);
        auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, part.data(), part.size()));
        auto length = static_cast<std::uint32_t>(part.size());
        // Deflate, FEXTRA, no time stamp, maximum compression, unknown system; then the "LM" field.
        const unsigned char header[12] = {0x1f, 0x8b, 8, 0x04, 0, 0, 0, 0, 2, 0xff, 8, 0};
        out.append(reinterpret_cast<const char*>(header), sizeof header);
        out += "LM";
        out += '\x04';
        out += '\0';
        auto append32 = [&out](std::uint32_t v) {
            for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
        };
        append32(size);
        out += deflated;
        append32(crc);
        append32(length);
    } while (from < data.size());
    libdeflate_free_compressor(c);
    return out;
}

std::string gzipCompress(std::string_view data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(12);
    std::string out(libdeflate_gzip_compress_bound(c, data.size()), '\0');
    std::size_t n = libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}
