// gzip streams: every member decompressed and checked against its trailer.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

// The concatenated content of all members. Bytes after a member that do not form
// another valid member, and any checksum or length mismatch, are errors.
result<std::string> gunzip(std::string_view compressed);

// One member at the strongest compression, without a file name or time stamp.
std::string gzipCompress(std::string_view data);

// The same cut into about `members` members of equal content, each telling its own length in an
// extra field, so that gunzip can inflate them side by side. Any gzip reader reads the result.
std::string gzipCompressInMembers(std::string_view data, std::size_t members);
