// The SD values of kilnflash-sim: host prefixes, kinds, sizes, lines, clocks and fault specs.
#include <gtest/gtest.h>

#include <stdexcept>

#include "kf/sim/sd_options.h"

namespace kf::sim {
namespace {

// Only the first colon ends a host prefix, so the path in "0:/tmp/a:b.img" keeps its own colon.
// Text without a prefix goes to host 0, and host 2 is refused. Kind names are case-sensitive.
TEST(SdOptions, AHostPrefixPicksTheSlotAndDefaultsToHost0) {
  EXPECT_EQ(split_sd_host("sdhc", "--sd-card"), (std::pair<unsigned, std::string>{0, "sdhc"}));
  EXPECT_EQ(split_sd_host("1:emmc", "--sd-card"), (std::pair<unsigned, std::string>{1, "emmc"}));
  EXPECT_EQ(split_sd_host("0:/tmp/a:b.img", "--sd-image"), (std::pair<unsigned, std::string>{0, "/tmp/a:b.img"}));
  EXPECT_THROW(split_sd_host("2:sdhc", "--sd-card"), std::invalid_argument);
  EXPECT_EQ(parse_sd_kind("sdxc"), SdKind::sdxc);
  EXPECT_THROW(parse_sd_kind("SDHC"), std::invalid_argument);
}

// Suffixes count in powers of 1024 and the result is in 512-byte sectors: 4G is 4294967296 bytes,
// or 8388608 sectors. A bare number is in bytes, decimal or hexadecimal, while a trailing `s`
// means sectors already.
TEST(SdOptions, SizesTakeSuffixesOrASectorCount) {
  const struct {
    const char* text;
    std::uint64_t sectors;
  } good[] = {{"124416s", 124416}, {"4G", 8388608}, {"512M", 1048576}, {"1k", 2}, {"1T", 2147483648}, {"0x200", 1},
              {"7948206080", 15523840}};
  for (const auto& c : good) EXPECT_EQ(parse_sd_size(c.text), c.sectors) << c.text;
  // "100" is refused because it is not a whole number of sectors, and the last entry because it
  // does not fit in 64 bits.
  for (const char* bad : {"", "0", "100", "4X", "G", "-1G", "1.5G", "s", "99999999999999999999"}) {
    EXPECT_THROW(parse_sd_size(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(parse_sd_bus_lines("8"), 8u);
  EXPECT_THROW(parse_sd_bus_lines("2"), std::invalid_argument);
  EXPECT_EQ(parse_sd_clock("52000000"), 52000000u);
  EXPECT_THROW(parse_sd_clock("0"), std::invalid_argument);
}

TEST(SdOptions, FaultSpecsParseIntoTheirFields) {
  SdFault f = parse_sd_fault_spec("acmd:41,crc,after=2,times=3");
  EXPECT_EQ(f.kind, SdFaultKind::command);
  EXPECT_TRUE(f.app);
  EXPECT_EQ(f.command, 41u);
  EXPECT_EQ(f.failure, SdFailure::crc);
  EXPECT_EQ(f.after, 2u);
  EXPECT_EQ(f.times, 3u);
  f = parse_sd_fault_spec("read:0x100,flip=511.7");
  // 511.7 is the last bit of the last byte in a sector; byte 512 is refused in the test of bad
  // specs.
  EXPECT_EQ(f.kind, SdFaultKind::read);
  EXPECT_EQ(f.sector, 256u);
  EXPECT_EQ(f.failure, SdFailure::flip);
  EXPECT_EQ(f.byte, 511u);
  EXPECT_EQ(f.bit, 7u);
  // Without `times=` the field stays unset, which differs from the explicit `times=0` that the
  // parser refuses.
  EXPECT_FALSE(f.times);
  f = parse_sd_fault_spec("busy:38,ms=6000");
  // Milliseconds become nanoseconds: 6000 ms is 6000000000 ns, more than 32 bits can hold.
  EXPECT_EQ(f.busy_ns, 6000000000u);
  EXPECT_TRUE(parse_sd_fault_spec("busy:12,forever").forever);
  EXPECT_EQ(parse_sd_fault_spec("ocr-busy:9").count, 9u);
  EXPECT_TRUE(parse_sd_fault_spec("ocr-busy:forever").forever);
  EXPECT_EQ(parse_sd_fault_spec("switch:185").ext_index, 185u);
  // A bare `switch` names no EXT_CSD byte, so the index must stay unset.
  EXPECT_FALSE(parse_sd_fault_spec("switch").ext_index);
  EXPECT_EQ(parse_sd_fault_spec("reset-stuck:6,after=1").reset_mask, 6u);
  EXPECT_TRUE(parse_sd_fault_spec("inhibit-stuck:dat").data_inhibit);
  EXPECT_EQ(parse_sd_fault_spec("clock-stop,after=4").after, 4u);
  EXPECT_EQ(parse_sd_fault_spec("no-card").kind, SdFaultKind::no_card);
  EXPECT_EQ(parse_sd_fault_spec("write-protect").kind, SdFaultKind::write_protect);
  EXPECT_EQ(parse_sd_fault_spec("ext-csd:timeout").failure, SdFailure::timeout);
  EXPECT_EQ(parse_sd_fault_spec("write:7,stall").spec, "write:7,stall");
}

// Each spec must raise std::invalid_argument. The message has to begin with the option and the
// whole spec in quotes, so the user can tell which one is meant, and has to contain the row's
// `says` text somewhere after that.
TEST(SdOptions, BadFaultSpecsSayWhatIsWrong) {
  const struct {
    const char* spec;
    const char* says;
  } cases[] = {
      {"melt:3", "unknown fault kind 'melt'"},
      {"cmd:64,timeout", "command index 64 is not 0 to 63"},
      {"cmd:8", "a command fault needs timeout, crc or index"},
      {"cmd:8,stall", "'stall' does not apply to cmd faults"},
      {"read:5,index", "'index' does not apply to read faults"},
      {"read:5", "a sector fault needs"},
      {"read,crc", "expected read:SECTOR,FAILURE"},
      {"read:5,flip=512.0", "BYTE 0 to 511 and BIT 0 to 7"},
      {"read:5,flip=3", "expected flip=BYTE.BIT"},
      {"read:5,crc,times=0", "times=0 never fires"},
      {"busy:38", "a busy fault needs ms=T or forever"},
      {"ocr-busy:5,after=1", "'after=1' does not apply"},
      {"write-protect:3", "takes no ':' part"},
      {"clock-stop,times=2", "'times=2' does not apply"},
      {"reset-stuck:8", "the mask takes the software reset bits"},
      {"inhibit-stuck:data", "the inhibit is cmd or dat"},
      {"ext-csd:stall", "crc or timeout"},
      {"switch:600", "EXT_CSD byte 600"},
  };
  for (const auto& c : cases) {
    try {
      parse_sd_fault_spec(c.spec);
      // Reached only when the parser accepted the spec; an exception of another type leaves the
      // loop and fails the test.
      ADD_FAILURE() << c.spec << " accepted";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      // rfind with position 0 can match only at the start, so this checks a prefix.
      EXPECT_EQ(what.rfind(std::string("--sd-fault '") + c.spec + "': ", 0), 0u) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace kf::sim
