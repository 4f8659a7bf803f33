// Reading payloads back from a NAND dump or a card image.
#include "tools/inspect/payload.h"

#include <algorithm>
#include <optional>

namespace kf::tools {

namespace {

// Works out which NAND blocks hold partition data and reads a partition's bytes back through them,
// or straight from consecutive sectors on a card. The block map from nand_blocks has to exist
// first: both the payload reader and the check for erased pages ask its usable() about each block,
// so they skip the same ones. A partition or medium that is too short is noted in the payload's
// problems, and the bytes that could be read are still returned.
constexpr std::uint8_t kErased = 0xFF;

BlockState state_of_entry(std::uint8_t entry) {
  switch (entry) {
    case kEntryGood: return BlockState::good;
    case kEntryFactory: return BlockState::factory_bad;
    // Any value besides the two known ones counts as worn, so an unexpected entry keeps its block
    // out of use.
    default: return BlockState::worn_bad;
  }
}

std::string place(std::uint32_t block, std::uint32_t page) {
  return "block " + std::to_string(block) + " page " + std::to_string(page);
}

}  // namespace

bool NandBlocks::usable(std::uint32_t block) const {
  // With no table copy both bounds are equal and the window is empty. With bank_blocks 1024 and
  // table_blocks_from 1020, blocks 1020 to 1023 are refused, while 1024, in the next bank, is
  // judged by its answer alone.
  const bool table_block = block >= table_blocks_from && block < bank_blocks;
  return block < answers.size() && answers[block] == BlockState::good && !table_block;
}

NandBlocks nand_blocks(const BadBlockReport& r, bool by_markers) {
  const sim::NandGeometry& g = r.part.geometry;
  NandBlocks n;
  n.answers.assign(r.part.total_blocks(), BlockState::good);
  for (std::uint32_t b : r.factory_bad) n.answers[b] = BlockState::factory_bad;
  // Applied after the factory list, so a block on both lists ends as worn.
  for (std::uint32_t b : r.worn_bad) n.answers[b] = BlockState::worn_bad;
  const TableCopy* table = r.main ? &*r.main : r.mirror ? &*r.mirror : nullptr;
  if (table && !by_markers) {
    // The table replaces the marker answers for bank 0 only; the blocks of further banks keep what
    // the markers gave.
    for (std::uint32_t b = 0; b < g.bank_blocks; ++b) n.answers[b] = state_of_entry(table->entries[b]);
  }
  // The writers leave the table's blocks alone: the copies and every block above the lower of them.
  n.bank_blocks = g.bank_blocks;
  // Starts at the end of the bank, meaning no table blocks, and can only be lowered by the loop
  // below.
  n.table_blocks_from = g.bank_blocks;
  for (const std::optional<TableCopy>* c : {&r.main, &r.mirror}) {
    if (!*c) continue;
    n.table_blocks_from = std::min(n.table_blocks_from, (*c)->block);
    if (!by_markers) continue;
    for (std::uint32_t b : (*c)->other_blocks) n.table_blocks_from = std::min(n.table_blocks_from, b);
  }
  return n;
}

std::vector<std::string> unerased_from(const NandDump& dump, const NandBlocks& blocks, const Range& range,
                                       std::uint32_t block, std::uint32_t page) {
  const sim::NandGeometry& g = dump.geometry();
  std::vector<std::string> places;
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{range.start} + range.count, dump.part().total_blocks());
  // The page argument applies to the first block alone; each later block is checked from page 0. A
  // page equal to block_pages leaves nothing to check in the first block.
  for (std::uint64_t b = block; b < end; ++b, page = 0) {
    const auto blk = static_cast<std::uint32_t>(b);
    if (!blocks.usable(blk)) continue;
    for (std::uint32_t p = page; p < g.block_pages; ++p) {
      const Bytes bytes = dump.page(blk, p);
      if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t v) { return v == kErased; })) continue;
      places.push_back(place(blk, p));
      break;
    }
  }
  return places;
}

Payload read_nand_payload(const NandDump& dump, const NandBlocks& blocks, const Range& range, std::uint32_t length,
                          bool spare_stream) {
  const sim::NandGeometry& g = dump.geometry();
  const std::vector<std::uint32_t> free = sim::spare_layout(g.main_bytes).free_bytes();
  Payload p;
  // Without the spare stream record stays 0, which makes held() true for every byte. With 2048
  // main, 64 spare and 30 free bytes, record is 2112 and stored 2078.
  if (spare_stream) {
    p.record = g.main_bytes + g.spare_bytes;
    p.stored = g.main_bytes + static_cast<std::uint32_t>(free.size());
  }
  p.bytes.reserve(length);
  const std::uint64_t end = std::uint64_t{range.start} + range.count;
  for (std::uint64_t b = range.start; b < end && p.bytes.size() < length; ++b) {
    // usable() would just refuse such a block, so the overrun is tested first to be reported, and
    // only while data is still wanted.
    if (b >= dump.part().total_blocks()) {
      p.problems.push_back("the partition runs past the device's last block, " +
                           std::to_string(dump.part().total_blocks() - 1));
      break;
    }
    const auto blk = static_cast<std::uint32_t>(b);
    // A skipped block takes up range but no data: if block 11 is unusable, two blocks of data
    // starting at 10 lie in 10 and 12.
    if (!blocks.usable(blk)) continue;
    p.blocks.push_back(blk);
    for (std::uint32_t pg = 0; pg < g.block_pages && p.bytes.size() < length; ++pg) {
      const Bytes page = dump.page(blk, pg);
      p.bytes.insert(p.bytes.end(), page.begin(), page.begin() + g.main_bytes);
      if (!spare_stream) continue;
      for (std::uint32_t i : free) p.bytes.push_back(page[g.main_bytes + i]);
      // Fills the page up to a full record, so that stream offsets stay multiples of the record
      // size.
      p.bytes.insert(p.bytes.end(), g.spare_bytes - free.size(), kErased);
    }
  }
  if (p.bytes.size() < length) {
    p.problems.push_back("its usable blocks hold " + std::to_string(p.bytes.size()) + " of the " +
                         std::to_string(length) + " bytes");
  } else {
    // The data ends in the last block it reached: the pages behind it, and the usable blocks behind that.
    std::uint32_t from = range.start, next_page = 0;
    // No blocks here means a length of 0: the whole range is then checked from its start, and the
    // page sum below, which would wrap at pages - 1, is not reached.
    if (!p.blocks.empty()) {
      const std::uint32_t step = g.main_bytes + (spare_stream ? g.spare_bytes : 0);
      const std::uint64_t pages = (std::uint64_t{length} + step - 1) / step;
      from = p.blocks.back();
      // Gives 1 to block_pages, not 0, for a full last block. With 64 pages a block, 147 pages of
      // data end 19 pages into the third block, so checking starts at page 19; 128 pages give 64,
      // which skips the full block.
      next_page = static_cast<std::uint32_t>((pages - 1) % g.block_pages + 1);
    }
    const std::vector<std::string> places = unerased_from(dump, blocks, range, from, next_page);
    if (!places.empty()) p.problems.push_back("not erased behind the data: " + listed(places));
  }
  // Whole pages were appended, so the last one may reach past the length.
  p.bytes.resize(std::min<std::size_t>(p.bytes.size(), length));
  return p;
}

Payload read_card_payload(const CardImage& card, const Range& range, std::uint32_t length) {
  Payload p;
  const std::uint64_t room = std::uint64_t{range.count} * CardImage::kSectorBytes;
  if (length > room) {
    p.problems.push_back("it needs " + std::to_string((std::uint64_t{length} + CardImage::kSectorBytes - 1) /
                                                      CardImage::kSectorBytes) +
                         " sectors, the partition has " + std::to_string(range.count));
  }
  // Limited to the partition's room, so that sectors of the next partition are not taken for data.
  p.bytes = card.read(range.start, std::min<std::uint64_t>(length, room));
  // Compared with the limited length, so a partition that is too small is not also reported as a
  // card that ends early.
  if (p.bytes.size() < std::min<std::uint64_t>(length, room)) {
    p.problems.push_back("the card ends at sector " + std::to_string(card.sectors()) + ", inside the data");
  }
  return p;
}

}  // namespace kf::tools
