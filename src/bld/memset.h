// Zero fill for every subsystem, and the C library's string length and bounded string copy. The image's
// form of the fill is ARM assembly (memset.S), which also gives the image the C routine memset for the
// compiler and for callers of std::memset; host builds use the portable form (memset_portable.cpp) and
// the host C library's memset. strlen and strncpy (memset.cpp) carry their C names in the image too.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kf {

// bzero(buf, n): writes n zero bytes from buf on; n must not be negative.
// strlen(s): the number of bytes of the zero-terminated string s in front of its zero.
// strncpy(dst, src, n): copies the bytes of src up to and including its zero into dst, at most n of
// them, and fills the rest of the n bytes with zeros, so that dst has no terminating zero when src has n
// bytes or more in front of its zero; returns dst. The ranges must not overlap.
#if defined(KF_TARGET_ARM)
void bzero(void* buf, std::int32_t n) __asm__("bzero");
std::size_t strlen(const char* s) __asm__("strlen");
char* strncpy(char* dst, const char* src, std::size_t n) __asm__("strncpy");
#else
void bzero(void* buf, std::int32_t n);
std::size_t strlen(const char* s);
char* strncpy(char* dst, const char* src, std::size_t n);
#endif

}  // namespace kf
