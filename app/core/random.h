// Random bytes from the operating system's generator, for the secret path prefix.
#pragma once

#include <cstddef>

// Fills `size` bytes; false when the system could not give them all.
bool randomBytes(unsigned char* into, std::size_t size);
