#pragma once
// Helpers shared by the value modules only (not part of the public API).

#include <cstddef>
#include <cstdint>

namespace mavel::values::internal {

// Decodes the UTF-8 sequence at s[i]: returns its length and sets *cp, or
// returns 0 when the bytes at i are not a valid sequence (strict rules).
int decode_utf8(const uint8_t* s, size_t n, size_t i, char32_t* cp);

}  // namespace mavel::values::internal
