// Zero fill for every subsystem. The image's form is ARM assembly (memset.S), which also gives the image
// the C routine memset for the compiler and for callers of std::memset; host builds use the portable
// form (memset_portable.cpp) and the host C library's memset.
#pragma once
#include <cstdint>

namespace kf {

// Writes n zero bytes from buf on. n must not be negative.
#if defined(KF_TARGET_ARM)
void bzero(void* buf, std::int32_t n) __asm__("bzero");
#else
void bzero(void* buf, std::int32_t n);
#endif

}  // namespace kf
