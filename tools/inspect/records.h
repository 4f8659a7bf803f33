// The records at the start of partition 1: the partition table (32 entries and the device area), the
// meta record behind it (where every partition lies, with a CRC-32) and the programming log's copy, each
// decoded and held against its format.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/inspect/dump.h"
#include "tools/inspect/layout.h"

namespace kf::tools {

inline constexpr std::uint32_t kTableBytes = 4096;
inline constexpr std::uint32_t kMetaBytes = 2048;
inline constexpr std::uint32_t kLogBytes = 2048;
inline constexpr std::uint32_t kMetaOffset = kTableBytes;            // behind the table
inline constexpr std::uint32_t kLogOffset = kTableBytes + kMetaBytes;  // behind the meta record
inline constexpr std::uint32_t kRecordBytes = kLogOffset + kLogBytes;
inline constexpr std::uint32_t kTableEntries = 32;
inline constexpr std::uint32_t kPtbMagic = 0x8732DFE6;
inline constexpr std::uint32_t kDeviceNand = 1;  // device kinds of the meta record
inline constexpr std::uint32_t kDeviceCard = 3;

std::uint32_t le32(const Bytes& b, std::size_t at);
bool all_bytes(const Bytes& b, std::size_t from, std::size_t to, std::uint8_t v);  // b[from, to) all v

// A table entry: the first six words of the image header of the image in the partition, and the magic.
struct TableEntry {
  std::uint32_t crc32 = 0, ver_num = 0, ver_date = 0, img_len = 0, mem_addr = 0, flag = 0, magic = 0;
  bool valid() const { return magic == kPtbMagic; }
  bool empty() const { return !crc32 && !ver_num && !ver_date && !img_len && !mem_addr && !flag; }
  bool image() const { return valid() && !empty(); }  // describes an image
  std::array<std::uint32_t, 6> words() const { return {crc32, ver_num, ver_date, img_len, mem_addr, flag}; }
};
inline constexpr const char* kEntryWordNames[6] = {"crc32", "ver_num", "ver_date", "img_len", "mem_addr", "flag"};

struct PartTable {
  std::array<TableEntry, kTableEntries> entries{};
  std::uint8_t flag = 0;
  std::string cmdline;              // up to its first zero byte
  std::uint32_t device_magic = 0;
  std::vector<std::string> problems;  // departures from the format
  std::vector<std::string> notes;     // what the format allows but this system does not write
};
PartTable read_table(const Bytes& t);  // kTableBytes bytes

struct MetaRecord {
  std::array<Range, kPartitionCount> part{};
  std::array<std::string, kPartitionCount> names;
  std::array<std::uint32_t, kPartitionCount> kinds{};
  std::uint32_t magic = 0, crc32 = 0, computed_crc32 = 0;
  std::vector<std::string> problems;
};
// Held against the layout computed for the medium and its device kind.
MetaRecord read_meta(const Bytes& m, const Layout& layout, std::uint32_t kind);

struct LogEntry {
  std::uint32_t attempted = 0;
  std::int32_t status = 0;
  std::uint32_t fail_count = 0;
  std::string name;
};
struct LogCopy {
  std::array<LogEntry, kPartitionCount> entries;
  std::vector<std::string> problems;
};
LogCopy read_log(const Bytes& l);

std::string version_text(std::uint32_t ver_num);  // "major.minor"
std::string date_text(std::uint32_t ver_date);    // "year/month/day"

}  // namespace kf::tools
