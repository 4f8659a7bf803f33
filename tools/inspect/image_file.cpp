// Reading the image table and the embedded images of a kilnflash image file.
#include "tools/inspect/image_file.h"

#include <zlib.h>

#include <filesystem>
#include <optional>

#include "emu/elf_image.h"
#include "kf/sim/files.h"
#include "kf/sim/text.h"
#include "tools/inspect/layout.h"
#include "tools/inspect/records.h"
#include "tools/pack/format.h"

namespace kf::tools {

namespace {

constexpr char kTableSymbol[] = "__END_FIRMWARE_IMAGE__";

// Image table fields.
constexpr std::uint32_t kBegins = 0x000;
constexpr std::uint32_t kEnds = 0x080;
constexpr std::uint32_t kMagicAt = 0x100;
constexpr std::uint32_t kSizes = 0x104;
constexpr std::uint32_t kTableLength = 0x624;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A table at offset t: the magic, the configured sizes, no image in the unnamed slots and every image in
// front of the table.
bool table_at(const Bytes& b, std::size_t t) {
  if (t + kTableLength > b.size() || le32(b, t + kMagicAt) != kTableMagic) return false;
  for (std::uint32_t i = 0; i < kTableSizeWords; ++i) {
    if (le32(b, t + kSizes + 4 * i) != (i < kPartitionSizes.size() ? kPartitionSizes[i] : 0)) return false;
  }
  for (std::uint32_t s = 0; s < kTableSlots; ++s) {
    const std::uint32_t begin = le32(b, t + kBegins + 4 * s), end = le32(b, t + kEnds + 4 * s);
    if (s >= kSlotNames.size() ? begin || end : end > t) return false;
  }
  return true;
}

ImageSlot read_slot(const Bytes& b, std::uint32_t table, std::uint32_t slot) {
  ImageSlot s;
  s.slot = slot;
  s.begin = le32(b, table + kBegins + 4 * slot);
  s.end = le32(b, table + kEnds + 4 * slot);
  const std::string_view partition = partition_name(slot);
  if (std::uint64_t{s.begin} + kHeaderBytes > b.size()) {
    s.refused = "its header lies outside the image";
    return s;
  }
  const auto word = [&](std::uint32_t at) { return le32(b, s.begin + at); };
  s.crc32 = word(kHeaderCrc32);
  s.ver_num = word(kHeaderVerNum);
  s.ver_date = word(kHeaderVerDate);
  s.img_len = word(kHeaderImgLen);
  s.mem_addr = word(kHeaderMemAddr);
  s.flag = word(kHeaderFlag);
  // A boot strap longer than one variant is written as variant 0 when the header names it.
  if (slot == kSlotBst && s.img_len > kBootStrapMaxBytes && word(kHeaderTargetCrc32) && word(kHeaderTargetImgLen)) {
    s.crc32 = word(kHeaderTargetCrc32);
    s.img_len = word(kHeaderTargetImgLen);
  }
  const std::uint64_t payload = std::uint64_t{s.begin} + kHeaderBytes;
  if (word(kHeaderMagic) != kImageMagic) {
    s.refused = "wrong magic " + sim::hex(word(kHeaderMagic));
  } else if (s.ver_num == 0) {
    s.refused = "version 0";
  } else if (s.ver_date == 0) {
    s.refused = "date 0";
  } else if (payload + s.img_len > b.size()) {
    s.refused = "its img_len of " + std::to_string(s.img_len) + " bytes runs past the image's end";
  } else {
    s.payload.assign(b.begin() + static_cast<std::ptrdiff_t>(payload),
                     b.begin() + static_cast<std::ptrdiff_t>(payload + s.img_len));
    const auto crc = static_cast<std::uint32_t>(::crc32(0, s.payload.data(), static_cast<uInt>(s.payload.size())));
    const std::uint32_t limit = slot == kSlotBst ? kBootStrapMaxBytes : kPartitionSizes[slot];
    if (crc != s.crc32) {
      s.refused = "CRC-32 " + sim::hex(s.crc32) + ", but its payload gives " + sim::hex(crc);
    } else if (s.img_len > limit) {
      s.refused = std::to_string(s.img_len) + " bytes, more than " + std::string(partition) + " takes (" +
                  std::to_string(limit) + ")";
    }
  }
  if (!s.refused.empty()) s.payload.clear();
  return s;
}

}  // namespace

ImageFile read_image_file(const std::string& path) {
  ImageFile f;
  f.path = path;
  Bytes bytes;
  std::optional<std::uint32_t> table;
  const bool elf = !ends_with(path, ".bin") || std::filesystem::exists(emu::ElfImage::elf_path_of(path));
  if (elf) {
    // Its loadable bytes are those the utility runs from: they must lie in the DRAM it is loaded into.
    const emu::ElfImage img = emu::ElfImage::load(path, emu::kDramBase, emu::kDramSize);
    const std::optional<std::uint32_t> at = img.find(kTableSymbol);
    if (!at) throw InspectError(img.elf_path() + ": no symbol " + kTableSymbol);
    bytes = img.bytes();
    table = *at - img.load_addr();
  } else {
    bytes = sim::InputFile(path, "--image").read_all(emu::kDramSize);
    for (std::size_t t = 0; t + kTableLength <= bytes.size() && !table; ++t) {
      if (table_at(bytes, t)) table = static_cast<std::uint32_t>(t);
    }
    if (!table) throw InspectError(path + ": no image table (its magic behind the image offsets and this build's sizes)");
  }
  if (!table_at(bytes, *table)) throw InspectError(path + ": no image table at " + kTableSymbol);
  f.table_offset = *table;
  for (std::uint32_t slot = 0; slot < kSlotNames.size(); ++slot) {
    if (slot == kSlotPtb) continue;  // never programmed: the utility builds the partition table itself
    // As the utility reads the slot: its extent, end - begin taken as a signed word, is above 0 for an image.
    const std::uint32_t begin = le32(bytes, *table + kBegins + 4 * slot);
    const std::uint32_t end = le32(bytes, *table + kEnds + 4 * slot);
    if (static_cast<std::int32_t>(end - begin) <= 0) continue;
    f.slots.push_back(read_slot(bytes, *table, slot));
  }
  return f;
}

}  // namespace kf::tools
