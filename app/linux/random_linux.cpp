// Random bytes from the kernel's generator: a few bytes once, not worth a cryptography library's start-up.
#include <sys/random.h>

#include <cerrno>

#include "random.h"

bool randomBytes(unsigned char* into, std::size_t size) {
    while (size > 0) {
        ssize_t got = ::getrandom(into, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}
