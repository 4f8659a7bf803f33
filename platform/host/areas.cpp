// Static areas that stand, in host builds, where the image's linker symbols stand. They lie below 4 GiB
// (the host executables are not position independent), so devices can reach them by 32-bit address.
#include <cstdint>

#include "kf/layout.h"

namespace kf {

extern "C" {
alignas(0x4000) std::uint32_t __pagetable_main[4096];
alignas(0x400) std::uint32_t __pagetable_hv[256];
// In one 512 KiB DMA window, as the image's zero buffer at 0xC1B00000 is.
alignas(0x80000) std::uint8_t __bld_hugebuf[0x20000];
extern std::uint8_t kf_host_firmware_images[];
const std::uint32_t firmware_start =
    static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(kf_host_firmware_images));
std::uint32_t g_hugebuf_addr = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__bld_hugebuf));
}

// The result block and the command area behind it, 64 KiB each, as the image lays them out.
asm(R"(
        .pushsection .bss
        .balign 0x10000
        .globl __kilnflash_result
        .type __kilnflash_result, @object
        .size __kilnflash_result, 0x10000
__kilnflash_result:
        .zero 0x10000
        .globl __kilnflash_command
        .type __kilnflash_command, @object
        .size __kilnflash_command, 0x10000
__kilnflash_command:
        .zero 0x10000
        .popsection
)");

// The embedded images and the image table behind them, in one piece as in the image: tests place images
// from firmware_start on, and the end of the images is the table's address. C++ cannot place one object
// directly behind another, so the assembler lays the two out.
asm(R"(
        .pushsection .bss
        .balign 4096
        .globl kf_host_firmware_images
        .type kf_host_firmware_images, @object
        .size kf_host_firmware_images, 0x2000000
kf_host_firmware_images:
        .zero 0x2000000
        .globl __END_FIRMWARE_IMAGE__
        .type __END_FIRMWARE_IMAGE__, @object
        .size __END_FIRMWARE_IMAGE__, 0x624
__END_FIRMWARE_IMAGE__:
        .zero 0x624
        .popsection
)");

}  // namespace kf
