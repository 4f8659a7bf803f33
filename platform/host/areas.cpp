// Static areas that stand, in host builds, where the image's linker symbols stand. They lie below 4 GiB
// (the host executables are not position independent), so devices can reach them by 32-bit address.
#include <cstdint>

#include "kf/layout.h"

namespace kf {

extern "C" {
alignas(0x4000) std::uint32_t __pagetable_main[4096];
alignas(0x400) std::uint32_t __pagetable_hv[256];
alignas(0x10000) std::uint8_t __kilnflash_result[0x10000];
alignas(0x10000) std::uint8_t __kilnflash_command[0x10000];
alignas(0x10000) std::uint8_t __bld_hugebuf[0x20000];
const std::uint32_t firmware_start = 0;  // no embedded images in host builds yet
std::uint32_t g_hugebuf_addr = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__bld_hugebuf));
}

}  // namespace kf
