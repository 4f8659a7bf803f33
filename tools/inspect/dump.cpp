// Reading pages of a raw NAND dump and sectors of a card image.
#include "tools/inspect/dump.h"

#include <algorithm>
#include <filesystem>

#include "kf/sim/files.h"
#include "kf/sim/nand_flash.h"

namespace kf::tools {

// Reads pages of a NAND dump, from a file or from a chip model in memory, and sectors of a card
// image. Opening a dump file fails unless its size is exactly that of the part, so read can
// compute offsets from block and page numbers alone. page and spare are thin calls to read with
// fixed columns, the spare bytes following the main bytes of each page. CardImage checks its size
// once and afterwards shortens reads that run past the end.
NandDump::NandDump(const std::string& path, const sim::PartDescription& part) : path_(path), part_(part) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) throw InspectError(path + ": no such file");
  if (!fs::is_regular_file(st)) throw InspectError(path + ": not a regular file");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) throw InspectError(path + ": " + ec.message());
  if (size != part_.dump_bytes()) {
    throw InspectError(path + ": " + std::to_string(size) + " bytes, but a dump of " +
                       (part_.name.empty() ? std::string("the part") : part_.name) + " has " +
                       std::to_string(part_.dump_bytes()) + " (" + sim::dump_shape(part_.geometry) + ")");
  }
  in_.open(path, std::ios::binary);
  if (!in_) throw InspectError(path + ": cannot open");
}

// Keeps a pointer to the flash, which must therefore outlive this object; in_ stays unopened, and
// read goes by flash_.
NandDump::NandDump(const sim::NandFlash& flash) : path_("(the chip model)"), part_(flash.part()), flash_(&flash) {}

Bytes NandDump::read(std::uint32_t block, std::uint32_t page, std::uint32_t column, std::uint32_t len) const {
  const sim::NandGeometry& g = part_.geometry;
  const std::string where = "block " + std::to_string(block) + " page " + std::to_string(page);
  // Block and page are checked here, but column and len are not: callers must keep their sum
  // within a page.
  if (block >= part_.total_blocks() || page >= g.block_pages) throw InspectError(path_ + ": " + where + " is outside the part");
  if (flash_) {
    const Bytes raw = flash_->peek(block, page);
    return Bytes(raw.begin() + column, raw.begin() + column + len);
  }
  // Widened to 64 bits before multiplying, so large dumps do not overflow. With 64 pages a block,
  // block 2 page 3 is index 131.
  const std::uint64_t index = std::uint64_t{block} * g.block_pages + page;
  Bytes bytes(len);
  // An earlier failed read leaves error flags that would make the seek fail too.
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(index * part_.page_bytes() + column));
  if (!in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(len))) {
    throw InspectError(path_ + ": read failed at " + where);
  }
  return bytes;
}

Bytes NandDump::page(std::uint32_t block, std::uint32_t p) const { return read(block, p, 0, part_.page_bytes()); }

Bytes NandDump::spare(std::uint32_t block, std::uint32_t p) const {
  return read(block, p, part_.geometry.main_bytes, part_.geometry.spare_bytes);
}

CardImage::CardImage(const std::string& path) : file_(std::make_unique<sim::InputFile>(path, "card image")) {
  const std::uint64_t size = file_->size();
  if (size == 0 || size % kSectorBytes != 0) {
    throw InspectError(path + ": " + std::to_string(size) + " bytes, not a whole number of " +
                       std::to_string(kSectorBytes) + "-byte sectors");
  }
  // Sector numbers are 32-bit, so a larger count would be cut off by the cast below.
  if (size / kSectorBytes > UINT32_MAX) {
    throw InspectError(path + ": " + std::to_string(size / kSectorBytes) + " sectors, more than a card has");
  }
  sectors_ = static_cast<std::uint32_t>(size / kSectorBytes);
}

// Defined where sim::InputFile is a complete type, which unique_ptr needs to delete it.
CardImage::~CardImage() = default;

const std::string& CardImage::path() const { return file_->path(); }

Bytes CardImage::read(std::uint32_t sector, std::uint64_t len) const {
  const std::uint64_t at = std::uint64_t{sector} * kSectorBytes;
  const std::uint64_t size = file_->size();
  // Testing at >= size first keeps size - at from wrapping. Asking for two sectors from the last
  // one returns one, and a start past the end returns nothing.
  Bytes bytes(at >= size ? 0 : static_cast<std::size_t>(std::min(len, size - at)));
  if (!bytes.empty()) file_->read_at(at, bytes.data(), bytes.size());
  return bytes;
}

}  // namespace kf::tools
