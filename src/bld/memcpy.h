// Block copy for every subsystem. The image's form is ARM assembly (memcpy.S) and carries the C name
// memcpy, so the copies that the compiler generates run the same routine; host builds use the portable
// form (memcpy_portable.cpp).
#pragma once
#include <cstdint>

namespace kf {

// Copies n bytes from src to dst in ascending address order and returns dst. The ranges must not
// overlap and n must not be negative. On a misaligned source the routine reads whole aligned words, so
// it is for ordinary memory, never for device registers.
#if defined(KF_TARGET_ARM)
void* memcpy(void* dst, const void* src, std::int32_t n) __asm__("memcpy");
#else
void* memcpy(void* dst, const void* src, std::int32_t n);
#endif

}  // namespace kf
