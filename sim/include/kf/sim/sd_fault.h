// The cards an SD slot of the simulated board can carry, their timing, and the faults of a scenario for
// a slot (its host controller and its card): what a scenario asks for, and what fired during a run.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kf::sim {

enum class SdKind : std::uint8_t {
  none,  // an empty slot
  sd1,   // SD 1.x: no CMD8, standard capacity, byte addresses
  sdsc,  // SD 2.0 standard capacity: CMD8, CCS 0, byte addresses
  sdhc,  // SD high capacity (above 2 GiB to 32 GiB): CCS 1, block addresses
  sdxc,  // SD extended capacity (above 32 GiB to 2 TiB): as SDHC
  mmc,   // MMC 3.x: CMD1, the host assigns the RCA, byte addresses, no EXT_CSD
  emmc,  // eMMC 4.x: EXT_CSD, SWITCH, sector addresses above 2 GiB
};

const char* sd_kind_name(SdKind kind);
std::optional<SdKind> sd_kind_from_name(std::string_view name);

// Times that the card itself takes, beside the bits on the bus at the card clock.
struct SdTiming {
  std::uint32_t response_delay_clocks = 8;  // from the command's end bit to the response's start bit
  std::uint64_t read_access_ns = 100000;    // before the first block of a read
  std::uint64_t write_block_ns = 20000;     // programming busy after each block of a multiple-block write
  std::uint64_t write_end_ns = 500000;      // programming busy at the end of a write
  std::uint64_t erase_ns = 2000000;         // busy of CMD38
  std::uint64_t switch_ns = 500000;         // busy of an MMC SWITCH
};

enum class SdFaultKind : std::uint8_t {
  command,        // a command (or application command) times out or has a bad CRC or index
  read,           // a read of a sector fails its CRC, times out, stalls or flips a bit
  write,          // a write of a sector fails its CRC, times out, stalls or stores a flipped bit
  busy,           // the busy period after a command lasts as long as given (or forever)
  ocr_busy,       // ACMD41 / CMD1 report busy this many times after power-up or CMD0 (or forever)
  ext_csd,        // the EXT_CSD read fails its CRC or times out
  switch_refused, // SWITCH of an EXT_CSD byte (or of any) is refused with SWITCH_ERROR
  write_protect,  // the card is write protected
  clock_stop,     // the card clock stops: commands never complete, Internal Clock Stable drops
  reset_stuck,    // a software reset bit never clears
  inhibit_stuck,  // a Present State inhibit bit never clears
  no_card,        // the slot is empty (from the start, or once the card has taken `after` commands)
};

const char* sd_fault_kind_name(SdFaultKind kind);

enum class SdFailure : std::uint8_t { timeout, crc, index, stall, flip };

const char* sd_failure_name(SdFailure failure);

// One fault of a slot's scenario. A counted fault lets its first `after` occasions pass and then fires on
// `times` occasions (every one when not given); an occasion is what the kind names: a command of that
// index, a transfer of that sector, a busy period of that command, a SWITCH, an EXT_CSD read, a command
// (clock-stop, no-card), a software reset with those bits (reset-stuck), a setting of that bit
// (inhibit-stuck).
struct SdFault {
  SdFaultKind kind = SdFaultKind::command;
  unsigned command = 0;                 // command: the index; busy: the command whose busy it is
  bool app = false;                     // command: an application command (after CMD55)
  SdFailure failure = SdFailure::timeout;
  std::uint64_t sector = 0;             // read, write: the card's sector (512 bytes), whatever its addressing
  std::uint32_t byte = 0;               // flip: byte of the sector
  unsigned bit = 0;                     // flip: 0 to 7
  std::uint64_t busy_ns = 0;            // busy
  std::uint32_t count = 0;              // ocr_busy: busy replies
  bool forever = false;                 // busy, ocr_busy
  std::optional<unsigned> ext_index;    // switch_refused: the EXT_CSD byte; every SWITCH when not given
  std::uint8_t reset_mask = 0;          // reset_stuck: Software Reset bits (1, 2, 4)
  bool data_inhibit = false;            // inhibit_stuck: Command Inhibit (DAT), else (CMD)
  std::uint32_t after = 0;
  std::optional<std::uint32_t> times;
  std::string spec;                     // the text it was given as, for reports
};

// A fault that fired, at the virtual time it fired.
struct SdFiredFault {
  std::uint64_t time_ns;
  SdFaultKind kind;
  std::string what;  // one line, such as "read of sector 100 failed its CRC (read 2)"
  std::string spec;
};

}  // namespace kf::sim
