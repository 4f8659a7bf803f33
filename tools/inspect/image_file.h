// The embedded images of a kilnflash image file, found through the image table behind the last of them:
// the table's place from the ELF beside a .bin (or the ELF itself), else from the .bin's own layout; for
// every slot the utility programs, the header and the bytes that the utility writes, or why it would
// refuse the image.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/inspect/dump.h"

namespace kf::tools {

struct ImageSlot {
  std::uint32_t slot = 0;
  std::uint32_t begin = 0, end = 0;  // offsets from the image base
  // Header words 0 to 5 as the partition table is to hold them: a boot strap longer than one variant gives
  // variant 0's CRC-32 and length.
  std::uint32_t crc32 = 0, ver_num = 0, ver_date = 0, img_len = 0, mem_addr = 0, flag = 0;
  Bytes payload;        // the img_len bytes that are written
  std::string refused;  // why the utility would not write the image; empty when it would
};

struct ImageFile {
  std::string path;
  std::uint32_t table_offset = 0;  // from the image base
  std::vector<ImageSlot> slots;    // slots 0 and 2 to 14 that hold an image, in slot order
};

// Throws InspectError or sim::FileError (a file that cannot be read, no image table, a table that names
// bytes outside the file).
ImageFile read_image_file(const std::string& path);

}  // namespace kf::tools
