// Bad blocks of a NAND dump: markers, table copies and their agreement.
#include "tools/inspect/bad_blocks.h"

#include <algorithm>
#include <cstring>

#include "kf/sim/text.h"

namespace kf::tools {

namespace {

// Builds a bad-block report from a dump and renders it as text or JSON. inspect_bad_blocks first
// classifies every block by its markers, because the states of bank 0 decide where the search for
// table copies starts. It then decodes the main and mirror copies, compares them with each other
// and finally compares one of them with the markers. Departures from the format are collected as
// text in the report and do not stop the inspection. The output functions work from the finished
// report and never go back to the dump.
constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint32_t kMarkerPages = 4;   // pages 0 and 1: initial marks; 2 and 3: late marks
constexpr std::size_t kListedBlocks = 16;  // blocks named in one finding before "and N more"

// Lists at most 16 blocks and counts the rest: 20 blocks give the first 16 followed by " and 4
// more".
std::string block_list(const std::vector<std::uint32_t>& blocks) {
  std::string s;
  for (std::size_t i = 0; i < blocks.size() && i < kListedBlocks; ++i) s += (i ? ", " : "") + std::to_string(blocks[i]);
  if (blocks.size() > kListedBlocks) s += " and " + std::to_string(blocks.size() - kListedBlocks) + " more";
  return s;
}

// Expects the table after complementing. Block 6 is in byte 1, shifted right by 4, since each byte
// holds four entries from the low bits up. The block number is not range-checked, so it must lie
// within the table.
std::uint8_t entry_of(const std::vector<std::uint8_t>& table, std::uint32_t block) {
  return static_cast<std::uint8_t>((table[block / 4] >> (2 * (block % 4))) & 3);
}

std::uint8_t entry_for(BlockState s) {
  switch (s) {
    case BlockState::factory_bad: return kEntryFactory;
    case BlockState::worn_bad: return kEntryWorn;
    case BlockState::good: break;
  }
  return kEntryGood;
}

constexpr std::uint32_t kEccBytes = 3;  // per 512-byte sector

// Each sector has its own run of three ECC bytes, starting where the layout says. These vary with
// the data, so read_copy must not expect 0xFF there.
bool is_ecc_byte(const sim::SpareLayout& layout, std::uint32_t i) {
  for (std::uint32_t q = 0; q < layout.sectors; ++q) {
    if (i >= layout.ecc_byte(q) && i < layout.ecc_byte(q) + kEccBytes) return true;
  }
  return false;
}

// Compares exactly four bytes, without the string's terminating zero, which is not stored in
// flash.
bool has_pattern(const std::vector<std::uint8_t>& spare, const char* pattern) {
  return std::memcmp(spare.data() + kPatternByte, pattern, kPatternBytes) == 0;
}

// Decodes the copy in `block` and notes where the block departs from the format.
TableCopy read_copy(const NandDump& dump, std::uint32_t block, const char* kind, const char* pattern) {
  const sim::NandGeometry& g = dump.geometry();
  TableCopy c;
  c.kind = kind;
  c.pattern = pattern;
  c.block = block;
  const std::vector<std::uint8_t> spare = dump.spare(block, 0);
  c.version = spare[kVersionByte];

  // Spare bytes other than pattern, version, marker and the controller's ECC are written as 0xFF.
  const sim::SpareLayout& layout = sim::spare_layout(g.main_bytes);
  for (std::uint32_t i = 0; i < g.spare_bytes; ++i) {
    const bool ours = (i >= kPatternByte && i < kPatternByte + kPatternBytes) || i == kVersionByte;
    if (!is_ecc_byte(layout, i) && !ours && spare[i] != kErased) {
      c.problems.push_back("spare byte " + std::to_string(i) + " of page 0 is " + sim::hex(spare[i], 2) + ", not 0xff");
    }
  }

  const std::uint32_t bytes = table_bytes(g);
  const std::uint32_t pages = table_pages(g);
  std::vector<std::uint8_t> image;
  // Only main areas are joined. dump.page returns the spare bytes too, and leaving them in would
  // shift every entry from the second page on.
  for (std::uint32_t p = 0; p < pages; ++p) {
    const std::vector<std::uint8_t> page = dump.page(block, p);
    image.insert(image.end(), page.begin(), page.begin() + g.main_bytes);
  }
  // The image is rounded up to whole pages, so bytes remain behind the table. With 1024 blocks the
  // table takes 256 bytes, and a 2048-byte page leaves bytes 256 to 2047 to check. They are
  // compared as stored, before the complement, and only the first odd one is reported.
  const auto tail = std::find_if(image.begin() + bytes, image.end(), [](std::uint8_t v) { return v != kErased; });
  if (tail != image.end()) {
    const std::size_t at = static_cast<std::size_t>(tail - image.begin());
    c.problems.push_back("main byte " + std::to_string(at % g.main_bytes) + " of page " +
                         std::to_string(at / g.main_bytes) + " behind the table is " + sim::hex(*tail, 2) + ", not 0xff");
  }
  std::vector<std::uint8_t> table(bytes);
  // Because of the complement, an erased byte 0xFF becomes 0, which reads as four good blocks.
  for (std::uint32_t k = 0; k < bytes; ++k) table[k] = static_cast<std::uint8_t>(~image[k]);
  std::vector<std::uint32_t> unused;
  for (std::uint32_t b = 0; b < g.bank_blocks; ++b) {
    c.entries.push_back(entry_of(table, b));
    if (c.entries.back() == kEntryUnused) unused.push_back(b);
  }
  if (!unused.empty()) c.problems.push_back("entry 2, which is never written, at blocks " + block_list(unused));

  // Pages behind the table are checked with their spare areas included. One finding is enough, so
  // the loop stops at the first page that is not erased.
  for (std::uint32_t p = pages; p < g.block_pages; ++p) {
    const std::vector<std::uint8_t> page = dump.page(block, p);
    if (std::any_of(page.begin(), page.end(), [](std::uint8_t v) { return v != kErased; })) {
      c.problems.push_back("page " + std::to_string(p) + " is not erased");
      break;
    }
  }
  return c;
}

// The copy that a reader's search finds: the highest block of the window [bottom, start] that carries the
// pattern, with the further ones below it. Blocks above start (all of them marked) that carry it too
// hold copies that could not be rewritten there: they are named, and read only when the window holds
// no copy.
std::optional<TableCopy> find_copy(const NandDump& dump, std::uint32_t start, std::uint32_t bottom, const char* kind,
                                   const char* pattern) {
  std::optional<TableCopy> copy;
  // The test runs before the decrement, so b takes the values start down to bottom. This form also
  // ends correctly when bottom is 0, where an unsigned b >= bottom would always hold.
  for (std::uint32_t b = start + 1; b-- > bottom;) {
    if (!has_pattern(dump.spare(b, 0), pattern)) continue;
    if (!copy) {
      copy = read_copy(dump, b, kind, pattern);
    } else {
      copy->other_blocks.push_back(b);
    }
  }
  // Covers the top of the bank down to start + 1, so no block is visited by both loops. These
  // blocks are appended to other_blocks after the lower ones.
  for (std::uint32_t b = dump.geometry().bank_blocks; b-- > start + 1;) {
    if (!has_pattern(dump.spare(b, 0), pattern)) continue;
    if (copy) {
      copy->other_blocks.push_back(b);
      continue;
    }
    // Reached at most once, and only if the window held no copy; further matches then go to
    // other_blocks. The added problem makes consistent() return false even if the copy itself is
    // well formed.
    copy = read_copy(dump, b, kind, pattern);
    copy->problems.push_back("it lies above block " + std::to_string(start) +
                             ", the highest block whose markers read good, where a search does not look");
  }
  return copy;
}

// A missing copy is itself recorded as a difference. Versions and entries are compared only when
// both copies exist; their entry lists are then equally long, as read_copy adds one entry per
// block of bank 0.
void compare_copies(BadBlockReport& r) {
  if (!r.main) r.copy_differences.push_back("no main copy");
  if (!r.mirror) r.copy_differences.push_back("no mirror copy");
  if (!r.main || !r.mirror) return;
  if (r.main->version != r.mirror->version) {
    r.copy_differences.push_back("versions differ: main " + std::to_string(r.main->version) + ", mirror " +
                                 std::to_string(r.mirror->version));
  }
  std::vector<std::uint32_t> differ;
  for (std::uint32_t b = 0; b < r.main->entries.size(); ++b) {
    if (r.main->entries[b] != r.mirror->entries[b]) differ.push_back(b);
  }
  if (!differ.empty()) r.copy_differences.push_back("entries differ at blocks " + block_list(differ));
}

void compare_markers(const NandDump& dump, BadBlockReport& r, const std::vector<BlockState>& states) {
  // The main copy takes precedence, even when it has problems; the mirror is used only when there
  // is no main copy. With neither, no mismatches are recorded.
  const TableCopy* table = r.main ? &*r.main : r.mirror ? &*r.mirror : nullptr;
  if (!table) return;
  // Considers only the two decoded copies. A block listed in other_blocks gets no such allowance
  // and counts as a mismatch.
  const auto holds_copy = [&](std::uint32_t b) {
    return (r.main && r.main->block == b) || (r.mirror && r.mirror->block == b);
  };
  // The states cover all banks, but the table describes bank 0 only, so the comparison ends there.
  for (std::uint32_t b = 0; b < dump.geometry().bank_blocks; ++b) {
    const std::uint8_t entry = table->entries[b];
    if (entry == entry_for(states[b])) continue;
    // Writing a copy erases its block, marks included, after the scan entered the block as worn bad.
    if (entry == kEntryWorn && states[b] == BlockState::good && holds_copy(b)) {
      r.erased_with_copy.push_back(b);
    } else {
      r.marker_mismatches.push_back({b, entry, states[b]});
    }
  }
}

void print_copy(const std::optional<TableCopy>& c, const char* kind, std::ostream& out) {
  if (!c) {
    out << kind << " copy: not found\n";
    return;
  }
  // The version is widened to unsigned because a stream would print an 8-bit value as a character.
  out << kind << " copy: block " << c->block << ", pattern \"" << c->pattern << "\", version "
      << unsigned{c->version} << ", bad blocks: ";
  bool any = false;
  for (std::uint32_t b = 0; b < c->entries.size(); ++b) {
    if (c->entries[b] == kEntryGood) continue;
    out << (any ? ", " : "") << b << " " << entry_name(c->entries[b]);
    any = true;
  }
  out << (any ? "" : "none") << "\n";
  for (const std::string& p : c->problems) out << "  " << p << "\n";
  if (!c->other_blocks.empty()) out << "  the pattern also stands in blocks " << block_list(c->other_blocks) << "\n";
}

nlohmann::json copy_json(const std::optional<TableCopy>& c) {
  // A copy that was not found becomes JSON null, so the key is still present in the output.
  if (!c) return nullptr;
  nlohmann::json bad = nlohmann::json::array();
  for (std::uint32_t b = 0; b < c->entries.size(); ++b) {
    if (c->entries[b] != kEntryGood) bad.push_back({{"block", b}, {"entry", entry_name(c->entries[b])}});
  }
  return {{"block", c->block},         {"pattern", c->pattern},   {"version", c->version}, {"bad", bad},
          {"problems", c->problems}, {"other_blocks", c->other_blocks}};
}

}  // namespace

const char* block_state_name(BlockState s) {
  switch (s) {
    case BlockState::factory_bad: return "factory bad";
    case BlockState::worn_bad: return "worn bad";
    case BlockState::good: break;
  }
  return "good";
}

// Masking to two bits keeps the index inside the four names, whatever byte is passed in.
const char* entry_name(std::uint8_t entry) {
  static constexpr const char* kNames[] = {"good", "worn bad", "unused (2)", "factory bad"};
  return kNames[entry & 3];
}

BlockState marker_state(const NandDump& dump, std::uint32_t block) {
  const std::uint32_t marker = sim::spare_layout(dump.geometry().main_bytes).marker_byte;
  bool set[kMarkerPages] = {};
  // Pages the block does not have stay false in set and so count as unmarked.
  for (std::uint32_t p = 0; p < kMarkerPages && p < dump.geometry().block_pages; ++p) {
    set[p] = dump.spare(block, p)[marker] != kErased;
  }
  // The early pages are tested first, so a block marked in both page 1 and page 3 is factory bad,
  // not worn bad.
  if (set[0] || set[1]) return BlockState::factory_bad;
  if (set[2] || set[3]) return BlockState::worn_bad;
  return BlockState::good;
}

// Adding 3 rounds up: 1021 blocks need 256 bytes, the last of them holding a single entry.
std::uint32_t table_bytes(const sim::NandGeometry& g) { return (g.bank_blocks + 3) / 4; }

// Rounds up in the same way: a 1024-byte table takes two pages of 512 bytes, and a 256-byte table
// takes one.
std::uint32_t table_pages(const sim::NandGeometry& g) { return (table_bytes(g) + g.main_bytes - 1) / g.main_bytes; }

// The lambda returns false for a missing copy as well as for one with problems. Blocks in
// erased_with_copy do not count against consistency, because writing the copy accounts for them.
bool BadBlockReport::consistent() const {
  const auto sound = [](const std::optional<TableCopy>& c) { return c && c->problems.empty(); };
  return sound(main) && sound(mirror) && copy_differences.empty() && marker_mismatches.empty();
}

BadBlockReport inspect_bad_blocks(const NandDump& dump) {
  const sim::NandGeometry& g = dump.geometry();
  BadBlockReport r;
  r.part = dump.part();
  std::vector<BlockState> states;
  // Runs over every bank in block order, so states can be indexed by block number and its first
  // bank_blocks elements are bank 0.
  for (std::uint32_t b = 0; b < dump.part().total_blocks(); ++b) {
    states.push_back(marker_state(dump, b));
    if (states.back() == BlockState::factory_bad) r.factory_bad.push_back(b);
    if (states.back() == BlockState::worn_bad) r.worn_bad.push_back(b);
  }
  // Copies sit in the highest blocks of bank 0, at most the search depth below the highest block whose
  // markers read good, where a reader's search starts.
  std::uint32_t start = g.bank_blocks - 1;
  while (start > 0 && states[start] != BlockState::good) --start;
  // The window includes start itself: from 1020 it reaches down to 893, which is 128 blocks. For a
  // start below 128 the bottom is 0, since the unsigned subtraction would otherwise wrap.
  const std::uint32_t bottom = start >= kTableSearchBlocks ? start - (kTableSearchBlocks - 1) : 0;
  r.main = find_copy(dump, start, bottom, "main", kMainPattern);
  r.mirror = find_copy(dump, start, bottom, "mirror", kMirrorPattern);
  compare_copies(r);
  compare_markers(dump, r, states);
  return r;
}

void print_bad_blocks(const BadBlockReport& r, std::ostream& out) {
  out << "part " << (r.part.name.empty() ? "(by ID)" : r.part.name) << ": " << sim::dump_shape(r.part.geometry) << "\n";
  out << "factory-bad blocks (marks in page 0 or 1): "
      << (r.factory_bad.empty() ? "none" : std::to_string(r.factory_bad.size()) + ": " + block_list(r.factory_bad)) << "\n";
  out << "worn-bad blocks (marks in page 2 or 3): "
      << (r.worn_bad.empty() ? "none" : std::to_string(r.worn_bad.size()) + ": " + block_list(r.worn_bad)) << "\n";
  print_copy(r.main, "main", out);
  print_copy(r.mirror, "mirror", out);
  // With only one copy this part is skipped, as print_copy has already reported the other as not
  // found.
  if (r.main && r.mirror) {
    out << (r.copy_differences.empty() ? "the copies agree" : "the copies disagree") << "\n";
    for (const std::string& d : r.copy_differences) out << "  " << d << "\n";
  }
  // Without a table the mismatch list is empty too, and printing it would wrongly claim agreement
  // with the markers.
  if (r.main || r.mirror) {
    out << "the table " << (r.marker_mismatches.empty() ? "agrees" : "disagrees") << " with the markers\n";
    for (const EntryMismatch& m : r.marker_mismatches) {
      out << "  block " << m.block << ": table " << entry_name(m.entry) << ", markers " << block_state_name(m.markers)
          << "\n";
    }
    for (std::uint32_t b : r.erased_with_copy) {
      out << "  block " << b << ": table worn bad, markers good (cleared by the erase that wrote the copy)\n";
    }
  }
}

nlohmann::json bad_blocks_json(const BadBlockReport& r) {
  nlohmann::json mismatches = nlohmann::json::array();
  for (const EntryMismatch& m : r.marker_mismatches) {
    mismatches.push_back({{"block", m.block}, {"table", entry_name(m.entry)}, {"markers", block_state_name(m.markers)}});
  }
  const sim::NandGeometry& g = r.part.geometry;
  // Nested pairs that begin with a string become JSON objects. Marker lists, copies and comparison
  // results all appear even when empty, so a reader can rely on the keys.
  return {{"part",
           {{"name", r.part.name},
            {"id", r.part.id},
            {"main_bytes", g.main_bytes},
            {"spare_bytes", g.spare_bytes},
            {"block_pages", g.block_pages},
            {"bank_blocks", g.bank_blocks},
            {"banks", g.banks}}},
          {"factory_bad", r.factory_bad},
          {"worn_bad", r.worn_bad},
          {"bbt",
           {{"main", copy_json(r.main)},
            {"mirror", copy_json(r.mirror)},
            {"copy_differences", r.copy_differences},
            {"marker_mismatches", mismatches},
            {"erased_with_copy", r.erased_with_copy},
            {"consistent", r.consistent()}}}};
}

}  // namespace kf::tools
