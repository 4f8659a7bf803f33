// Reading pages of a raw NAND dump.
#include "tools/inspect/dump.h"

#include <filesystem>

namespace kf::tools {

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

std::vector<std::uint8_t> NandDump::read(std::uint32_t block, std::uint32_t page, std::uint32_t column,
                                         std::uint32_t len) const {
  const sim::NandGeometry& g = part_.geometry;
  const std::string where = "block " + std::to_string(block) + " page " + std::to_string(page);
  if (block >= part_.total_blocks() || page >= g.block_pages) throw InspectError(path_ + ": " + where + " is outside the part");
  const std::uint64_t index = std::uint64_t{block} * g.block_pages + page;
  std::vector<std::uint8_t> bytes(len);
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(index * part_.page_bytes() + column));
  if (!in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(len))) {
    throw InspectError(path_ + ": read failed at " + where);
  }
  return bytes;
}

std::vector<std::uint8_t> NandDump::page(std::uint32_t block, std::uint32_t p) const {
  return read(block, p, 0, part_.page_bytes());
}

std::vector<std::uint8_t> NandDump::spare(std::uint32_t block, std::uint32_t p) const {
  return read(block, p, part_.geometry.main_bytes, part_.geometry.spare_bytes);
}

}  // namespace kf::tools
