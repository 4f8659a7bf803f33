// The whole inspection of a NAND dump or a card image, its summary for a board engineer and its JSON.
#include "tools/inspect/inspection.h"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <sstream>

#include "kf/sim/text.h"
#include "tools/inspect/payload.h"
#include "tools/pack/format.h"

namespace kf::tools {

namespace {

constexpr std::uint32_t kSpareStreamFlag = 1u << 3;  // header flag bit 3: the payload carries spare bytes
// Sectors between the start of ptb and its meta record. The division is exact only for an offset
// of whole 512-byte sectors; the 4096 bytes named in inspect_card make 8.
constexpr std::uint32_t kCardMetaSectors = kMetaOffset / CardImage::kSectorBytes;

std::uint32_t crc_of(const Bytes& b) {
  return static_cast<std::uint32_t>(::crc32(0, b.data(), static_cast<uInt>(b.size())));
}

bool all_of_byte(const Bytes& b, std::uint8_t v) { return all_bytes(b, 0, b.size(), v); }

std::string name_of(std::uint32_t id) { return std::string(partition_name(id)); }

// The end shown is inclusive: start 10 and count 4 give "10-13". An empty range is caught first
// because its last unit would lie before its start, and the sum is taken in 64 bits so that a high
// start cannot wrap.
std::string range_text(const Range& r) {
  if (r.count == 0) return "-";
  return std::to_string(r.start) + "-" + std::to_string(std::uint64_t{r.start} + r.count - 1);
}

void add_all(std::vector<std::string>& out, const std::string& subject, const std::vector<std::string>& items) {
  for (const std::string& i : items) out.push_back(subject + ": " + i);
}

void bad_block_findings(const BadBlockReport& r, std::vector<std::string>& out) {
  // Walks pointers to the two optionals, so neither copy's report is duplicated and a copy that
  // was not found is skipped.
  for (const std::optional<TableCopy>* c : {&r.main, &r.mirror}) {
    if (!*c) continue;
    add_all(out, "bad-block table, " + (*c)->kind + " copy in block " + std::to_string((*c)->block), (*c)->problems);
  }
  // Differences may be listed with only one copy present; the words about disagreeing copies are
  // added only when there are two.
  const bool both = r.main && r.mirror;
  for (const std::string& d : r.copy_differences) {
    out.push_back(std::string("bad-block table: ") + (both ? "the copies disagree: " : "") + d);
  }
  for (const EntryMismatch& m : r.marker_mismatches) {
    out.push_back("bad-block table: block " + std::to_string(m.block) + " is listed " + entry_name(m.entry) +
                  ", but its markers say " + block_state_name(m.markers));
  }
}

// Null means either no image file or no image in that slot. The pointer goes into the image's own
// slot vector and holds only while that vector is unchanged.
const ImageSlot* slot_of(const ImageFile* image, std::uint32_t id) {
  if (!image) return nullptr;
  for (const ImageSlot& s : image->slots) {
    if (s.slot == id) return &s;
  }
  return nullptr;
}

std::string slot_text(std::uint32_t slot) {
  const std::string_view n = kSlotNames[slot];
  return "slot " + std::string(n) + (n == partition_name(slot) ? "" : " (" + name_of(slot) + ")");
}

using PayloadReader = std::function<Payload(const Range&, std::uint32_t length, bool spare_stream)>;

// The entry and the payload of an image partition, and, with the image file, both against its image.
void check_image_partition(Inspection& r, PartitionReport& p, const PayloadReader& read) {
  // The checks go from the entry to its words, its length and at last its payload, and each early
  // return leaves out the checks that need what has just failed. Findings collect in p.problems;
  // check_partitions copies them to the report's disagreements.
  const std::uint32_t id = p.id;
  const ImageSlot* slot = slot_of(r.image ? &*r.image : nullptr, id);
  const bool written = slot && slot->refused.empty();
  // A refused image is only a note. It also leaves `written` false, so below the partition is
  // neither expected to hold the image nor compared with it.
  if (slot && !written) r.notes.push_back("image " + slot_text(id) + ": not written, the utility refuses it: " + slot->refused);

  // Null when add_records met a blank table and left r.table unset. Validity is asked before
  // emptiness, so a damaged entry never passes for an empty one.
  const TableEntry* e = r.table ? &r.table->entries[id] : nullptr;
  if (e && !e->valid()) {
    p.state = "entry damaged";
  } else if (!e || e->empty()) {
    // A partition configured with size 0 reads "no space" whether or not there is a table; only
    // then does a missing table count.
    p.state = kPartitionSizes[id] == 0 ? "no space" : !e ? "no table" : "no image";
  } else {
    p.state = "image";
    p.entry = *e;
  }
  // A card is never given the boot strap: the run writes it to NAND only.
  const bool expected = written && !(r.card && id == kPartBst);
  // p.entry is set only in the branch above where e is non-null, valid and not empty, so this
  // return is what allows the code below to use e without a check.
  if (!p.entry) {
    if (expected) p.problems.push_back("holds no image, but the image file carries " + slot_text(id));
    return;
  }
  // Tests for a missing slot, not an unwritten one: an image that was refused is still carried by
  // the file.
  if (r.image && !slot) p.problems.push_back("holds an image that the image file does not carry");
  if (e->ver_num == 0) p.problems.push_back("version 0");
  if (e->ver_date == 0) p.problems.push_back("date 0");
  if (written) {
    // The order must match that of words() and kEntryWordNames, as all three are read with the
    // same index. For a long boot strap the slot already gives variant 0's CRC-32 and length.
    const std::array<std::uint32_t, 6> want = {slot->crc32, slot->ver_num, slot->ver_date,
                                               slot->img_len, slot->mem_addr, slot->flag};
    for (std::size_t w = 0; w < want.size(); ++w) {
      if (e->words()[w] == want[w]) continue;
      p.problems.push_back(std::string("entry ") + kEntryWordNames[w] + " " + sim::hex(e->words()[w]) +
                           ", the image's " + sim::hex(want[w]));
    }
  }
  // The same limit as read_slot applies to the image. It is checked before the read, so a damaged
  // length larger than the partition never reaches the payload reader.
  const std::uint32_t limit = id == kPartBst ? kBootStrapMaxBytes : kPartitionSizes[id];
  if (e->img_len > limit) {
    p.problems.push_back("img_len " + std::to_string(e->img_len) + ", more than the partition takes (" +
                         std::to_string(limit) + ")");
    return;
  }

  // The boot strap is written without the spare stream whatever its flag says.
  const bool stream = !r.card && id != kPartBst && (e->flag & kSpareStreamFlag) != 0;
  // The reader hides the medium: inspect_nand and inspect_card each pass their own, and the length
  // asked for is the entry's, not the image's.
  const Payload payload = read(p.range, e->img_len, stream);
  p.blocks = payload.blocks;
  p.problems.insert(p.problems.end(), payload.problems.begin(), payload.problems.end());
  // With fewer bytes than the entry claims no checksum is taken: payload_crc32 stays unset, and
  // the reader's own problems are what the report shows.
  if (payload.bytes.size() < e->img_len) return;

  // The bytes of the spare stream that no page stores are taken from the image when there is one.
  Bytes bytes = payload.bytes;
  // Equal sizes are required because both buffers are read with the same index below. If the entry
  // gives 4096 bytes and the image has 5000, the img_len mismatch is already reported and no bytes
  // are compared.
  const bool from_image = written && slot->payload.size() == bytes.size();
  bool unknown = false;
  std::uint64_t differ = 0, first = 0;
  for (std::uint64_t i = 0; i < bytes.size(); ++i) {
    // Bytes the flash does not store cannot count as differences. They are filled from the image
    // if possible, so that the CRC can still be checked; otherwise they stay as the reader gave
    // them and `unknown` makes the CRC message say so.
    if (!payload.held(i)) {
      if (from_image) bytes[i] = slot->payload[i];
      unknown = !from_image;
      continue;
    }
    // The count rises only for a byte that differs, and the test on its old value keeps the first
    // place: differences at bytes 7 and 9 leave first at 7 and differ at 2.
    if (from_image && bytes[i] != slot->payload[i] && differ++ == 0) first = i;
  }
  p.payload_crc32 = crc_of(bytes);
  if (*p.payload_crc32 != e->crc32) {
    // The stream's unused bytes are taken as 0xff then: an image that holds others in them needs --image.
    p.problems.push_back("payload CRC-32 " + sim::hex(*p.payload_crc32) +
                         (unknown ? " with the " + std::to_string(payload.record - payload.stored) +
                                        " unused spare-stream bytes of each page, which the flash does not store, "
                                        "taken as 0xff (--image supplies them)"
                                  : std::string()) +
                         ", but the entry says " + sim::hex(e->crc32));
  }
  if (differ) {
    p.problems.push_back("the payload departs from the image's at byte " + std::to_string(first) +
                         " (differing bytes: " + std::to_string(differ) + ")");
  }
}

// Needs r.layout, r.image and the records in place, since every image partition is judged by them.
// Reports are appended in id order, which the printed and JSON lists follow.
void check_partitions(Inspection& r, const PayloadReader& read, const std::string& records) {
  for (std::uint32_t id = 0; id < kPartitionCount; ++id) {
    PartitionReport p;
    p.id = id;
    p.range = r.layout.part[id];
    if (id >= kImagePartitions) {
      p.state = p.range.count ? "media partition" : "not placed";
    } else if (id == kPartPtb) {
      p.state = records;
    } else {
      check_image_partition(r, p, read);
    }
    // Must come before the move below, which takes p's problems with it.
    add_all(r.disagreements, name_of(id), p.problems);
    r.partitions.push_back(std::move(p));
  }
}

void add_records(Inspection& r, const Bytes& table, const Bytes& meta, bool table_blank, bool meta_blank,
                 std::uint32_t kind) {
  // A blank area leaves its optional unset, and later steps read that as "no record". Table and
  // meta record are judged apart, so a meta record is still read behind a blank table.
  if (!table_blank) {
    r.table = read_table(table);
    add_all(r.disagreements, "partition table", r.table->problems);
    r.notes.insert(r.notes.end(), r.table->notes.begin(), r.table->notes.end());
  }
  if (!meta_blank) {
    r.meta = read_meta(meta, r.layout, kind);
    add_all(r.disagreements, "meta record", r.meta->problems);
  }
}

std::string records_text(const Inspection& r, const std::string& where) {
  std::string s = r.table ? "partition table" : "no partition table";
  s += r.meta ? ", meta record" : ", no meta record";
  if (r.log) s += ", log copy";
  // The place is named only if some record was found; otherwise there is nothing for it to refer
  // to.
  return s + (r.table || r.meta || r.log ? " " + where : "");
}

// The main bytes of a block from byte `offset` on, page after page.
Bytes block_bytes(const NandDump& dump, std::uint32_t block, std::uint32_t offset, std::uint32_t len) {
  const std::uint32_t main = dump.geometry().main_bytes;
  Bytes b;
  for (std::uint32_t p = offset / main; b.size() < len; ++p) {
    const Bytes page = dump.page(block, p);
    // dump.page() returns main and spare bytes together; only the main part belongs to the
    // records.
    b.insert(b.end(), page.begin(), page.begin() + main);
  }
  // Whole pages were added, so the tail is cut: 3000 bytes from 2048-byte pages are read as 4096
  // and trimmed.
  b.resize(len);
  return b;
}

}  // namespace

// The order is fixed by what each step needs: bad blocks give the answers, the answers give the
// layout, the layout places ptb, ptb yields the records, and the partitions are checked against
// all of them.
Inspection inspect_nand(const NandDump& dump, const ImageFile* image, bool by_markers) {
  const sim::NandGeometry& g = dump.geometry();
  Inspection r;
  r.source = dump.path();
  r.by_markers = by_markers;
  if (image) r.image = *image;
  r.bad_blocks = inspect_bad_blocks(dump);
  bad_block_findings(*r.bad_blocks, r.disagreements);
  const NandBlocks blocks = nand_blocks(*r.bad_blocks, by_markers);
  if (by_markers) r.notes.push_back("partitions placed and read by the blocks' markers alone, not by the bad-block table");
  r.layout = nand_layout(g, [&](std::uint32_t b) {
    // A block without an answer counts as factory-bad, which also keeps the index inside the
    // vector.
    return b < blocks.answers.size() ? blocks.answers[b] : BlockState::factory_bad;
  });
  if (!r.layout.media_problem.empty()) r.notes.push_back("media layout: " + r.layout.media_problem);

  // The records stand in the first unmarked block of ptb: the table, the meta record, the log copy.
  const Range ptb = r.layout.part[kPartPtb];
  for (std::uint64_t b = ptb.start; b < std::uint64_t{ptb.start} + ptb.count && b < blocks.answers.size(); ++b) {
    if (blocks.answers[b] != BlockState::good) continue;
    r.records_block = static_cast<std::uint32_t>(b);
    break;
  }
  std::string where;
  // Without such a block the table, meta record and log stay unset, so partitions with configured
  // space are reported as "no table".
  if (!r.records_block) {
    r.disagreements.push_back("ptb: no unmarked block to hold the partition table");
  } else {
    const std::uint32_t block = *r.records_block;
    where = "in block " + std::to_string(block);
    const Bytes table = block_bytes(dump, block, 0, kTableBytes);
    const Bytes meta = block_bytes(dump, block, kMetaOffset, kMetaBytes);
    const Bytes log = block_bytes(dump, block, kLogOffset, kLogBytes);
    const bool no_table = all_of_byte(table, 0xFF), no_meta = all_of_byte(meta, 0xFF);
    // A blank table is a state worth a note, but a blank meta record behind a written table is a
    // disagreement. When both are blank only the note appears.
    if (no_table) r.notes.push_back("no partition table: block " + std::to_string(block) + " of ptb is erased where it stands");
    if (!no_table && no_meta) r.disagreements.push_back("meta record: missing behind the partition table");
    add_records(r, table, meta, no_table, no_meta, kDeviceNand);
    if (!all_of_byte(log, 0xFF)) {
      r.log = read_log(log);
      add_all(r.disagreements, "log copy", r.log->problems);
    }
    // The first page behind the records is rounded up, so a page they only partly fill is not
    // tested: 10000 bytes of records on 2048-byte pages would make page 5 the first one.
    const std::vector<std::string> places =
        unerased_from(dump, blocks, ptb, block, (kRecordBytes + g.main_bytes - 1) / g.main_bytes);
    if (!places.empty()) r.disagreements.push_back("ptb: not erased behind the records: " + listed(places));
  }
  check_partitions(
      r, [&](const Range& range, std::uint32_t length, bool stream) {
        return read_nand_payload(dump, blocks, range, length, stream);
      },
      records_text(r, where));
  return r;
}

Inspection inspect_card(const CardImage& card, const ImageFile* image) {
  Inspection r;
  // Set before the partitions are checked: it stops the boot strap from being expected and the
  // spare stream from being asked for.
  r.card = true;
  r.source = card.path();
  if (image) r.image = *image;
  r.layout = card_layout(card.sectors());
  if (!r.layout.media_problem.empty()) r.notes.push_back("media layout: " + r.layout.media_problem);

  // The table at partition 1's first sector, the meta record 4096 bytes behind it; a card that was never
  // written there reads all zeros (or all ones).
  const Range ptb = r.layout.part[kPartPtb];
  const Bytes table = card.read(ptb.start, kTableBytes);
  const Bytes meta = card.read(ptb.start + kCardMetaSectors, kMetaBytes);
  const auto blank = [](const Bytes& b) { return all_of_byte(b, 0x00) || all_of_byte(b, 0xFF); };
  // CardImage::read returns fewer bytes past the card's end, so the sizes are tested before the
  // contents and add_records never gets a cut record.
  if (table.size() < kTableBytes || meta.size() < kMetaBytes) {
    r.disagreements.push_back("ptb: the card ends before its records");
  } else {
    if (blank(table)) r.notes.push_back("no partition table: the first sectors of ptb are blank");
    add_records(r, table, meta, blank(table), blank(meta), kDeviceCard);
  }
  check_partitions(
      r, [&](const Range& range, std::uint32_t length, bool) { return read_card_payload(card, range, length); },
      records_text(r, "from sector " + std::to_string(ptb.start)));
  return r;
}

void print_inspection(const Inspection& r, std::ostream& out) {
  if (r.card) {
    out << "card image " << r.source << ": " << r.layout.total << " sectors of " << CardImage::kSectorBytes
        << " bytes\n";
  } else {
    out << "NAND dump " << r.source << "\n";
  }
  out << "partitions (" << r.layout.unit << "s):\n";
  for (const PartitionReport& p : r.partitions) {
    // Each row is built in its own stream, so the left alignment does not stay set on the caller's
    // stream.
    std::ostringstream line;
    line << "  " << std::left << std::setw(5) << name_of(p.id) << std::setw(18) << range_text(p.range);
    if (p.entry) {
      // The four columns are 8, 12, 18 and 12 wide, 50 in all, the width given to the state below,
      // so the status starts in the same column on either kind of row.
      line << std::setw(8) << version_text(p.entry->ver_num) << std::setw(12) << date_text(p.entry->ver_date)
           << std::setw(18) << (std::to_string(p.entry->img_len) + " bytes") << std::setw(12) << sim::hex(p.entry->crc32);
    } else {
      line << std::setw(50) << p.state;
    }
    std::string status = p.problems.empty() ? "ok" : "";
    for (const std::string& s : p.problems) status += (status.empty() ? "" : "; ") + s;
    out << line.str() << status << "\n";
  }
  const Layout& l = r.layout;
  if (r.card) {
    out << "media layout: firmware partitions from sector 0, raw, stg, prf and cal up to sector " << l.total << "\n";
  } else {
    // With no firmware blocks, used - 1 would wrap, hence the word in its place.
    out << "media layout: firmware partitions in blocks 0-" << (l.used ? std::to_string(l.used - 1) : "(none)")
        << ", end area from block " << l.end_area << " of " << l.total << "\n";
  }
  if (!l.media_problem.empty()) out << "  " << l.media_problem << "\n";
  if (r.bad_blocks) {
    out << "bad blocks:\n";
    print_bad_blocks(*r.bad_blocks, out);
  }
  if (!r.notes.empty()) {
    out << "notes:\n";
    for (const std::string& n : r.notes) out << "  " << n << "\n";
  }
  // Only disagreements decide the verdict; a report with notes alone still agrees.
  if (r.disagreements.empty()) {
    out << "everything agrees\n";
  } else {
    out << "disagreements (" << r.disagreements.size() << "):\n";
    for (const std::string& d : r.disagreements) out << "  " << d << "\n";
  }
}

nlohmann::json inspection_json(const Inspection& r) {
  // For NAND the bad-block keys form the base object and the rest is added to it, so a key of the
  // same name set below would replace one of them.
  nlohmann::json j = r.bad_blocks ? bad_blocks_json(*r.bad_blocks) : nlohmann::json::object();
  j["medium"] = r.card ? "card" : "nand";
  if (!r.card) j["by_markers"] = r.by_markers;
  j["source"] = r.source;

  nlohmann::json ranges = nlohmann::json::array();
  for (std::uint32_t id = 0; id < kPartitionCount; ++id) {
    ranges.push_back({{"name", name_of(id)}, {"start", r.layout.part[id].start}, {"count", r.layout.part[id].count}});
  }
  j["layout"] = {{"unit", r.layout.unit}, {"total", r.layout.total}, {"partitions", ranges}};
  if (!r.card) {
    j["layout"]["used"] = r.layout.used;
    j["layout"]["end_area"] = r.layout.end_area;
  }
  // A default-constructed json is null. Values that are absent are written as null here and below,
  // so a reader finds the key either way.
  j["layout"]["media_problem"] = r.layout.media_problem.empty() ? nlohmann::json() : nlohmann::json(r.layout.media_problem);

  const auto entry_json = [](const TableEntry& e) {
    return nlohmann::json{{"crc32", e.crc32}, {"ver_num", e.ver_num}, {"ver_date", e.ver_date}, {"img_len", e.img_len},
                          {"mem_addr", e.mem_addr}, {"flag", e.flag}, {"magic", e.magic}};
  };
  nlohmann::json records = {{"block", r.records_block ? nlohmann::json(*r.records_block) : nlohmann::json()}};
  records["table"] = nullptr;
  if (r.table) {
    nlohmann::json entries = nlohmann::json::array();
    // Every entry goes out as read, damaged and empty ones too, while a partition's own "entry"
    // below is null unless it describes an image.
    for (const TableEntry& e : r.table->entries) entries.push_back(entry_json(e));
    records["table"] = {{"entries", entries},
                        {"flag", r.table->flag},
                        {"cmdline", r.table->cmdline},
                        {"device_magic", r.table->device_magic}};
  }
  records["meta"] = nullptr;
  if (r.meta) {
    nlohmann::json parts = nlohmann::json::array();
    for (std::uint32_t id = 0; id < kPartitionCount; ++id) {
      parts.push_back({{"name", r.meta->names[id]}, {"start", r.meta->part[id].start},
                       {"count", r.meta->part[id].count}, {"kind", r.meta->kinds[id]}});
    }
    records["meta"] = {{"partitions", parts}, {"magic", r.meta->magic}, {"crc32", r.meta->crc32},
                       {"computed_crc32", r.meta->computed_crc32}};
  }
  records["log"] = nullptr;
  if (r.log) {
    nlohmann::json entries = nlohmann::json::array();
    for (const LogEntry& e : r.log->entries) {
      entries.push_back({{"name", e.name}, {"attempted", e.attempted}, {"status", e.status}, {"fail_count", e.fail_count}});
    }
    records["log"] = {{"entries", entries}};
  }
  j["records"] = records;

  nlohmann::json parts = nlohmann::json::array();
  for (const PartitionReport& p : r.partitions) {
    nlohmann::json pj = {{"id", p.id},      {"name", name_of(p.id)}, {"start", p.range.start},
                         {"count", p.range.count}, {"state", p.state}, {"problems", p.problems}};
    pj["entry"] = p.entry ? entry_json(*p.entry) : nlohmann::json();
    pj["payload_crc32"] = p.payload_crc32 ? nlohmann::json(*p.payload_crc32) : nlohmann::json();
    if (!r.card) pj["blocks"] = p.blocks;
    parts.push_back(pj);
  }
  j["partitions"] = parts;

  j["image"] = nullptr;
  if (r.image) {
    // Made an array at once, so an image file without any slots gives [] and not null.
    nlohmann::json slots = nlohmann::json::array();
    for (const ImageSlot& s : r.image->slots) {
      slots.push_back({{"slot", kSlotNames[s.slot]}, {"partition", name_of(s.slot)}, {"crc32", s.crc32},
                       {"img_len", s.img_len}, {"refused", s.refused.empty() ? nlohmann::json() : nlohmann::json(s.refused)}});
    }
    j["image"] = {{"path", r.image->path}, {"table_offset", r.image->table_offset}, {"slots", slots}};
  }
  j["notes"] = r.notes;
  j["disagreements"] = r.disagreements;
  j["agree"] = r.agrees();
  return j;
}

std::string inspection_json_text(const Inspection& r) {
  // The library's default handler throws on invalid UTF-8, so the replacing one is passed; the
  // `false` leaves valid non-ASCII text unescaped.
  return inspection_json(r).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace kf::tools
