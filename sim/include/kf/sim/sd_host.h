// An SD host controller with the register layout of the SD Host Controller standard, SDMA only, and the
// slot's card behind it. Two encodings are this SoC's own: Host Control bit 3 selects the 8-bit bus, and
// Power Control 9 is bus power on at 3.3 V. Commands, data blocks, busy periods and time-outs take their
// time at the card clock (the base clock, divider 8 of the clock and reset block, divided as Clock
// Control says); they finish as virtual time passes, and a processor that keeps polling the status while
// nothing changes makes virtual time pass to the next event. The flash I/O unit is shared with NAND: a
// transfer needs its SD/MMC select bits.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kf/sim/clock.h"
#include "kf/sim/clock_tree.h"
#include "kf/sim/event.h"
#include "kf/sim/memory.h"
#include "kf/sim/regfile.h"
#include "kf/sim/scenario.h"
#include "kf/sim/sd_card.h"

namespace kf::sim {

class SdHost : public RegisterFile {
 public:
  static constexpr std::uint32_t kBases[2] = {0x60002000, 0x6000C000};
  static constexpr std::uint32_t kSize = 0x100;

  // Register offsets.
  static constexpr std::uint32_t kSdmaAddress = 0x00;
  static constexpr std::uint32_t kBlockSize = 0x04;  // bits 11..0 block size, 14..12 SDMA buffer boundary
  static constexpr std::uint32_t kBlockCount = 0x06;
  static constexpr std::uint32_t kArgument = 0x08;
  static constexpr std::uint32_t kTransferMode = 0x0C;
  static constexpr std::uint32_t kCommand = 0x0E;
  static constexpr std::uint32_t kResponse0 = 0x10;  // responses 0 to 3 at 0x10, 0x14, 0x18, 0x1C
  static constexpr std::uint32_t kResponse3 = 0x1C;  // also the Auto CMD12 response
  static constexpr std::uint32_t kBufferPort = 0x20;
  static constexpr std::uint32_t kPresentState = 0x24;
  static constexpr std::uint32_t kHostControl = 0x28;
  static constexpr std::uint32_t kPowerControl = 0x29;
  static constexpr std::uint32_t kClockControl = 0x2C;
  static constexpr std::uint32_t kTimeoutControl = 0x2E;
  static constexpr std::uint32_t kSoftwareReset = 0x2F;
  static constexpr std::uint32_t kNormalStatus = 0x30;
  static constexpr std::uint32_t kErrorStatus = 0x32;
  static constexpr std::uint32_t kNormalStatusEnable = 0x34;
  static constexpr std::uint32_t kErrorStatusEnable = 0x36;
  static constexpr std::uint32_t kNormalSignalEnable = 0x38;
  static constexpr std::uint32_t kErrorSignalEnable = 0x3A;
  static constexpr std::uint32_t kAutoCmd12Error = 0x3C;

  // Transfer Mode.
  static constexpr std::uint16_t kTmDma = 1u << 0;
  static constexpr std::uint16_t kTmBlockCount = 1u << 1;
  static constexpr std::uint16_t kTmAutoCmd12 = 1u << 2;
  static constexpr std::uint16_t kTmRead = 1u << 4;
  static constexpr std::uint16_t kTmMulti = 1u << 5;
  // Command.
  static constexpr unsigned kCmdIndexShift = 8;
  static constexpr std::uint16_t kCmdData = 1u << 5;
  static constexpr std::uint16_t kCmdIndexCheck = 1u << 4;
  static constexpr std::uint16_t kCmdCrcCheck = 1u << 3;
  static constexpr std::uint16_t kCmdRespMask = 3;  // 0 none, 1 136 bits, 2 48 bits, 3 48 bits with busy
  // Present State.
  static constexpr std::uint32_t kPsCmdInhibit = 1u << 0;
  static constexpr std::uint32_t kPsDatInhibit = 1u << 1;
  static constexpr std::uint32_t kPsDatActive = 1u << 2;
  static constexpr std::uint32_t kPsWriteActive = 1u << 8;
  static constexpr std::uint32_t kPsReadActive = 1u << 9;
  static constexpr std::uint32_t kPsCardInserted = 1u << 16;
  static constexpr std::uint32_t kPsCardStable = 1u << 17;
  static constexpr std::uint32_t kPsCardDetect = 1u << 18;
  static constexpr std::uint32_t kPsWriteEnabled = 1u << 19;
  static constexpr unsigned kPsDatLevelShift = 20;  // DAT3..0 levels, bits 23..20
  static constexpr std::uint32_t kPsCmdLevel = 1u << 24;
  // Host Control.
  static constexpr std::uint8_t kHc4Bit = 1u << 1;
  static constexpr std::uint8_t kHc8Bit = 1u << 3;          // this SoC's place for the 8-bit bus
  static constexpr std::uint8_t kHcStandard8Bit = 1u << 5;  // the standard's place, meaningless here
  // Power Control.
  static constexpr std::uint8_t kPowerOn = 1u << 0;
  static constexpr std::uint8_t kVoltageMask = 7u << 1;
  static constexpr std::uint8_t kVoltage33 = 4u << 1;  // Power Control 9: on at 3.3 V
  // Clock Control.
  static constexpr std::uint16_t kClkInternalEnable = 1u << 0;
  static constexpr std::uint16_t kClkStable = 1u << 1;
  static constexpr std::uint16_t kClkCardEnable = 1u << 2;
  // Software Reset.
  static constexpr std::uint8_t kResetAll = 1u << 0;
  static constexpr std::uint8_t kResetCmd = 1u << 1;
  static constexpr std::uint8_t kResetDat = 1u << 2;
  // Normal Interrupt Status.
  static constexpr std::uint16_t kNisCommandComplete = 1u << 0;
  static constexpr std::uint16_t kNisTransferComplete = 1u << 1;
  static constexpr std::uint16_t kNisBlockGap = 1u << 2;
  static constexpr std::uint16_t kNisDma = 1u << 3;
  static constexpr std::uint16_t kNisBufferWrite = 1u << 4;
  static constexpr std::uint16_t kNisBufferRead = 1u << 5;
  static constexpr std::uint16_t kNisError = 1u << 15;
  // Error Interrupt Status.
  static constexpr std::uint16_t kEisCmdTimeout = 1u << 0;
  static constexpr std::uint16_t kEisCmdCrc = 1u << 1;
  static constexpr std::uint16_t kEisCmdEndBit = 1u << 2;
  static constexpr std::uint16_t kEisCmdIndex = 1u << 3;
  static constexpr std::uint16_t kEisDataTimeout = 1u << 4;
  static constexpr std::uint16_t kEisDataCrc = 1u << 5;
  static constexpr std::uint16_t kEisDataEndBit = 1u << 6;
  static constexpr std::uint16_t kEisAutoCmd12 = 1u << 8;
  // Auto CMD12 Error Status.
  static constexpr std::uint16_t kAcmdNotExecuted = 1u << 0;
  static constexpr std::uint16_t kAcmdTimeout = 1u << 1;
  static constexpr std::uint16_t kAcmdCrc = 1u << 2;
  static constexpr std::uint16_t kAcmdIndex = 1u << 4;

  // A status read finds nothing new this many times in a row before virtual time moves on by itself, at
  // most by kPollStepNs (to the next event, when there is one sooner).
  static constexpr unsigned kIdleReadsBeforeAdvance = 8;
  static constexpr std::uint64_t kPollStepNs = 1000000;

  // Host `index` (0 or 1) with the card of `scenario`; the base clock comes from `clocks`, DMA goes to
  // `memory`, and `fio` is the flash I/O controller whose control and DMA control registers the host
  // reads. Throws std::invalid_argument when the card cannot be made.
  SdHost(unsigned index, Clock& clock, const ClockTree& clocks, Memory& memory, const RegisterFile& fio,
         const SdScenario& scenario);

  std::uint32_t read(std::uint32_t offset, unsigned width) override;
  void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
  bool preset(std::uint32_t, std::uint32_t) override { return false; }

  unsigned index() const { return index_; }
  std::uint32_t base() const { return kBases[index_]; }
  SdCard& card() { return card_; }
  const SdCard& card() const { return card_; }
  std::uint32_t base_clock_hz() const { return clocks_.sd_base_hz(); }
  std::uint32_t card_clock_hz() const;  // 0 while the card clock does not run
  unsigned host_bus_width() const;      // 1, 4 or 8 from Host Control

  // Brings the host's state up to the current virtual time without a bus access (tests, reports).
  void settle();

  // One command as the host put it on the bus.
  enum class CommandOutcome : std::uint8_t { pending, complete, timeout, crc, index, end_bit, hung, dropped, cancelled };
  struct CommandRecord {
    std::uint64_t time_ns;
    std::uint64_t end_ns = 0;
    std::uint16_t word;         // the Command register; 0x0C1B for an Auto CMD12
    std::uint32_t arg;
    bool app = false;           // the card took it as an application command
    bool automatic = false;     // the host's Auto CMD12
    bool fio_select = false;    // bit 0 of the flash I/O control register at the command
    CommandOutcome outcome = CommandOutcome::pending;
    std::array<std::uint32_t, 4> response{};
  };
  // One data phase.
  enum class TransferOutcome : std::uint8_t { running, complete, data_timeout, data_crc, stalled, refused, cancelled };
  struct TransferRecord {
    std::uint64_t time_ns;
    std::uint64_t end_ns = 0;
    unsigned command;
    std::uint32_t arg;
    bool read;
    std::uint32_t blocks;  // the host's count
    std::uint32_t done = 0;
    std::uint32_t sdma_start;
    std::uint32_t boundary_stops = 0;
    bool auto_cmd12;
    TransferOutcome outcome = TransferOutcome::running;
  };
  const std::vector<CommandRecord>& command_log() const { return commands_; }
  const std::vector<TransferRecord>& transfer_log() const { return transfers_; }
  static constexpr std::size_t kLogLimit = 1u << 20;  // records kept of each log; the counters go on
  // What the driver asked that the host could not carry out as asked, each a time-stamped sentence.
  const std::vector<TimedEvent>& protocol_errors() const { return protocol_errors_; }
  const std::vector<SdFiredFault>& fired() const { return fired_; }
  const std::map<std::string, std::uint64_t>& command_counts() const { return command_counts_; }
  std::uint64_t blocks_read() const { return blocks_read_; }
  std::uint64_t blocks_written() const { return blocks_written_; }
  std::uint64_t dma_boundary_stops() const { return boundary_stops_; }
  std::uint64_t error_count(unsigned bit) const { return error_counts_[bit]; }  // error status bit 0 to 15
  std::uint64_t busy_ns() const { return clock_.busy_ns(account_); }
  std::uint64_t commands_sent() const { return commands_sent_; }

 private:
  struct Armed {
    SdFault fault;
    std::uint32_t seen = 0;
  };
  // The command on the CMD line (the driver's or the Auto CMD12).
  struct CommandPhase {
    bool active = false;
    std::uint64_t due = 0;
    bool automatic = false;
    std::uint16_t word = 0;
    std::uint16_t errors = 0;     // error status bits it ends with
    bool response = false;        // a response arrived (registers, Command Complete)
    SdReply reply;
    std::size_t record = 0;
  };
  // Where the data phase (or the busy of an R1b command) stands; block, gap, busy and timeout end at `due`.
  enum class Step : std::uint8_t { idle, block, gap, boundary, busy, timeout, stalled, auto12 };
  enum class DmaResult : std::uint8_t { complete, paused, failed };
  struct DataPhase {
    Step step = Step::idle;
    std::uint64_t due = 0;
    bool read = false;         // data from the card
    bool command_busy = false; // the busy of an R1b command, no data
    bool multi = false, auto12 = false;
    std::uint32_t blocks = 0, done = 0;
    std::uint32_t moved = 0;   // bytes of the current block moved by the DMA
    bool dma_paused = false;   // stopped at a buffer boundary until the SDMA address is written
    bool garbled = false;      // the block size does not fit the card: every block arrives spoilt
    std::uint64_t block_start = 0;
    std::array<std::uint8_t, SdCard::kSectorBytes> buffer{};
    std::size_t record = 0;
  };

  std::uint32_t word_value(std::uint32_t word);
  void write_word(std::uint32_t word, std::uint32_t mask, std::uint32_t value);
  void poll();
  std::uint64_t next_due() const;
  void changed() { ++version_; }
  void process_command(std::uint64_t at);
  void process_data(std::uint64_t at);
  void account(std::uint64_t at);

  void start_command();
  void finish_command(std::uint64_t at);
  void start_data(std::uint64_t at, const SdReply& reply);
  void refuse_data(std::uint64_t at, const SdReply& reply, const std::string& why);
  void start_block(std::uint64_t at);
  void end_block(std::uint64_t at);
  DmaResult dma_move(std::uint64_t at);
  void after_block(std::uint64_t at, std::uint64_t busy_ns);
  void finish_data(std::uint64_t at, std::uint16_t errors, TransferOutcome outcome);
  void start_auto_cmd12(std::uint64_t at);
  void wait_busy(std::uint64_t at, std::uint64_t card_busy_ns);
  void cancel_command(std::uint64_t at);
  void cancel_data(std::uint64_t at);
  bool busy_now() const;
  bool data_intact() const;
  CommandRecord* command_record(std::size_t i) { return i < commands_.size() ? &commands_[i] : nullptr; }
  TransferRecord* transfer_record(std::size_t i) { return i < transfers_.size() ? &transfers_[i] : nullptr; }
  void resume_dma();
  void software_reset(std::uint8_t bits);
  void set_power(std::uint8_t value);
  void latch(std::uint16_t normal, std::uint16_t errors);
  bool sd_clock_runs() const;
  bool clock_stable() const;
  std::uint64_t clocks_ns(std::uint64_t clocks) const;
  std::uint64_t data_timeout_ns() const;
  std::uint32_t boundary_bytes() const;
  bool fires(SdFaultKind kind, std::uint8_t reset_bits = 0, bool dat = false);
  void fire(const SdFault& f, const std::string& what);
  void protocol_error(const std::string& what);
  std::uint16_t normal_status() const;
  std::uint32_t present_state();

  unsigned index_;
  Clock& clock_;
  const ClockTree& clocks_;
  Memory& memory_;
  const RegisterFile& fio_;
  Clock::AccountId account_;
  SdTiming timing_;
  std::vector<SdFiredFault> fired_;
  SdCard card_;
  std::vector<Armed> faults_;

  std::uint32_t sdma_ = 0;   // the SDMA address counter
  std::uint16_t normal_ = 0, error_ = 0, acmd12_error_ = 0;
  bool cmd_inhibit_ = false, dat_inhibit_ = false;
  bool cmd_inhibit_stuck_ = false, dat_inhibit_stuck_ = false;
  std::uint8_t reset_stuck_ = 0;
  bool clock_stopped_ = false;
  bool card_powered_ = false;
  CommandPhase cmd_;
  DataPhase data_;
  std::uint64_t busy_mark_ = 0;
  std::uint64_t version_ = 0, polled_version_ = ~std::uint64_t{0};
  unsigned idle_reads_ = 0;

  std::vector<CommandRecord> commands_;
  std::vector<TransferRecord> transfers_;
  std::vector<TimedEvent> protocol_errors_;
  std::map<std::string, std::uint64_t> command_counts_;
  std::uint64_t blocks_read_ = 0, blocks_written_ = 0, boundary_stops_ = 0, commands_sent_ = 0;
  std::array<std::uint64_t, 16> error_counts_{};
};

}  // namespace kf::sim
