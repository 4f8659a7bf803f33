// An SD or MMC card as its host controller sees it on the command and data lines: the card's state
// machine and registers (OCR, CID, CSD, RCA, EXT_CSD, card status) for each kind of card the slot takes,
// sparse sector storage that loads from and saves to a raw image file, and the card's side of the
// slot's faults. Every call carries the virtual time at which the host puts it on the bus.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kf/sim/scenario.h"
#include "kf/sim/sd_fault.h"

namespace kf::sim {

class OutputFile;

// Card states, numbered as CURRENT_STATE in the card status; `off` is a card without bus power.
enum class SdCardState : std::uint8_t { idle = 0, ready, ident, stby, tran, data, rcv, prg, dis, off = 15 };
const char* sd_card_state_name(SdCardState state);

// A 128-bit card register (CID, CSD): word 0 holds bits 31..0, word 3 bits 127..96.
using SdRegister = std::array<std::uint32_t, 4>;

// What the card puts on the command line in answer to a command.
struct SdReply {
  enum class Kind : std::uint8_t { none, short48, long136 };
  Kind kind = Kind::none;
  bool present = true;            // false: the slot is empty (nobody answers)
  bool app = false;               // the card took the command as an application command
  SdRegister content{};           // short: bits 39..8 in word 0; long: bits 127..8 laid over words 0 to 3
  unsigned index_field = 0;       // the index the response carries (0x3F for R2 and R3)
  bool crc_valid = true;          // R3 carries no CRC; a fault spoils it
  std::uint64_t busy_ns = 0;      // DAT0 busy after the response (kBusyForever: it never ends)
  enum class Data : std::uint8_t { none, read, write };
  Data data = Data::none;         // the command starts a data phase
};

// What the card does with one data block.
enum class SdBlockOutcome : std::uint8_t {
  ok,       // sent, or received and stored
  crc,      // sent with a bad CRC, or received with a bad CRC and refused (negative CRC status)
  timeout,  // nothing sent, or no CRC status
  stall,    // the card holds the bus: the block never ends
};
struct SdBlockResult {
  SdBlockOutcome outcome = SdBlockOutcome::ok;
  std::uint64_t busy_ns = 0;  // write: programming busy after the block
};

class SdCard {
 public:
  static constexpr std::uint32_t kSectorBytes = 512;
  static constexpr std::uint64_t kBusyForever = ~std::uint64_t{0};
  static constexpr unsigned kDefaultOcrBusyReplies = 2;
  static constexpr std::uint8_t kEraseValue = 0x00;  // every kind reports erased data as zeros

  // Card status bits (R1).
  static constexpr std::uint32_t kOutOfRange = 1u << 31;
  static constexpr std::uint32_t kAddressError = 1u << 30;
  static constexpr std::uint32_t kBlockLenError = 1u << 29;
  static constexpr std::uint32_t kEraseSeqError = 1u << 28;
  static constexpr std::uint32_t kEraseParam = 1u << 27;
  static constexpr std::uint32_t kWpViolation = 1u << 26;
  static constexpr std::uint32_t kComCrcError = 1u << 23;
  static constexpr std::uint32_t kIllegalCommand = 1u << 22;
  static constexpr std::uint32_t kWpEraseSkip = 1u << 15;
  static constexpr std::uint32_t kEraseReset = 1u << 13;
  static constexpr unsigned kStateShift = 9;
  static constexpr std::uint32_t kReadyForData = 1u << 8;
  static constexpr std::uint32_t kSwitchError = 1u << 7;
  static constexpr std::uint32_t kAppCmd = 1u << 5;

  // OCR bits.
  static constexpr std::uint32_t kOcrReady = 1u << 31;     // power-up done
  static constexpr std::uint32_t kOcrCapacity = 1u << 30;  // SD: CCS; MMC: sector access mode
  static constexpr std::uint32_t kSdOcrVoltages = 0x00FF8000;
  static constexpr std::uint32_t kMmcOcrVoltages = 0x00FF8080;

  // EXT_CSD bytes.
  static constexpr unsigned kExtSecCount = 212;
  static constexpr unsigned kExtCardType = 196;
  static constexpr unsigned kExtCsdStructure = 194;
  static constexpr unsigned kExtCsdRev = 192;
  static constexpr unsigned kExtHsTiming = 185;
  static constexpr unsigned kExtBusWidth = 183;
  static constexpr unsigned kExtErasedMemCont = 181;
  static constexpr unsigned kExtSupportedCmdSets = 504;

  // The card of slot `slot` (0 or 1). Throws std::invalid_argument when the kind cannot express the size,
  // the wired lines or the clock, or a fault does not fit the card. Fired faults are appended to `fired`.
  SdCard(unsigned slot, const SdScenario& scenario, std::vector<SdFiredFault>& fired);

  SdKind kind() const { return kind_; }
  bool present() const { return kind_ != SdKind::none && !removed_; }
  bool is_mmc() const { return kind_ == SdKind::mmc || kind_ == SdKind::emmc; }
  std::uint64_t sectors() const { return sectors_; }
  std::uint64_t capacity_bytes() const { return sectors_ * kSectorBytes; }
  bool block_addressed() const { return block_addressed_; }  // data addresses are sectors, not bytes
  unsigned wired_lines() const { return lines_; }  // data lines the board wires to the slot
  bool write_protected() const { return write_protected_; }
  std::uint32_t max_clock_hz() const;  // now: an eMMC card takes its maximum only with HS_TIMING 1
  std::uint32_t configured_max_clock_hz() const { return max_hz_; }
  unsigned bus_width() const { return width_; }  // data lines the card drives: 1, 4 or 8
  SdCardState state(std::uint64_t at);
  bool busy(std::uint64_t at);  // holding DAT0 low
  std::uint32_t rca() const { return rca_; }
  const SdRegister& cid() const { return cid_; }
  const SdRegister& csd() const { return csd_; }
  const std::array<std::uint8_t, 512>& ext_csd() const { return ext_csd_; }

  // The card's bus: power (off to on is a power-up), a command, and the blocks of the data phase the last
  // command opened. A card without power or outside a data phase answers nothing. A command is taken at
  // `at`, the time its end bit reaches the card; a busy that follows it starts at `busy_from`, the end of
  // the card's response.
  void power(bool on, std::uint64_t at);
  // Whether a card is in the slot when the host starts command `index` at `at` (a card may leave it).
  bool takes_command(unsigned index, std::uint64_t at);
  SdReply command(unsigned index, std::uint32_t arg, std::uint64_t at, std::uint64_t busy_from);
  SdBlockResult read_block(std::uint8_t* out, std::uint64_t at);
  // `intact`: the block reached the card as sent (the bus widths and the clock fit).
  SdBlockResult write_block(const std::uint8_t* in, bool intact, std::uint64_t at);

  // Storage as it is, without time, faults or counters.
  void peek(std::uint64_t sector, std::uint8_t* out) const;
  void poke(std::uint64_t sector, const std::uint8_t* in);
  std::uint64_t stored_sectors() const { return store_.size(); }
  std::uint64_t erased_sectors() const { return erased_; }

  // Raw image: sector 0 at offset 0, the card's size exactly, written sparse (only sectors holding data
  // take space). Loading refuses (std::runtime_error) a file of another size and leaves the card as it
  // was; saving refuses to replace a file of another size, and replaces a fitting one only once the new
  // image is complete. write_image writes the image into an output that its caller commits.
  void load_image(const std::string& path);
  void write_image(OutputFile& out) const;
  void save_image(const std::string& path) const;

 private:
  struct Armed {
    SdFault fault;
    std::uint32_t seen = 0;   // occasions so far
    std::uint32_t fired = 0;  // occasions it fired on
  };
  enum class DataOp : std::uint8_t { none, read, write, ext_csd };

  bool trigger(Armed& a);
  void fire(std::uint64_t at, const Armed& a, const std::string& what);
  Armed* find(SdFaultKind kind, auto&& match);
  void settle(std::uint64_t at);
  void reset_to_idle();
  void enter_busy(std::uint64_t at, std::uint64_t ns, SdCardState during, SdCardState after);
  std::uint64_t busy_time(unsigned index, std::uint64_t normal, std::uint64_t at);
  std::uint32_t status(SdCardState as_received, bool app);
  SdReply r1(unsigned index, SdCardState as_received, bool app, std::uint64_t busy = 0);
  SdReply r2(const SdRegister& reg);
  SdReply r3(std::uint32_t ocr);
  std::optional<SdReply> sd_command(unsigned index, std::uint32_t arg, bool app, SdCardState s, std::uint64_t at);
  std::optional<SdReply> mmc_command(unsigned index, std::uint32_t arg, SdCardState s, std::uint64_t at);
  std::optional<SdReply> common_command(unsigned index, std::uint32_t arg, SdCardState s, std::uint64_t at);
  std::optional<SdReply> op_cond(std::uint32_t arg, bool hcs, std::uint64_t at);
  std::optional<SdReply> start_data(unsigned index, std::uint32_t arg, SdCardState s, std::uint64_t at);
  std::optional<SdReply> erase_command(unsigned index, std::uint32_t arg, SdCardState s, std::uint64_t at);
  std::optional<SdReply> switch_command(std::uint32_t arg, SdCardState s, std::uint64_t at);
  std::optional<std::uint64_t> sector_of(std::uint32_t address, std::uint32_t& errors) const;
  void build_registers(unsigned slot);
  void set_ext(unsigned index, std::uint8_t value) { ext_csd_[index] = value; }

  SdKind kind_;
  std::uint64_t sectors_;
  unsigned lines_;
  std::uint32_t max_hz_;
  SdTiming timing_;
  bool block_addressed_ = false;
  SdRegister cid_{}, csd_{};
  std::array<std::uint8_t, 512> ext_csd_{};
  std::uint32_t erase_group_sectors_ = 1;
  std::vector<Armed> faults_;
  std::vector<SdFiredFault>& fired_;
  bool write_protected_ = false;
  bool removed_ = false;

  // Card state.
  std::uint64_t at_ = 0;  // virtual time of the bus event being handled
  std::uint64_t busy_from_ = 0;  // the end of the response to the command being handled
  SdCardState state_ = SdCardState::off;
  SdCardState after_busy_ = SdCardState::tran;
  std::uint64_t busy_until_ = 0;
  std::uint32_t rca_ = 0;
  std::uint32_t next_rca_ = 0x1234;
  std::uint32_t pending_ = 0;  // clear-on-read status bits waiting for the next R1
  bool app_next_ = false;
  bool cmd8_seen_ = false;
  unsigned op_cond_replies_ = 0;
  unsigned width_ = 1;
  std::uint32_t block_len_ = kSectorBytes;
  DataOp data_op_ = DataOp::none;
  bool data_multi_ = false;
  std::uint64_t data_sector_ = 0;
  std::optional<std::uint64_t> erase_start_, erase_end_;
  std::uint64_t erased_ = 0;
  std::map<std::uint64_t, std::array<std::uint8_t, kSectorBytes>> store_;
};

// Throws std::invalid_argument when a card of this scenario cannot be made (the message names the value).
void check_sd_scenario(const SdScenario& scenario);

}  // namespace kf::sim
