// What a NAND dump says about bad blocks: the markers in the spare areas of every block, the two copies of
// the bad-block table near the top of bank 0, and whether they agree with each other and with the markers.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/inspect/dump.h"

namespace kf::tools {

// The on-flash table format. A copy is one block whose page 0 spare area carries the pattern at bytes 1 to 4
// and the version at byte 13; its first pages hold the complemented 2-bit entries, 4 blocks a byte, block 0
// in the low bits of byte 0, page after page when the table is larger than one page's main area.
inline constexpr char kMainPattern[] = "Bbt0";
inline constexpr char kMirrorPattern[] = "1tbB";
inline constexpr std::uint32_t kPatternByte = 1;
inline constexpr std::uint32_t kPatternBytes = 4;
inline constexpr std::uint32_t kVersionByte = 13;
inline constexpr std::uint32_t kTableSearchBlocks = 128;  // how far below the top good block copies are kept

// Entries as the table stores them (before the complement).
inline constexpr std::uint8_t kEntryGood = 0;
inline constexpr std::uint8_t kEntryWorn = 1;
inline constexpr std::uint8_t kEntryUnused = 2;  // never written
inline constexpr std::uint8_t kEntryFactory = 3;

enum class BlockState { good, factory_bad, worn_bad };
const char* block_state_name(BlockState s);  // "good", "factory bad", "worn bad"
const char* entry_name(std::uint8_t entry);  // "good", "worn bad", "unused (2)", "factory bad"

// The markers of a block: set (not 0xFF) in page 0 or 1 means factory bad, else in page 2 or 3 worn bad.
BlockState marker_state(const NandDump& dump, std::uint32_t block);

std::uint32_t table_bytes(const sim::NandGeometry& g);  // ceil(bank_blocks / 4)
std::uint32_t table_pages(const sim::NandGeometry& g);  // pages of main area the table takes

struct TableCopy {
  std::string kind;  // "main" or "mirror"
  std::string pattern;
  std::uint32_t block = 0;
  std::uint8_t version = 0;
  std::vector<std::uint8_t> entries;        // one per block of bank 0
  std::vector<std::string> problems;        // where the block departs from the format
  std::vector<std::uint32_t> other_blocks;  // further blocks with the same pattern: below it, then above the search start
};

struct EntryMismatch {
  std::uint32_t block;
  std::uint8_t entry;
  BlockState markers;
};

struct BadBlockReport {
  sim::PartDescription part;
  std::vector<std::uint32_t> factory_bad;  // from the markers, blocks over all banks
  std::vector<std::uint32_t> worn_bad;
  std::optional<TableCopy> main;
  std::optional<TableCopy> mirror;
  std::vector<std::string> copy_differences;       // between the two copies, when both are there
  std::vector<EntryMismatch> marker_mismatches;    // the table (main, else mirror) against the markers
  std::vector<std::uint32_t> erased_with_copy;     // copy blocks entered worn bad whose marks the copy's erase cleared

  // Both copies found, well formed, agreeing with each other and with the markers.
  bool consistent() const;
};

BadBlockReport inspect_bad_blocks(const NandDump& dump);
void print_bad_blocks(const BadBlockReport& r, std::ostream& out);
nlohmann::json bad_blocks_json(const BadBlockReport& r);

}  // namespace kf::tools
