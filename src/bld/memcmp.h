// Byte comparison for the read-back checks: callers only ask whether two ranges are equal.
#pragma once
#include <cstdint>

namespace kf {

// 0 when the n bytes of a and b are all equal (always for n <= 0), a negative value at the first byte
// that differs.
std::int32_t memcmp(const void* a, const void* b, std::int32_t n);

}  // namespace kf
