// The bytes a programming run left in a partition, read back as the writers lay them out: on NAND from the
// partition's blocks in order past the blocks the writers leave alone, page by page (each page's free
// spare bytes behind its main bytes when the image was written with its spare stream), the blocks and
// pages behind the data erased; on a card from the partition's first sector on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/inspect/dump.h"
#include "tools/inspect/layout.h"

namespace kf::tools {

// Which blocks of a NAND dump the writers use.
struct NandBlocks {
  std::vector<BlockState> answers;       // the bad-block answer of every block over all banks
  std::uint32_t table_blocks_from = 0;   // blocks of bank 0 from here up hold the bad-block table (none: bank_blocks)
  std::uint32_t bank_blocks = 0;         // where bank 0 ends: the further banks hold no copy
  bool usable(std::uint32_t block) const;
};
// The answers from the bad-block table (the main copy, else the mirror) for bank 0 when there is one, the
// markers elsewhere; the table's blocks from the lowest block that holds a copy. By the markers alone, the
// answers of bank 0 are its markers too, and the table's blocks reach down to the lowest block that
// carries a copy's pattern, the copies not read included: for a flash whose table is stale.
NandBlocks nand_blocks(const BadBlockReport& r, bool by_markers = false);

struct Payload {
  Bytes bytes;                          // as many of the length's bytes as the range holds
  std::uint32_t record = 0;             // bytes of one page in the stream
  std::uint32_t stored = 0;             // of them held on the flash (the rest of a spare-stream record is not)
  std::vector<std::uint32_t> blocks;    // the blocks that hold the data (NAND)
  std::vector<std::string> problems;
  // Whether stream byte `at` is held on the flash.
  bool held(std::uint64_t at) const { return record == 0 || at % record < stored; }
};

// `length` bytes from the NAND range; with `spare_stream` each page contributes its main bytes, its free
// spare bytes, and the record's unused bytes as 0xff. Notes unerased pages behind the data.
Payload read_nand_payload(const NandDump& dump, const NandBlocks& blocks, const Range& range, std::uint32_t length,
                          bool spare_stream);

// Where the range does not read erased from page `page` of block `block` on, over the blocks the writers
// use (the others may hold anything): the first such page of each block ("block B page P").
std::vector<std::string> unerased_from(const NandDump& dump, const NandBlocks& blocks, const Range& range,
                                       std::uint32_t block, std::uint32_t page);

Payload read_card_payload(const CardImage& card, const Range& range, std::uint32_t length);

}  // namespace kf::tools
