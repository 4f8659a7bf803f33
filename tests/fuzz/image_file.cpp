// The inspector's reader of an image file (kilnflash-inspect --image): the image table found by its
// symbol in an ELF, or by its magic and this build's sizes in a .bin alone, and every slot's header and
// payload. Input: one byte (bit 0: the rest is an ELF, else a .bin without an ELF beside it), then the
// file. A file that cannot be used is refused with a one-line error; an image it takes as written
// holds the bytes the utility writes (the header's length, its CRC-32, within the partition).
#include <zlib.h>

#include <stdexcept>

#include "fuzz/fuzz_input.h"
#include "tools/inspect/image_file.h"
#include "tools/pack/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kf;
  fuzz::Input in(data, size);
  const std::string path = fuzz::scratch_path(in.u8() & 1 ? "image.elf" : "image.bin");
  fuzz::write_file(path, in.rest());
  tools::ImageFile f;
  try {
    f = tools::read_image_file(path);
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (const tools::ImageSlot& s : f.slots) {
    if (s.slot == tools::kSlotPtb || s.slot >= tools::kSlotNames.size()) fuzz::finding("slot " + std::to_string(s.slot));
    if (!s.refused.empty()) continue;
    const auto crc = static_cast<std::uint32_t>(::crc32(0, s.payload.data(), static_cast<uInt>(s.payload.size())));
    const std::uint32_t limit = s.slot == tools::kSlotBst ? tools::kBootStrapMaxBytes : tools::kPartitionSizes[s.slot];
    if (s.payload.size() != s.img_len || crc != s.crc32 || s.img_len > limit) {
      fuzz::finding("slot " + std::to_string(s.slot) + " taken as written, but its payload is not the image");
    }
  }
  return 0;
}
