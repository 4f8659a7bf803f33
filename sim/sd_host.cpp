// SD host controller model: registers, the command and data engines on virtual time, SDMA with its
// buffer boundary, Auto CMD12, software resets, status enables and the host-side faults.
#include "kf/sim/sd_host.h"

#include <algorithm>
#include <cstdio>

#include "kf/sim/flash_controller.h"

namespace kf::sim {

namespace {

// Used as a due time, all ones sorts after every real time, so an event set to it is not reached
// by settle() and leaves the minimum in next_due() to the other engine.
constexpr std::uint64_t kNever = ~std::uint64_t{0};
// Marks a command or transfer that has no log entry, either because the log reached kLogLimit or
// because a command's busy is using the data phase.
constexpr std::size_t kNoRecord = ~std::size_t{0};
constexpr std::uint64_t kNsPerS = 1000000000;
constexpr std::uint32_t kCommandBits = 48;
constexpr std::uint32_t kResponseTimeoutClocks = 64;  // no start bit within 64 clocks: command time-out
constexpr std::uint32_t kWriteStatusClocks = 8;       // Nwr and the CRC status token after a written block
// The trailing 3 is the response type with busy, the same value start_command() and
// finish_command() test for, so the host's own CMD12 is logged like one a driver would write.
constexpr std::uint16_t kAutoCmd12Word = 12 << SdHost::kCmdIndexShift | SdHost::kCmdIndexCheck |
                                         SdHost::kCmdCrcCheck | 3;

// snprintf cuts the text at 199 characters and still terminates it, so an overlong message is
// shortened and cannot overrun the buffer.
std::string format(const char* fmt, auto... args) {
  char line[200];
  std::snprintf(line, sizeof line, fmt, args...);
  return line;
}

// Bit mask of the bytes an access touches inside its 32-bit word. Offset 6 with width 2 gives
// 0xFFFF << 16 = 0xFFFF0000. Width 4 is a separate case because shifting a 32-bit one by 32 is
// undefined.
std::uint32_t lanes(std::uint32_t offset, unsigned width) {
  const std::uint32_t bits = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  return bits << (8 * (offset & 3));
}

std::string command_text(std::uint16_t word, std::uint32_t arg) {
  return format("command 0x%04x (CMD%u, argument 0x%08x)", word, word >> SdHost::kCmdIndexShift & 0x3F, arg);
}

}  // namespace

SdHost::SdHost(unsigned index, Clock& clock, const ClockTree& clocks, Memory& memory, const RegisterFile& fio,
               const SdScenario& scenario)
    : RegisterFile(index ? "sd1" : "sd0", kSize),
      index_(index),
      clock_(clock),
      clocks_(clocks),
      memory_(memory),
      fio_(fio),
      account_(clock.open_busy_account(index ? "sd1" : "sd0")),
      timing_(scenario.timing),
      card_(index, scenario, fired_) {
  // The host arms just the three fault kinds it acts out itself; the card is given the whole
  // scenario in the initialiser list.
  for (const SdFault& f : scenario.faults) {
    if (f.kind == SdFaultKind::clock_stop || f.kind == SdFaultKind::reset_stuck || f.kind == SdFaultKind::inhibit_stuck)
      faults_.push_back({f});
  }
  busy_mark_ = clock.now_ns();
}

// --- Clocks and time ---

bool SdHost::clock_stable() const {
  // The clock counts as stable as soon as it is enabled and has a base frequency; no settling time
  // is modelled. Once a clock_stop fault has fired, neither a register write nor a software reset
  // brings it back.
  return (reg(kClockControl) & kClkInternalEnable) && clocks_.sd_base_hz() > 0 && !clock_stopped_;
}

bool SdHost::sd_clock_runs() const { return clock_stable() && (reg(kClockControl) & kClkCardEnable); }

namespace {
// The divisor of Clock Control: 2 x the 10-bit frequency select (bits 15..8, upper bits 7..6), 1 for 0.
std::uint32_t clock_divisor(std::uint32_t clock_control) {
  // Bits 7..6 become bits 9..8 of the select. Clock control 0x0200 gives n = 2 and a divisor of 4;
  // 0x0140 gives n = 1 + 256 = 257 and a divisor of 514.
  const std::uint32_t n = (clock_control >> 8 & 0xFF) | (clock_control >> 6 & 3) << 8;
  return n ? 2 * n : 1;
}
}  // namespace

std::uint32_t SdHost::card_clock_hz() const {
  return sd_clock_runs() ? clocks_.sd_base_hz() / clock_divisor(reg(kClockControl)) : 0;
}

unsigned SdHost::host_bus_width() const {
  const std::uint32_t hc = reg(kHostControl) & 0xFF;
  // The 8-bit select wins when both width bits are set.
  return hc & kHc8Bit ? 8 : hc & kHc4Bit ? 4 : 1;
}

// Time taken by a number of card clocks at the present divisor, rounded up so that an event cannot
// fall before its last clock has passed. With a 200 MHz base and divisor 2, 48 clocks take 480 ns.
// It checks for a base clock but not for the card clock enable, which callers test separately.
std::uint64_t SdHost::clocks_ns(std::uint64_t clocks) const {
  const std::uint64_t base = clocks_.sd_base_hz();
  if (base == 0) return kNever;
  // The product is formed in 128 bits because clocks x divisor x 10^9 can exceed 64 bits for large
  // counts.
  const unsigned __int128 n = static_cast<unsigned __int128>(clocks) * clock_divisor(reg(kClockControl)) * kNsPerS;
  return static_cast<std::uint64_t>((n + base - 1) / base);
}

// The data time-out counts TMCLK, here the base clock, x 2^(13 + n).
std::uint64_t SdHost::data_timeout_ns() const {
  const std::uint64_t base = clocks_.sd_base_hz();
  if (base == 0) return kNever;
  // The reserved value 15 is held to 14, so the longest time-out is 2^27 clocks. With n = 0 and a
  // 100 MHz base the limit is 8192 clocks, or 81920 ns.
  const unsigned n = std::min(reg(kClockControl) >> 16 & 0xF, 0xEu);
  const unsigned __int128 t = (static_cast<unsigned __int128>(1) << (13 + n)) * kNsPerS;
  return static_cast<std::uint64_t>((t + base - 1) / base);
}

// Three bits select a boundary from 4 KiB (0) to 512 KiB (7).
std::uint32_t SdHost::boundary_bytes() const { return 4096u << (reg(kBlockSize) >> 12 & 7); }

// --- Events ---

std::uint64_t SdHost::next_due() const {
  std::uint64_t due = kNever;
  if (cmd_.active) due = cmd_.due;
  // The steps left out wait for something other than time: boundary for an address write, stalled
  // for a reset or an abort command, auto12 for the CMD line to come free.
  switch (data_.step) {
    case Step::block:
    case Step::gap:
    case Step::busy:
    case Step::timeout: due = std::min(due, data_.due); break;
    default: break;
  }
  return due;
}

bool SdHost::busy_now() const {
  // A hung command has no due time and is not counted as busy, and neither is a transfer stopped
  // at a boundary or stalled, since no event would end that wait.
  if (cmd_.active && cmd_.due != kNever) return true;
  return data_.step == Step::block || data_.step == Step::gap || data_.step == Step::busy ||
         data_.step == Step::timeout;
}

// Charges the span since the last mark according to the state as it is now. It must therefore run
// before an event or a register write changes that state, which is why settle() calls it ahead of
// each event and once more at the end.
void SdHost::account(std::uint64_t at) {
  if (at <= busy_mark_) return;
  if (busy_now()) clock_.add_busy(account_, at - busy_mark_);
  busy_mark_ = at;
}

// Runs every event due up to the present in time order, handing each its own due time and not the
// current time. One event may schedule another that is already due, for example the next block of
// a transfer, so the loop asks again until the next one lies in the future.
void SdHost::settle() {
  const std::uint64_t now = clock_.now_ns();
  for (;;) {
    const std::uint64_t due = next_due();
    if (due > now) break;
    account(due);
    // When both engines are due at the same instant the command ends first; the data event, if it
    // still exists, is taken on the next pass.
    if (cmd_.active && cmd_.due == due) {
      finish_command(due);
    } else {
      process_data(due);
    }
    changed();
  }
  account(now);
}

void SdHost::process_data(std::uint64_t at) {
  switch (data_.step) {
    case Step::block: end_block(at); break;
    case Step::gap: start_block(at); break;
    case Step::busy: finish_data(at, 0, TransferOutcome::complete); break;
    case Step::timeout: finish_data(at, kEisDataTimeout, TransferOutcome::data_timeout); break;
    default: break;
  }
}

// Polling that keeps finding nothing new lets virtual time run on to the next event, or by one step.
void SdHost::poll() {
  // Something changed since the last poll, so the driver is seeing news: start counting idle reads
  // afresh and leave time alone.
  if (version_ != polled_version_) {
    polled_version_ = version_;
    idle_reads_ = 0;
    return;
  }
  if (++idle_reads_ < kIdleReadsBeforeAdvance) return;
  idle_reads_ = 0;
  const std::uint64_t now = clock_.now_ns();
  const std::uint64_t due = next_due();
  // The step stops at the next event if that comes before kPollStepNs has passed, so polling does
  // not jump over a change of state.
  clock_.advance((due > now ? std::min(due, now + kPollStepNs) : now) - now);
  settle();
  // The read that called poll() returns the state after this settle(), so that state is marked as
  // already seen.
  polled_version_ = version_;
}

// --- Registers ---

std::uint16_t SdHost::normal_status() const { return normal_ | (error_ ? kNisError : 0); }

std::uint32_t SdHost::present_state() {
  const std::uint64_t now = clock_.now_ns();
  std::uint32_t ps = kPsCardStable | kPsCmdLevel;
  if (cmd_inhibit_ || cmd_inhibit_stuck_) ps |= kPsCmdInhibit;
  if (dat_inhibit_ || dat_inhibit_stuck_) ps |= kPsDatInhibit;
  // The DAT line is active for a command's busy too, but the read and write bits are set just for
  // a real transfer.
  if (data_.step != Step::idle) {
    ps |= kPsDatActive;
    if (!data_.command_busy) ps |= data_.read ? kPsReadActive : kPsWriteActive;
  }
  if (card_.present()) ps |= kPsCardInserted | kPsCardDetect;
  if (!card_.write_protected()) ps |= kPsWriteEnabled;
  // A busy card holds DAT0 low, so the four line levels read 0xE instead of 0xF.
  ps |= (card_.busy(now) ? 0xEu : 0xFu) << kPsDatLevelShift;
  return ps;
}

// Gives the register as the driver sees it. Status, address and clock bits come from live members;
// the remaining registers come from the stored word.
std::uint32_t SdHost::word_value(std::uint32_t word) {
  switch (word) {
    case kSdmaAddress: return sdma_;
    case kPresentState: return present_state();
    case kClockControl:
      // The software reset bits read back as zero straight after a write, as the reset is done
      // within it; a reset_stuck fault is what keeps them set.
      return (reg(kClockControl) & 0x00FFFFFF & ~std::uint32_t{kClkStable}) | (clock_stable() ? kClkStable : 0) |
             std::uint32_t{reset_stuck_} << 24;
    case kNormalStatus: return normal_status() | std::uint32_t{error_} << 16;
    case kAutoCmd12Error: return (reg(kAutoCmd12Error) & 0xFFFF0000) | acmd12_error_;
    default: return reg(word);
  }
}

std::uint32_t SdHost::read(std::uint32_t offset, unsigned width) {
  // Everything due by now must have happened before the value is taken, otherwise the driver would
  // read a stale status.
  settle();
  const std::uint32_t word = offset & ~3u;
  // Reads of these three words are treated as polling and can move virtual time; reads of other
  // registers do not.
  if (word == kPresentState || word == kClockControl || word == kNormalStatus) poll();
  if (word == kBufferPort) protocol_error("buffer data port read: the host moves data by SDMA only");
  return (word_value(word) & lanes(offset, width)) >> (8 * (offset & 3));
}

void SdHost::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  // Events already due are finished under the old register values before the new one takes effect,
  // since divisor, time-out and bus width are read from the registers while events run.
  settle();
  changed();
  idle_reads_ = 0;
  const std::uint32_t mask = lanes(offset, width);
  // Moves the value to its byte lanes and clears the rest. Writing 0x1234 with width 2 at offset 6
  // becomes word 4, mask 0xFFFF0000, value 0x12340000.
  write_word(offset & ~3u, mask, (value << (8 * (offset & 3))) & mask);
}

// v must be zero outside the mask. The merge depends on it, and so do the write-one-to-clear
// registers, where stray bits would clear status the driver did not touch.
void SdHost::write_word(std::uint32_t word, std::uint32_t mask, std::uint32_t v) {
  const std::uint32_t old = reg(word);
  const std::uint32_t merged = (old & ~mask) | v;
  switch (word) {
    case kSdmaAddress:
      // Merged with the live address, not the stored one, because the DMA advances sdma_ as it
      // moves data.
      sdma_ = (sdma_ & ~mask) | v;
      set_reg(word, sdma_);
      // The DMA goes on past a buffer boundary once the top byte of the address is written.
      if (mask & 0xFF000000) resume_dma();
      break;
    case kTransferMode:
      set_reg(word, merged);
      // The command sits in the upper half of this word, and writing its top byte sends it.
      // Writing the transfer mode alone sends nothing, and the argument must be in place
      // beforehand.
      if (mask & 0xFF000000) start_command();
      break;
    case kResponse0:
    case kResponse0 + 4:
    case kResponse0 + 8:
    case kResponse3:
    case kPresentState: break;  // read-only
    case kBufferPort: protocol_error("buffer data port written: the host moves data by SDMA only"); break;
    case kHostControl:
      if ((mask & 0xFF) && (v & kHcStandard8Bit))
        protocol_error(format("host control 0x%02x: bit 5 selects nothing here; the 8-bit bus is bit 3", v & 0xFF));
      // The power byte keeps its old value here; set_power() stores the new one after checking the
      // voltage.
      set_reg(word, (merged & ~0xFF00u) | (old & 0xFF00u));
      if (mask & 0xFF00) set_power(static_cast<std::uint8_t>(merged >> 8));
      break;
    case kClockControl: {
      const bool active = cmd_.active || data_.step != Step::idle;
      if ((mask & 0xFFFF) && active && !(merged & kClkCardEnable) && (old & kClkCardEnable))
        protocol_error(format("SD clock stopped (clock control 0x%04x) while a command or transfer is in progress",
                              merged & 0xFFFF));
      if ((mask & 0xFF0000) && (merged >> 16 & 0xF) == 0xF)
        protocol_error("time-out control 0x0f is reserved; the host counts 2^27 clocks");
      // Clock stable and the reset bits are not stored, because word_value() works them out on
      // each read.
      set_reg(word, merged & 0x00FFFFFF & ~std::uint32_t{kClkStable});
      if (mask & 0xFF000000) software_reset(static_cast<std::uint8_t>(v >> 24 & 7));
      break;
    }
    case kNormalStatus:
      // Write one to clear; bit 15 follows the error status and is not written.
      normal_ &= static_cast<std::uint16_t>(~(v & 0x7FFF));
      error_ &= static_cast<std::uint16_t>(~(v >> 16));
      break;
    // The low half, the Auto CMD12 errors, is read-only; the upper half takes the written lanes.
    case kAutoCmd12Error: set_reg(word, (old & ~(mask & 0xFFFF0000)) | (v & 0xFFFF0000)); break;
    default: set_reg(word, merged); break;
  }
}

void SdHost::set_power(std::uint8_t value) {
  if ((value & kPowerOn) && (value & kVoltageMask) != kVoltage33) {
    protocol_error(format("power control 0x%02x selects a voltage the slot does not supply; bus power stays off", value));
    // The voltage field is kept as written but the on bit is dropped, so choosing a wrong voltage
    // on a powered slot also switches the card off.
    value &= static_cast<std::uint8_t>(~kPowerOn);
  }
  set_reg(kHostControl, (reg(kHostControl) & ~0xFF00u) | std::uint32_t{value} << 8);
  const bool on = value & kPowerOn;
  // The card is told about changes only, so writing the same power state again does not restart
  // it.
  if (on != card_powered_) {
    card_powered_ = on;
    card_.power(on, clock_.now_ns());
  }
}

// Sets status bits, but just those whose status enable is on; an event with its enable off is not
// remembered for later. The low half of the enable word covers normal status and the upper half
// the errors. The error counters rise either way.
void SdHost::latch(std::uint16_t normal, std::uint16_t errors) {
  for (unsigned b = 0; b < 16; ++b) {
    if (errors >> b & 1) ++error_counts_[b];
  }
  const std::uint32_t enables = reg(kNormalStatusEnable);
  normal_ |= static_cast<std::uint16_t>(normal & enables & 0x7FFF);
  error_ |= static_cast<std::uint16_t>(errors & enables >> 16);
  changed();
}

void SdHost::protocol_error(const std::string& what) { protocol_errors_.push_back({clock_.now_ns(), what}); }

// Counts an occasion against the armed faults of this kind and tells whether one of them goes off
// now.
bool SdHost::fires(SdFaultKind kind, std::uint8_t reset_bits, bool dat) {
  for (Armed& a : faults_) {
    if (a.fault.kind != kind) continue;
    if (kind == SdFaultKind::reset_stuck && !(a.fault.reset_mask & reset_bits)) continue;
    if (kind == SdFaultKind::inhibit_stuck && a.fault.data_inhibit != dat) continue;
    // A fault skips its first `after` matching occasions and goes off once. With after = 2 the
    // third match fires; from then on the count is past the mark.
    if (a.seen++ != a.fault.after) continue;
    if (kind == SdFaultKind::reset_stuck) reset_stuck_ |= a.fault.reset_mask & reset_bits;
    fire(a.fault, kind == SdFaultKind::clock_stop      ? "the card clock stopped"
                  : kind == SdFaultKind::reset_stuck   ? format("software reset 0x%02x never clears", reset_bits)
                  : dat                                ? std::string("Command Inhibit (DAT) never clears")
                                                       : std::string("Command Inhibit (CMD) never clears"));
    return true;
  }
  return false;
}

void SdHost::fire(const SdFault& f, const std::string& what) { fired_.push_back({clock_.now_ns(), f.kind, what, f.spec}); }

// --- Software reset ---

void SdHost::cancel_command(std::uint64_t at) {
  if (!cmd_.active) return;
  if (CommandRecord* r = command_record(cmd_.record)) {
    if (r->outcome == CommandOutcome::pending || r->outcome == CommandOutcome::hung) r->outcome = CommandOutcome::cancelled;
    r->end_ns = at;
  }
  cmd_ = CommandPhase{};
}

void SdHost::cancel_data(std::uint64_t at) {
  if (data_.step == Step::idle) return;
  if (TransferRecord* r = transfer_record(data_.record)) {
    // A refused transfer keeps that outcome; one still running or stalled is marked cancelled.
    if (r->outcome == TransferOutcome::running || r->outcome == TransferOutcome::stalled) {
      r->outcome = TransferOutcome::cancelled;
      r->end_ns = at;
    }
  }
  // An Auto CMD12 in flight belongs to this transfer. Left alone, it would end later and act on a
  // data phase that is gone.
  if (cmd_.automatic) cancel_command(at);
  data_ = DataPhase{};
}

// Does the reset within the register write. The stuck-inhibit and stopped-clock fault flags are
// not cleared by any of the bits.
void SdHost::software_reset(std::uint8_t bits) {
  if (!bits) return;
  const std::uint64_t at = clock_.now_ns();
  if (bits & kResetAll) {
    cancel_command(at);
    cancel_data(at);
    const std::uint32_t hc = reg(kHostControl);
    for (std::uint32_t w = 0; w <= kAutoCmd12Error; w += 4) set_reg(w, 0);
    set_reg(kHostControl, hc & 0xFF00);  // power goes off through set_power
    set_power(0);
    set_reg(kHostControl, 0);
    sdma_ = 0;
    normal_ = error_ = acmd12_error_ = 0;
    cmd_inhibit_ = dat_inhibit_ = false;
  }
  if (bits & kResetCmd) {
    // A reset of the CMD line leaves an Auto CMD12 running, since that is part of the data
    // transfer and goes with the DAT reset.
    if (!cmd_.automatic) cancel_command(at);
    cmd_inhibit_ = false;
    normal_ &= static_cast<std::uint16_t>(~kNisCommandComplete);
  }
  if (bits & kResetDat) {
    cancel_data(at);
    dat_inhibit_ = false;
    normal_ &= static_cast<std::uint16_t>(~(kNisTransferComplete | kNisDma | kNisBlockGap | kNisBufferWrite | kNisBufferRead));
  }
  // The fault is tried after the reset has done its work, so a stuck reset clears the engines but
  // its bit keeps reading as one.
  fires(SdFaultKind::reset_stuck, bits);
  changed();
}

// --- Commands ---

void SdHost::start_command() {
  const std::uint16_t word = static_cast<std::uint16_t>(reg(kTransferMode) >> 16);
  const std::uint32_t arg = reg(kArgument);
  const unsigned index = word >> kCmdIndexShift & 0x3F;
  const unsigned type = word & kCmdRespMask;
  // A command claims the DAT line if it carries data or if its response type includes a busy.
  const bool uses_dat = (word & kCmdData) || type == 3;
  const bool abort = (word >> 6 & 3) == 3;  // command type abort: allowed while the DAT line is busy
  const std::uint64_t now = clock_.now_ns();
  const std::string text = command_text(word, arg);

  CommandRecord rec{now, 0, word, arg};
  rec.fio_select = fio_.reg(FlashController::kFioControl) & 1;
  // A full log does not stop the simulation: the command still runs, only without a record.
  const auto log = [&](CommandOutcome outcome) {
    rec.outcome = outcome;
    if (commands_.size() >= kLogLimit) return kNoRecord;
    commands_.push_back(rec);
    return commands_.size() - 1;
  };
  if (cmd_inhibit_ || cmd_inhibit_stuck_) {
    protocol_error(text + " written while Command Inhibit (CMD) is set; not sent");
    log(CommandOutcome::dropped);
    return;
  }
  // The CMD line is free: a command whose busy would follow one still running goes out (the card decides
  // whether it takes it), but a second data phase cannot share the DAT lines.
  if ((word & kCmdData) && !abort && (dat_inhibit_ || dat_inhibit_stuck_)) {
    protocol_error(text + " has data while Command Inhibit (DAT) is set; not sent");
    log(CommandOutcome::dropped);
    return;
  }
  ++commands_sent_;
  cmd_inhibit_ = true;
  if (fires(SdFaultKind::inhibit_stuck, 0, false)) cmd_inhibit_stuck_ = true;
  if (uses_dat) {
    dat_inhibit_ = true;
    if (fires(SdFaultKind::inhibit_stuck, 0, true)) dat_inhibit_stuck_ = true;
  }
  // This must come before the clock test below, so that the command which sets off the fault is
  // itself the first to hang.
  if (fires(SdFaultKind::clock_stop)) clock_stopped_ = true;
  cmd_ = CommandPhase{};
  cmd_.active = true;
  cmd_.word = word;

  if (!sd_clock_runs()) {
    // Without a card clock the command never leaves the host.
    if (!clock_stopped_) protocol_error(text + format(" written while the SD clock is stopped (clock control 0x%04x)",
                                                      reg(kClockControl) & 0xFFFF));
    // With no due time the command stays active and Command Inhibit stays set until a software
    // reset clears them.
    cmd_.due = kNever;
    cmd_.record = log(CommandOutcome::hung);
    ++command_counts_["CMD" + std::to_string(index)];
    return;
  }
  if (!(reg(kHostControl) >> 8 & kPowerOn)) protocol_error(text + " written while the bus power is off");
  // The card takes the command at its end bit; a busy follows the response the host expects.
  SdReply reply;
  reply.present = card_.takes_command(index, now);
  if (reply.present) {
    // The card is given the end of the command and the end of the response, 136 or 48 bits long.
    // With a response delay of d clocks, a short response ends 48 + d + 48 clocks after the write.
    reply = card_.command(index, arg, now + clocks_ns(kCommandBits),
                          now + clocks_ns(kCommandBits + timing_.response_delay_clocks + (type == 1 ? 136 : 48)));
  }
  rec.app = reply.app;
  ++command_counts_[(reply.app ? "ACMD" : "CMD") + std::to_string(index)];
  cmd_.reply = reply;
  if (!reply.present) {
    // An empty slot: the host knows at once that nothing will answer.
    cmd_.due = type == 0 ? now + clocks_ns(kCommandBits) : now;
    if (type != 0) cmd_.errors = kEisCmdTimeout;
  } else if (type == 0) {
    cmd_.due = now + clocks_ns(kCommandBits);
  } else if (reply.kind == SdReply::Kind::none) {
    // The time-out shows 48 + 64 = 112 clocks after the command is written.
    cmd_.due = now + clocks_ns(kCommandBits + kResponseTimeoutClocks);
    cmd_.errors = kEisCmdTimeout;
  } else {
    const bool long_expected = type == 1;
    const bool long_sent = reply.kind == SdReply::Kind::long136;
    cmd_.response = true;
    cmd_.due = now + clocks_ns(kCommandBits + timing_.response_delay_clocks + (long_expected ? 136 : 48));
    // On a length mismatch the end bit error stands alone; CRC and index are compared just when
    // the lengths agree, and then only if the command word asks for the check.
    if (long_expected != long_sent) {
      protocol_error(text + format(" expects a %u-bit response; the card sends %u bits", long_expected ? 136 : 48,
                                   long_sent ? 136 : 48));
      cmd_.errors |= kEisCmdEndBit;
    } else {
      if ((word & kCmdCrcCheck) && !reply.crc_valid) cmd_.errors |= kEisCmdCrc;
      if ((word & kCmdIndexCheck) && reply.index_field != index) cmd_.errors |= kEisCmdIndex;
    }
  }
  cmd_.record = log(CommandOutcome::pending);
}

void SdHost::finish_command(std::uint64_t at) {
  // Copied and cleared first, because the steps below may start an Auto CMD12, which uses cmd_
  // again.
  const CommandPhase c = cmd_;
  cmd_ = CommandPhase{};
  CommandRecord* rec = command_record(c.record);
  if (rec) {
    rec->end_ns = at;
    rec->outcome = c.errors & kEisCmdTimeout ? CommandOutcome::timeout
                   : c.errors & kEisCmdCrc   ? CommandOutcome::crc
                   : c.errors & kEisCmdIndex ? CommandOutcome::index
                   : c.errors & kEisCmdEndBit ? CommandOutcome::end_bit
                                               : CommandOutcome::complete;
    if (c.response) rec->response = c.reply.content;
  }
  if (c.automatic) {
    // The Auto CMD12 response goes to the last response word, so the response of the data command
    // in the first word survives.
    if (c.response) set_reg(kResponse3, c.reply.content[0]);
    std::uint16_t acmd = 0;
    if (c.errors & kEisCmdTimeout) acmd |= kAcmdTimeout;
    if (c.errors & (kEisCmdCrc | kEisCmdEndBit)) acmd |= kAcmdCrc;
    if (c.errors & kEisCmdIndex) acmd |= kAcmdIndex;
    if (acmd) {
      acmd12_error_ |= acmd;
      latch(0, kEisAutoCmd12);
    }
    // Even a failed Auto CMD12 lets the transfer complete, as the blocks have moved; its error is
    // reported through its own status bits. Without a response there is no busy to wait for.
    if (c.errors & kEisCmdTimeout) {
      finish_data(at, 0, TransferOutcome::complete);
    } else {
      wait_busy(at, c.reply.busy_ns);
    }
    return;
  }

  cmd_inhibit_ = false;
  if (c.response) {
    if (c.reply.kind == SdReply::Kind::long136) {
      for (unsigned k = 0; k < 4; ++k) set_reg(kResponse0 + 4 * k, c.reply.content[k]);
    } else {
      set_reg(kResponse0, c.reply.content[0]);
    }
  }
  // A time-out reports the error alone. Other response errors are raised together with command
  // complete, as a response did arrive.
  latch(c.errors & kEisCmdTimeout ? 0 : kNisCommandComplete, c.errors);
  const bool data = c.word & kCmdData;
  const bool busy = (c.word & kCmdRespMask) == 3;
  // The busy of a command takes the DAT line over from an earlier busy; an abort command also from a
  // transfer, which any other command leaves running.
  const bool transfer = data_.step != Step::idle && !data_.command_busy;
  // A busy command sent during a transfer gets its response but does not touch the data phase,
  // unless its command type is abort.
  const bool takes_dat = busy && !data && (!transfer || (c.word >> 6 & 3) == 3);
  if (c.errors & kEisCmdTimeout) {
    // No response, so no busy follows: the DAT line is free again unless data was due or is still busy.
    if (busy && !data && data_.step == Step::idle) dat_inhibit_ = false;
  } else if (data && !c.errors) {
    // A data command whose response had an error starts no transfer, and Command Inhibit (DAT)
    // stays set until a reset.
    start_data(at, c.reply);
  } else if (takes_dat) {
    cancel_data(at);
    data_ = DataPhase{};
    data_.command_busy = true;
    data_.record = kNoRecord;
    // The busy runs through the data engine, so its end raises transfer complete and releases the
    // DAT line.
    wait_busy(at, c.reply.busy_ns);
  }
  // A transfer may have moved its last block while this command held the CMD line; its Auto CMD12
  // can go out now.
  if (data_.step == Step::auto12 && !cmd_.active) start_auto_cmd12(at);
}

// --- Data phase ---

void SdHost::refuse_data(std::uint64_t at, const SdReply& reply, const std::string& why) {
  protocol_error(why);
  // The card sends a single block whether or not the host takes it.
  const unsigned index = reg(kTransferMode) >> (16 + kCmdIndexShift) & 0x3F;
  if (reply.data == SdReply::Data::read && index != 18) card_.read_block(data_.buffer.data(), at);
  if (TransferRecord* r = transfer_record(data_.record)) r->outcome = TransferOutcome::refused;
  data_.step = Step::timeout;
  data_.due = at + data_timeout_ns();
}

void SdHost::start_data(std::uint64_t at, const SdReply& reply) {
  const std::uint16_t tm = static_cast<std::uint16_t>(reg(kTransferMode));
  const std::uint16_t word = static_cast<std::uint16_t>(reg(kTransferMode) >> 16);
  const std::uint32_t arg = reg(kArgument);
  data_ = DataPhase{};
  data_.read = tm & kTmRead;
  data_.multi = tm & kTmMulti;
  data_.auto12 = data_.multi && (tm & kTmAutoCmd12);
  // An open-ended multiple-block transfer gets 0 here and is refused further down.
  data_.blocks = data_.multi ? (tm & kTmBlockCount ? reg(kBlockSize) >> 16 : 0) : 1;
  data_.record = kNoRecord;
  if (transfers_.size() < kLogLimit) {
    transfers_.push_back({at, 0, static_cast<unsigned>(word >> kCmdIndexShift & 0x3F), arg, data_.read, data_.blocks, 0,
                          sdma_, 0, data_.auto12});
    data_.record = transfers_.size() - 1;
  }
  const std::string text = command_text(word, arg);
  const std::uint32_t dma_control = fio_.reg(FlashController::kFioDmaControl);
  const SdReply::Data card_dir = reply.data;
  if ((dma_control & FlashController::kFioDmaSdSelect) != FlashController::kFioDmaSdSelect) {
    return refuse_data(at, reply, text + format(": transfer while the SD/MMC select bits 29..28 of flash I/O DMA control "
                                         "(0x%08x) are not set; no data moves",
                                         dma_control));
  }
  if (!(tm & kTmDma)) return refuse_data(at, reply, text + ": transfer without DMA; the buffer data port is not modelled");
  if (data_.multi && !(tm & kTmBlockCount))
    return refuse_data(at, reply, text + ": multiple-block transfer without block count enable");
  if (data_.multi && data_.blocks == 0) return refuse_data(at, reply, text + ": multiple-block transfer of block count 0");
  if ((card_dir == SdReply::Data::write && data_.read) || (card_dir == SdReply::Data::read && !data_.read))
    return refuse_data(at, reply, text + format(": transfer mode 0x%04x moves data the other way than the command", tm));
  const std::uint32_t block_size = reg(kBlockSize) & 0xFFF;
  if (block_size != SdCard::kSectorBytes) {
    protocol_error(text + format(": block size %u; the cards move 512-byte blocks", block_size));
    // The blocks still run, but data_intact() now fails, so a transfer that gets as far as the
    // check ends in a data CRC error.
    data_.garbled = true;
  }
  start_block(at);
}

bool SdHost::data_intact() const {
  const unsigned width = host_bus_width();
  const std::uint64_t base = clocks_.sd_base_hz();
  // Compared by multiplying, so no fraction is lost. Base 200 MHz with divisor 4 is a 50 MHz card
  // clock; against a 25 MHz card, 200 > 25 x 4 holds and the data is damaged.
  const bool over_clock = base > std::uint64_t{card_.max_clock_hz()} * clock_divisor(reg(kClockControl));
  return !data_.garbled && width == card_.bus_width() && width <= card_.wired_lines() && !over_clock;
}

void SdHost::start_block(std::uint64_t at) {
  // The previous block ended exactly on a buffer boundary, so the next one waits for the address
  // write.
  if (data_.dma_paused) {
    data_.step = Step::boundary;
    return;
  }
  // A 512-byte block has 4096 bits: 1042 clocks on four lines, 4114 on one.
  const std::uint64_t bits = 4096 / host_bus_width() + 16 + 2;  // start bit, data, CRC, end bit per line
  data_.block_start = at;
  if (data_.read) {
    // The card's access time comes before the first block; later blocks follow after two clocks.
    data_.step = Step::block;
    data_.due = at + (data_.done == 0 ? timing_.read_access_ns + clocks_ns(bits) : clocks_ns(bits + 2));
    return;
  }
  // Written data must be in the buffer before the block goes out. After a stop in mid-block,
  // data_.moved lets the fetch go on where it left off.
  if (data_.moved < SdCard::kSectorBytes) {
    const DmaResult r = dma_move(at);
    if (r == DmaResult::failed) return;
    if (r == DmaResult::paused) {
      data_.step = Step::boundary;
      return;
    }
  }
  data_.step = Step::block;
  data_.due = at + clocks_ns(bits + kWriteStatusClocks);
}

// Moves the rest of the current block between the buffer and memory in pieces that end at buffer
// boundaries. On failed the data phase has already been ended and cleared, so the caller must
// return without touching it.
SdHost::DmaResult SdHost::dma_move(std::uint64_t at) {
  const std::uint32_t boundary = boundary_bytes();
  while (data_.moved < SdCard::kSectorBytes) {
    // With a 4 KiB boundary and address 0x1F00, the first piece is 256 bytes up to 0x2000; the DMA
    // then stops with half the block moved.
    const std::uint32_t n = std::min(SdCard::kSectorBytes - data_.moved, boundary - sdma_ % boundary);
    if (!memory_.holds(sdma_, n)) {
      protocol_error(format("SDMA %s 0x%08x to 0x%08x lies outside DRAM", data_.read ? "write to" : "read from", sdma_,
                            sdma_ + n - 1));
      finish_data(at, kEisDataTimeout, TransferOutcome::refused);
      return DmaResult::failed;
    }
    if (data_.read) {
      memory_.write(sdma_, data_.buffer.data() + data_.moved, n);
    } else {
      memory_.read(sdma_, data_.buffer.data() + data_.moved, n);
    }
    sdma_ += n;
    data_.moved += n;
    const bool last_byte = data_.moved == SdCard::kSectorBytes && data_.done + 1 == data_.blocks;
    if (sdma_ % boundary == 0 && !last_byte) {
      // A buffer boundary with data still to come: stop until the driver writes the next address.
      data_.dma_paused = true;
      ++boundary_stops_;
      if (TransferRecord* r = transfer_record(data_.record)) ++r->boundary_stops;
      latch(kNisDma, 0);
      // If the boundary falls on the end of a block, the block counts as complete and the pause
      // takes hold in start_block().
      if (data_.moved < SdCard::kSectorBytes) return DmaResult::paused;
    }
  }
  return DmaResult::complete;
}

void SdHost::resume_dma() {
  if (!data_.dma_paused) return;
  data_.dma_paused = false;
  if (data_.step != Step::boundary) return;  // the block in flight goes on; the next one may follow it
  const std::uint64_t at = clock_.now_ns();
  // The rest of a read block is still in the buffer. It goes to the new address, and only then is
  // the block counted; a further boundary leaves the step as it is.
  if (data_.read && data_.moved < SdCard::kSectorBytes) {
    const DmaResult r = dma_move(at);
    if (r == DmaResult::complete) after_block(at, 0);
    return;
  }
  start_block(at);
}

void SdHost::end_block(std::uint64_t at) {
  const bool intact = data_intact();
  SdBlockResult r;
  if (data_.read) {
    r = card_.read_block(data_.buffer.data(), at);
    // The card delivered the block, but wrong bus settings spoil it on the way. For a write the
    // card is told instead and judges the block itself.
    if (r.outcome == SdBlockOutcome::ok && !intact) r.outcome = SdBlockOutcome::crc;
  } else {
    r = card_.write_block(data_.buffer.data(), intact, at);
  }
  switch (r.outcome) {
    case SdBlockOutcome::timeout:
      data_.step = Step::timeout;
      // The time-out is counted from the start of the block, but is not set earlier than the
      // present event.
      data_.due = std::max(at, data_.block_start + data_timeout_ns());
      return;
    case SdBlockOutcome::stall:
      // Nothing is due in this step, so the transfer hangs without a time-out until a reset or an
      // abort command cancels it.
      data_.step = Step::stalled;
      if (TransferRecord* t = transfer_record(data_.record)) t->outcome = TransferOutcome::stalled;
      return;
    case SdBlockOutcome::crc: return finish_data(at, kEisDataCrc, TransferOutcome::data_crc);
    case SdBlockOutcome::ok: break;
  }
  if (data_.read) {
    // Read data goes to memory only after the block has passed its checks.
    data_.moved = 0;
    const DmaResult m = dma_move(at);
    if (m == DmaResult::paused) data_.step = Step::boundary;
    if (m != DmaResult::complete) return;
    return after_block(at, 0);
  }
  data_.moved = 0;
  after_block(at, r.busy_ns);
}

// A block moved; `busy_ns` is the card's programming busy after a written one.
void SdHost::after_block(std::uint64_t at, std::uint64_t busy_ns) {
  ++data_.done;
  ++(data_.read ? blocks_read_ : blocks_written_);
  if (TransferRecord* t = transfer_record(data_.record)) t->done = data_.done;
  // The block count is the upper half of this register, so 0x00080200 becomes 0x00070200. The end
  // of the transfer is judged by data_.blocks, taken at the start.
  if (data_.multi && (reg(kTransferMode) & kTmBlockCount)) set_reg(kBlockSize, reg(kBlockSize) - 0x10000);
  if (data_.done == data_.blocks) {
    if (data_.auto12) {
      data_.step = Step::auto12;
      // If another command holds the CMD line, finish_command() sends the Auto CMD12 when that one
      // ends. The busy waited for is then the one in the CMD12 reply.
      if (!cmd_.active) start_auto_cmd12(at);
      return;
    }
    return wait_busy(at, busy_ns);
  }
  if (data_.read) return start_block(at);
  // The next written block follows the card's programming busy, which the data time-out bounds.
  if (busy_ns >= data_timeout_ns()) {
    data_.step = Step::timeout;
    data_.due = at + data_timeout_ns();
    return;
  }
  data_.step = Step::gap;
  data_.due = at + busy_ns;
}

// Last stage of a transfer or of a command with busy. A busy of 0 is due at once and is completed
// by the same settle() loop.
void SdHost::wait_busy(std::uint64_t at, std::uint64_t card_busy_ns) {
  const std::uint64_t limit = data_timeout_ns();
  if (card_busy_ns >= limit) {
    data_.step = Step::timeout;
    // Without a base clock there is no limit to add; adding kNever to a time would wrap round to
    // an early one.
    data_.due = limit == kNever ? kNever : at + limit;
  } else {
    data_.step = Step::busy;
    data_.due = at + card_busy_ns;
  }
}

// Sends CMD12 for the host itself. It leaves Command Inhibit alone and does not count towards the
// armed host faults, which start_command() handles for driver commands.
void SdHost::start_auto_cmd12(std::uint64_t at) {
  ++commands_sent_;
  ++command_counts_["CMD12"];
  cmd_ = CommandPhase{};
  cmd_.active = true;
  cmd_.automatic = true;
  cmd_.word = kAutoCmd12Word;
  SdReply reply;
  reply.present = card_.takes_command(12, at);
  if (reply.present) {
    reply = card_.command(12, 0, at + clocks_ns(kCommandBits),
                          at + clocks_ns(kCommandBits + timing_.response_delay_clocks + 48));
  }
  cmd_.reply = reply;
  if (!reply.present) {
    cmd_.due = at;
    cmd_.errors = kEisCmdTimeout;
  } else if (reply.kind == SdReply::Kind::none) {
    cmd_.due = at + clocks_ns(kCommandBits + kResponseTimeoutClocks);
    cmd_.errors = kEisCmdTimeout;
  } else {
    cmd_.response = true;
    cmd_.due = at + clocks_ns(kCommandBits + timing_.response_delay_clocks + 48);
    if (!reply.crc_valid) cmd_.errors |= kEisCmdCrc;
    if (reply.index_field != 12) cmd_.errors |= kEisCmdIndex;
  }
  CommandRecord rec{at, 0, kAutoCmd12Word, 0};
  rec.automatic = true;
  rec.fio_select = fio_.reg(FlashController::kFioControl) & 1;
  cmd_.record = kNoRecord;
  if (commands_.size() < kLogLimit) {
    commands_.push_back(rec);
    cmd_.record = commands_.size() - 1;
  }
}

void SdHost::finish_data(std::uint64_t at, std::uint16_t errors, TransferOutcome outcome) {
  if (TransferRecord* t = transfer_record(data_.record)) {
    t->end_ns = at;
    // A refused transfer ends through the time-out step, and its more telling outcome must not be
    // overwritten.
    if (t->outcome != TransferOutcome::refused) t->outcome = outcome;
  }
  // Cleared before the status is latched, so the engine is idle and can take a new transfer once
  // the DAT line is free.
  data_ = DataPhase{};
  if (errors) {
    // The DAT line stays claimed until the driver resets it.
    latch(0, errors);
  } else {
    dat_inhibit_ = false;
    latch(kNisTransferComplete, 0);
  }
}

}  // namespace kf::sim
