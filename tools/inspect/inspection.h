// Everything the inspector finds on a NAND dump or a card image: the bad blocks, the layout it computes
// for the partitions, the records of partition 1 held against that layout, the payload of every image
// that the partition table lists, and, with the image file the run programmed, the entries and payloads
// held against the embedded images. A finding is a disagreement (something on the medium is not as the
// formats and the run leave it) or a note (a state worth knowing, such as a fresh flash without a table).
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/inspect/bad_blocks.h"
#include "tools/inspect/dump.h"
#include "tools/inspect/image_file.h"
#include "tools/inspect/layout.h"
#include "tools/inspect/records.h"

namespace kf::tools {

struct PartitionReport {
  std::uint32_t id = 0;
  Range range;                               // as the layout gives it
  std::string state;                         // "image", "no image", "partition table", "media partition", ...
  std::optional<TableEntry> entry;           // the table entry, when it describes an image
  std::optional<std::uint32_t> payload_crc32;  // of the payload read back
  std::vector<std::uint32_t> blocks;           // NAND: the blocks that hold the payload
  std::vector<std::string> problems;
};

struct Inspection {
  bool card = false;  // a card image, else a NAND dump
  bool by_markers = false;  // NAND: partitions placed and read by the blocks' markers, not by the table
  std::string source;
  std::optional<BadBlockReport> bad_blocks;  // NAND
  Layout layout;
  std::optional<std::uint32_t> records_block;  // NAND: the block of ptb that the records are read from
  std::optional<PartTable> table;
  std::optional<MetaRecord> meta;
  std::optional<LogCopy> log;
  std::vector<PartitionReport> partitions;  // ids 0 to 19
  std::optional<ImageFile> image;
  std::vector<std::string> notes;
  std::vector<std::string> disagreements;
  bool agrees() const { return disagreements.empty(); }
};

// With `by_markers` the blocks' markers answer for bank 0 too, and the bad-block table is only checked.
Inspection inspect_nand(const NandDump& dump, const ImageFile* image, bool by_markers = false);
Inspection inspect_card(const CardImage& card, const ImageFile* image);

void print_inspection(const Inspection& r, std::ostream& out);
nlohmann::json inspection_json(const Inspection& r);
// The JSON as kilnflash-inspect writes it. Text read from the medium (a command line, names) stands as it
// is, so the bytes of a damaged record that are not UTF-8 are written as U+FFFD: the file is always JSON.
std::string inspection_json_text(const Inspection& r);

}  // namespace kf::tools
