// The fixed areas of the image's memory layout. In the image they are linker symbols; host builds give
// static areas of the same names. Firmware reaches these areas only through these names.
#pragma once
#include <cstdint>

#include "kf/image.h"

namespace kf {

extern "C" {
extern std::uint32_t __pagetable_main[4096];  // first-level translation table, 16 KiB aligned
extern std::uint32_t __pagetable_hv[256];     // coarse table of the top megabyte
extern std::uint8_t __kilnflash_result[];     // result block for the host, 64 KiB
extern std::uint8_t __kilnflash_command[];    // command area passed to the hooks, 64 KiB
extern std::uint8_t __bld_hugebuf[];          // end of the huge buffer; start of the 128 KiB zero buffer
extern const std::uint32_t firmware_start;    // image base: embedded images are found from it
extern std::uint32_t g_hugebuf_addr;          // holds the address __bld_hugebuf
extern image_table __END_FIRMWARE_IMAGE__;    // image table, directly behind the last embedded image
}

}  // namespace kf
