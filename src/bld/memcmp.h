// Byte comparison for the read-back checks: callers only ask whether two ranges are equal. The image's
// form is ARM assembly (memcmp.S) under the C name memcmp; host builds use the portable form
// (memcmp_portable.cpp). Both compare whole words where the two pointers allow it; the result is the
// one a byte loop gives.
#pragma once
#include <cstdint>

namespace kf {

// 0 when the n bytes of a and b are all equal (always for n <= 0), a negative value when any byte
// differs. No byte outside the n bytes is read.
#if defined(KF_TARGET_ARM)
std::int32_t memcmp(const void* a, const void* b, std::int32_t n) __asm__("memcmp");
#else
std::int32_t memcmp(const void* a, const void* b, std::int32_t n);
#endif

}  // namespace kf
