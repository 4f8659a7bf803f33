// Decoding the records of partition 1 and holding them against their formats.
#include "tools/inspect/records.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "kf/sim/text.h"
#include "tools/pack/format.h"

namespace kf::tools {

namespace {

// Decodes the partition table, the meta record and the log copy from raw little-endian bytes at
// fixed offsets, and collects departures from the format as text. The three readers are
// independent of each other but share the helpers for names, words and zeroed stretches. They
// index without checking the buffer's size, so each needs its complete record. A departure does
// not stop the decoding; only a wrong device magic cuts the table's checks short.
constexpr std::uint32_t kEntryBytes = 28;

// The device area of the table.
constexpr std::uint32_t kDeviceArea = 0x380;
// The 32 entries of 28 bytes end at 0x380, where the device area begins; this flag is a single
// byte, with the command line right behind it.
constexpr std::uint32_t kDeviceFlag = 0x3A1;
constexpr std::uint32_t kCmdlineAt = 0x3A2;
// Ends the field at 0x7A1; the bytes from there to the device magic are treated as reserved.
constexpr std::uint32_t kCmdlineBytes = 1023;
constexpr std::uint32_t kDeviceMagic = 0x88A;
constexpr std::uint32_t kDeviceAreaEnd = 0x894;  // the rest of the table is not interpreted

// The meta record.
constexpr std::uint32_t kInfoBytes = 16;  // start, count, name of 8 bytes
constexpr std::uint32_t kNameBytes = 8;
// Directly behind the 20 info records of 16 bytes. The 20 kind words that follow it end at
// kMetaReserved in the same way, so a change of kPartitionCount would break these offsets.
constexpr std::uint32_t kMetaMagicAt = 0x140;
constexpr std::uint32_t kMetaKinds = 0x144;
constexpr std::uint32_t kMetaReserved = 0x194;
constexpr std::uint32_t kMetaCrc = 0x224;  // over the bytes before it
constexpr std::uint32_t kMetaTail = 0x228;

// The log copy.
constexpr std::uint32_t kLogEntries = 0x104;  // behind a reserved header
constexpr std::uint32_t kLogEntryBytes = 20;
constexpr std::uint32_t kLogName = 12;
// With 20 entries this is 0x104 + 400 = 0x294.
constexpr std::uint32_t kLogReserved = kLogEntries + kPartitionCount * kLogEntryBytes;

std::string name_at(const Bytes& b, std::size_t at) {
  const char* p = reinterpret_cast<const char*>(&b[at]);
  // A name that fills all 8 bytes has no terminator, so the length has to be bounded.
  return std::string(p, strnlen(p, kNameBytes));
}

// The name field holds partition id's name, zero padded.
bool name_field_ok(const Bytes& b, std::size_t at, std::uint32_t id) {
  const std::string_view want = partition_name(id);
  // Compares the whole field, while name_at stops at the first zero. A right name with stray bytes
  // behind its terminator therefore fails here, although the problem text quotes it as it should
  // be. The partition's name must not be longer than the field.
  return std::memcmp(&b[at], want.data(), want.size()) == 0 && all_bytes(b, at + want.size(), at + kNameBytes, 0);
}

std::string in_quotes(const std::string& s) {
  constexpr std::size_t kShown = 60;
  return "\"" + (s.size() > kShown ? s.substr(0, kShown) + "..." : s) + "\"";
}

std::string range_text(const Range& r) { return std::to_string(r.start) + "+" + std::to_string(r.count); }

// The first byte of b[from, to) that is not zero, as "N bytes from 0xOFFSET", or empty.
std::string nonzero(const Bytes& b, std::size_t from, std::size_t to) {
  const auto first = std::find_if(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to),
                                  [](std::uint8_t v) { return v != 0; });
  if (first == b.begin() + static_cast<std::ptrdiff_t>(to)) return {};
  // Counts over the whole stretch, not just the first run. The offset in the text is from the
  // start of the record, not from `from`.
  const auto n = std::count_if(first, b.begin() + static_cast<std::ptrdiff_t>(to), [](std::uint8_t v) { return v != 0; });
  return std::to_string(n) + " not zero, the first at " + sim::hex(static_cast<std::uint64_t>(first - b.begin()), 3);
}

}  // namespace

std::uint32_t le32(const Bytes& b, std::size_t at) {
  // The bytes are promoted to int, so the top one is made unsigned before the shift; from 0x80 on
  // it would not fit a signed int. The bytes E6 DF 32 87 give 0x8732DFE6.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool all_bytes(const Bytes& b, std::size_t from, std::size_t to, std::uint8_t v) {
  // An empty range counts as matching, which a name without padding relies on.
  return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to),
                     [v](std::uint8_t x) { return x == v; });
}

// The major number is the upper half: 0x00010002 gives "1.2".
std::string version_text(std::uint32_t v) { return std::to_string(v >> 16) + "." + std::to_string(v & 0xFFFF); }

std::string date_text(std::uint32_t d) {
  // The year takes the upper 16 bits, month and day one byte each, without zero padding.
  return std::to_string(d >> 16) + "/" + std::to_string((d >> 8) & 0xFF) + "/" + std::to_string(d & 0xFF);
}

PartTable read_table(const Bytes& t) {
  PartTable pt;
  for (std::uint32_t i = 0; i < kTableEntries; ++i) {
    TableEntry& e = pt.entries[i];
    const std::size_t at = std::size_t{kEntryBytes} * i;
    // Fills the members in their declared order, so the order in TableEntry has to follow the
    // seven words on the medium, the magic last.
    e = {le32(t, at), le32(t, at + 4), le32(t, at + 8), le32(t, at + 12), le32(t, at + 16), le32(t, at + 20),
         le32(t, at + 24)};
  }
  // Entries 0 to 14 belong to the firmware partitions; the others carry no image and are not interpreted.
  for (std::uint32_t id = 0; id < kImagePartitions; ++id) {
    const TableEntry& e = pt.entries[id];
    const std::string what = "entry " + std::to_string(id) + " (" + std::string(partition_name(id)) + ")";
    // An entry without an image still needs the magic: zero words with the right magic are
    // accepted as empty, while an erased or fully zeroed entry is reported.
    if (!e.valid()) {
      pt.problems.push_back(what + ": magic " + sim::hex(e.magic) + ", not " + sim::hex(kPtbMagic));
    } else if (id == kPartPtb && !e.empty()) {
      pt.problems.push_back(what + " describes an image, but ptb holds the partition table");
    }
  }

  // Flag, command line and magic are decoded before the magic is judged, so the caller has their
  // values even after the early return.
  pt.flag = t[kDeviceFlag];
  const char* line = reinterpret_cast<const char*>(&t[kCmdlineAt]);
  pt.cmdline.assign(line, strnlen(line, kCmdlineBytes));
  pt.device_magic = le32(t, kDeviceMagic);
  if (pt.device_magic != kPtbMagic) {
    pt.problems.push_back("device area: magic " + sim::hex(pt.device_magic) + ", not " + sim::hex(kPtbMagic));
    // Without the magic the area is not taken as written, and the checks below would only add
    // follow-on problems.
    return pt;
  }
  if (pt.flag != 1) pt.problems.push_back("device area: flag " + std::to_string(pt.flag) + ", not 1");
  if (pt.cmdline != kCmdline) {
    pt.problems.push_back("device area: command line " + in_quotes(pt.cmdline) + ", not " + in_quotes(std::string(kCmdline)));
  }
  // Starts at the line's terminator, so text left behind a shorter line is found; a line that
  // fills the field leaves an empty range.
  const std::string padding = nonzero(t, kCmdlineAt + pt.cmdline.size(), kCmdlineAt + kCmdlineBytes);
  if (!padding.empty()) pt.problems.push_back("device area: the bytes behind the command line are " + padding);
  std::string reserved = nonzero(t, kDeviceArea, kDeviceFlag);
  // Each further stretch is searched only while the earlier ones were zero, so the note names the
  // first stretch with data in it.
  if (reserved.empty()) reserved = nonzero(t, kCmdlineAt + kCmdlineBytes, kDeviceMagic);
  if (reserved.empty()) reserved = nonzero(t, kDeviceMagic + 4, kDeviceAreaEnd);
  if (!reserved.empty()) {
    pt.notes.push_back("device area: reserved bytes " + reserved + " (device data that is kept, never written here)");
  }
  return pt;
}

MetaRecord read_meta(const Bytes& m, const Layout& layout, std::uint32_t kind) {
  MetaRecord r;
  r.magic = le32(m, kMetaMagicAt);
  r.crc32 = le32(m, kMetaCrc);
  // Covers the first 0x224 bytes: ranges, names, magic, kinds and the reserved part, but neither
  // the stored CRC nor the tail, which is checked for zeros instead.
  r.computed_crc32 = static_cast<std::uint32_t>(::crc32(0, m.data(), kMetaCrc));
  if (r.magic != kTableMagic) r.problems.push_back("magic " + sim::hex(r.magic) + ", not " + sim::hex(kTableMagic));
  if (r.crc32 != r.computed_crc32) {
    r.problems.push_back("CRC-32 " + sim::hex(r.crc32) + ", but its bytes give " + sim::hex(r.computed_crc32));
  }
  std::vector<std::string> names, kinds, ranges;
  for (std::uint32_t id = 0; id < kPartitionCount; ++id) {
    const std::size_t at = std::size_t{kInfoBytes} * id;
    r.part[id] = {le32(m, at), le32(m, at + 4)};
    r.names[id] = name_at(m, at + 8);
    r.kinds[id] = le32(m, kMetaKinds + 4 * id);
    const std::string name(partition_name(id));
    if (!name_field_ok(m, at + 8, id)) names.push_back(name + " as " + in_quotes(r.names[id]));
    if (r.kinds[id] != kind) kinds.push_back(name + " " + std::to_string(r.kinds[id]));
    // Start and count must both match, in the unit of the layout passed in; a layout for the other
    // medium would make the ranges differ.
    if (r.part[id] != layout.part[id]) {
      ranges.push_back(name + " at " + range_text(r.part[id]) + " (the layout gives " + range_text(layout.part[id]) + ")");
    }
  }
  const auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
  };
  // Departures of one sort are joined into a single problem, so a shifted layout gives one line
  // and not one for each partition.
  if (!names.empty()) r.problems.push_back("names that are not the partitions' own: " + join(names));
  if (!kinds.empty()) {
    r.problems.push_back("device kinds other than " + std::to_string(kind) + ": " + join(kinds));
  }
  if (!ranges.empty()) r.problems.push_back(std::string(layout.unit) + " ranges " + join(ranges));
  // Nonzero reserved bytes are a problem here, whereas in the table's device area they are only a
  // note.
  std::string reserved = nonzero(m, kMetaReserved, kMetaCrc);
  if (reserved.empty()) reserved = nonzero(m, kMetaTail, kMetaBytes);
  if (!reserved.empty()) r.problems.push_back("reserved bytes " + reserved);
  return r;
}

LogCopy read_log(const Bytes& l) {
  LogCopy c;
  std::vector<std::string> names, attempted;
  for (std::uint32_t id = 0; id < kPartitionCount; ++id) {
    // Entry 3, for example, starts at 0x104 + 60 = 0x140.
    const std::size_t at = kLogEntries + std::size_t{kLogEntryBytes} * id;
    LogEntry& e = c.entries[id];
    e.attempted = le32(l, at);
    // Read as a signed number, so that negative codes keep their sign.
    e.status = static_cast<std::int32_t>(le32(l, at + 4));
    e.fail_count = le32(l, at + 8);
    e.name = name_at(l, at + kLogName);
    if (!name_field_ok(l, at + kLogName, id)) names.push_back(std::string(partition_name(id)) + " as " + in_quotes(e.name));
    // Only the flag's range is judged; status and fail count are handed on as they stand.
    if (e.attempted > 1) attempted.push_back(std::string(partition_name(id)) + " " + std::to_string(e.attempted));
  }
  for (const std::string& n : names) c.problems.push_back("name " + n);
  for (const std::string& a : attempted) c.problems.push_back("attempted flag neither 0 nor 1: " + a);
  // The header in front of the entries has to be zero, and so does the rest of the record behind
  // them.
  std::string reserved = nonzero(l, 0, kLogEntries);
  if (reserved.empty()) reserved = nonzero(l, kLogReserved, kLogBytes);
  if (!reserved.empty()) c.problems.push_back("reserved bytes " + reserved);
  return c;
}

}  // namespace kf::tools
