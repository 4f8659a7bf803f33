// A simulated board with SD cards for tests: a scenario in one line (sd_board), and a hand driver that
// drives one SD host through the bus with the standard's register sequences, for tests of the models
// themselves. Host tests of the firmware driver take the board alone.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kf/sim/sd_options.h"
#include "kf/sim/soc.h"

namespace kf::test {

using sim::SdHost;

// One slot's card: kind, size in sectors (0: the kind's default), faults as --sd-fault takes them
// (without a host prefix), wired data lines and maximum clock (0: the card's own).
struct SdCardSpec {
  sim::SdKind kind = sim::SdKind::none;
  std::uint64_t sectors = 0;
  std::vector<std::string> faults = {};
  unsigned lines = 0;
  std::uint32_t max_clock_hz = 0;
};

inline sim::SdScenario sd_slot(const SdCardSpec& c) {
  sim::SdScenario s;
  s.kind = c.kind;
  s.sectors = c.sectors;
  s.bus_lines = c.lines;
  s.max_clock_hz = c.max_clock_hz;
  for (const std::string& f : c.faults) s.faults.push_back(sim::parse_sd_fault_spec(f));
  return s;
}

// A board with `card` on host `host` (the other slot empty).
inline sim::Scenario sd_board(const SdCardSpec& card, unsigned host = 0) {
  sim::Scenario s;
  s.sd[host] = sd_slot(card);
  return s;
}

struct SdBoard {
  explicit SdBoard(const sim::Scenario& s) : soc(memory, s) { soc.bus.install(); }
  ~SdBoard() { EXPECT_TRUE(soc.bus.unclaimed().empty()) << soc.bus.describe_unclaimed(); }
  sim::HostMemory memory;
  sim::Soc soc;
};

inline std::uint32_t dev_addr(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// Bits start .. start + len - 1 of a card register from the four response words of an R2 response
// (which hold the register's bits 127..8, bit b at response bit b - 8).
inline std::uint64_t register_bits(const std::array<std::uint32_t, 4>& r, unsigned start, unsigned len) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < len; ++i) {
    const unsigned b = start + i - 8;
    v |= std::uint64_t{r[b / 32] >> (b % 32) & 1} << i;
  }
  return v;
}

// Capacity in bytes as a CSD says it (version 1: C_SIZE, C_SIZE_MULT, READ_BL_LEN; version 2: C_SIZE).
inline std::uint64_t csd_capacity(const std::array<std::uint32_t, 4>& csd) {
  if (register_bits(csd, 126, 2) == 1) return (register_bits(csd, 48, 22) + 1) * 512 * 1024;
  return (register_bits(csd, 62, 12) + 1) << (register_bits(csd, 47, 3) + 2) << register_bits(csd, 80, 4);
}

// Words of the Command register that the tests send (index, data, index and CRC checks, response type).
namespace sdcmd {
constexpr std::uint16_t word(unsigned index, unsigned type, bool checks = true, bool data = false) {
  return static_cast<std::uint16_t>(index << 8 | (data ? 0x20 : 0) | (checks ? 0x18 : 0) | type);
}
constexpr std::uint16_t kCmd0 = 0x0000, kCmd2 = 0x0209, kCmd3 = 0x031A, kCmd7 = 0x071B, kCmd8 = 0x081A;
constexpr std::uint16_t kCmd9 = 0x0909, kCmd13 = 0x0D1A, kCmd16 = 0x101A, kCmd55 = 0x371A, kAcmd41 = 0x2902;
constexpr std::uint16_t kCmd1 = 0x0102, kAcmd6 = 0x061A, kSwitch = 0x061B, kExtCsd = 0x083A;
constexpr std::uint16_t kCmd17 = 0x113A, kCmd18 = 0x123A, kCmd24 = 0x183A, kCmd25 = 0x193A;
constexpr std::uint16_t kCmd32 = 0x201A, kCmd33 = 0x211A, kCmd35 = 0x231A, kCmd36 = 0x241A, kCmd38 = 0x261B;
}  // namespace sdcmd

// Drives one host by hand: set-up, commands, identification and SDMA transfers, each waiting on the
// status as a polling driver does (bounded in virtual time, so that a test of a hang ends).
class SdHandDriver {
 public:
  static constexpr std::uint64_t kPllHz = 552000000;  // PLL 6 of the default board, the SD divider's input

  SdHandDriver(sim::Soc& soc, unsigned host) : soc_(soc), base_(SdHost::kBases[host]), host_(soc.sd[host]) {}

  std::uint32_t r8(std::uint32_t off) { return soc_.bus.read(base_ + off, 1); }
  std::uint32_t r16(std::uint32_t off) { return soc_.bus.read(base_ + off, 2); }
  std::uint32_t r32(std::uint32_t off) { return soc_.bus.read(base_ + off, 4); }
  void w8(std::uint32_t off, std::uint32_t v) { soc_.bus.write(base_ + off, 1, v); }
  void w16(std::uint32_t off, std::uint32_t v) { soc_.bus.write(base_ + off, 2, v); }
  void w32(std::uint32_t off, std::uint32_t v) { soc_.bus.write(base_ + off, 4, v); }
  std::uint64_t now() const { return soc_.clock.now_ns(); }
  SdHost& host() { return host_; }

  // The SD base clock (divider 8 of the clock and reset block) at about hz.
  void set_base_clock(std::uint32_t hz) {
    soc_.rct.preset(sim::ClockTree::kSdDivider, static_cast<std::uint32_t>(kPllHz / hz));
  }
  // The flash I/O unit handed to the SD hosts (bits 29..28 of its DMA control register), or taken back.
  void fio_select(bool on = true) {
    const std::uint32_t a = sim::FlashController::kBase + sim::FlashController::kFioDmaControl;
    const std::uint32_t v = soc_.bus.read(a, 4);
    soc_.bus.write(a, 4, on ? v | sim::FlashController::kFioDmaSdSelect : v & ~sim::FlashController::kFioDmaSdSelect);
  }

  // Waits, polling register `off`, until pred(value) holds or `limit_ns` of virtual time have passed.
  template <typename Pred>
  bool wait(std::uint32_t off, unsigned width, Pred pred, std::uint64_t limit_ns = 30000000000ull) {
    const std::uint64_t end = now() + limit_ns;
    while (now() < end) {
      if (pred(soc_.bus.read(base_ + off, width))) return true;
    }
    return false;
  }

  // The identification base clock of 400 kHz, reset, bus power, time-out, clock control (base / 256),
  // enables; false when the reset or the clock does not settle within a second.
  bool power_up(std::uint16_t clock = 0x8005) {
    set_base_clock(400000);
    w8(SdHost::kSoftwareReset, SdHost::kResetAll);
    if (!wait(SdHost::kSoftwareReset, 1, [](std::uint32_t v) { return v == 0; }, 1000000000)) return false;
    w8(SdHost::kPowerControl, 9);
    w8(SdHost::kTimeoutControl, 0x0E);
    w16(SdHost::kClockControl, clock);
    const bool stable = wait(SdHost::kClockControl, 2, [](std::uint32_t v) { return v & SdHost::kClkStable; }, 1000000000);
    w16(SdHost::kNormalStatusEnable, 0x01CF);
    w16(SdHost::kNormalSignalEnable, 0x01CF);
    w16(SdHost::kErrorStatusEnable, 0x01FF);
    w16(SdHost::kErrorSignalEnable, 0x01FF);
    return stable;
  }

  // The data clock: clock control 0x0005 (the base clock undivided) at `hz`.
  void data_clock(std::uint32_t hz) {
    w16(SdHost::kClockControl, r16(SdHost::kClockControl) & 0xFFFA);
    set_base_clock(hz);
    w16(SdHost::kClockControl, 0x0005);
    EXPECT_TRUE(wait(SdHost::kClockControl, 2, [](std::uint32_t v) { return v & SdHost::kClkStable; }));
  }

  struct Result {
    std::uint16_t normal = 0, error = 0;
    std::array<std::uint32_t, 4> resp{};
    std::uint64_t ns = 0;  // from the command write to the status that ended the wait
    bool ok() const { return error == 0 && (normal & SdHost::kNisCommandComplete); }
  };

  // One command without data: waits for Command Complete or an error, acknowledges both status
  // registers; an error resets the CMD line.
  Result command(std::uint16_t word, std::uint32_t arg, std::uint64_t limit_ns = 30000000000ull) {
    wait(SdHost::kPresentState, 4, [](std::uint32_t v) { return !(v & SdHost::kPsCmdInhibit); }, limit_ns);
    w32(SdHost::kArgument, arg);
    const std::uint64_t t0 = now();
    w16(SdHost::kCommand, word);
    Result r;
    wait(SdHost::kNormalStatus, 2, [](std::uint32_t v) { return v & (SdHost::kNisCommandComplete | SdHost::kNisError); },
         limit_ns);
    r.ns = now() - t0;
    r.normal = static_cast<std::uint16_t>(r16(SdHost::kNormalStatus));
    r.error = static_cast<std::uint16_t>(r16(SdHost::kErrorStatus));
    for (unsigned k = 0; k < 4; ++k) r.resp[k] = r32(SdHost::kResponse0 + 4 * k);
    w16(SdHost::kNormalStatus, r.normal & ~SdHost::kNisTransferComplete);
    w16(SdHost::kErrorStatus, r.error);
    if (r.error) {
      w8(SdHost::kSoftwareReset, SdHost::kResetCmd);
      wait(SdHost::kPresentState, 4, [](std::uint32_t v) { return !(v & SdHost::kPsCmdInhibit); });
    }
    return r;
  }

  // Waits for Transfer Complete or an error (rewriting the SDMA address at each DMA interrupt when
  // `resume`), then acknowledges; the result's normal and error are what ended the wait.
  Result wait_transfer(bool resume = true, std::uint64_t limit_ns = 10000000000ull) {
    Result r;
    const std::uint64_t t0 = now();
    const std::uint64_t end = now() + limit_ns;
    while (now() < end) {
      const auto n = static_cast<std::uint16_t>(r16(SdHost::kNormalStatus));
      const auto e = static_cast<std::uint16_t>(r16(SdHost::kErrorStatus));
      if (n & SdHost::kNisDma) {
        ++dma_interrupts;
        w16(SdHost::kNormalStatus, SdHost::kNisDma);
        if (resume) w32(SdHost::kSdmaAddress, r32(SdHost::kSdmaAddress));
        continue;
      }
      if ((n & SdHost::kNisTransferComplete) || e) {
        r.normal = n;
        r.error = e;
        break;
      }
    }
    r.ns = now() - t0;
    w16(SdHost::kNormalStatus, r16(SdHost::kNormalStatus));
    w16(SdHost::kErrorStatus, r16(SdHost::kErrorStatus));
    return r;
  }

  // One SDMA transfer of `blocks` 512-byte blocks at card address `address` (multiple-block commands with
  // Auto CMD12 for more than one block); result of the data phase. On an error both lines are reset.
  Result transfer(bool read, std::uint32_t address, std::uint32_t blocks, void* buf, bool auto12 = true) {
    wait(SdHost::kPresentState, 4, [](std::uint32_t v) { return !(v & (SdHost::kPsCmdInhibit | SdHost::kPsDatInhibit)); });
    w32(SdHost::kSdmaAddress, dev_addr(buf));
    w16(SdHost::kBlockSize, 0x7200);
    w32(SdHost::kArgument, address);
    const bool multi = blocks > 1;
    w16(SdHost::kBlockCount, multi ? blocks : 0);
    w16(SdHost::kTransferMode, (multi ? (auto12 ? 0x27 : 0x23) : 0x01) | (read ? 0x10 : 0));
    w16(SdHost::kCommand, read ? (multi ? sdcmd::kCmd18 : sdcmd::kCmd17) : (multi ? sdcmd::kCmd25 : sdcmd::kCmd24));
    wait(SdHost::kNormalStatus, 2, [](std::uint32_t v) { return v & (SdHost::kNisCommandComplete | SdHost::kNisError); });
    w16(SdHost::kNormalStatus, SdHost::kNisCommandComplete);
    command_response = r32(SdHost::kResponse0);
    Result r = wait_transfer();
    if (r.error || !(r.normal & SdHost::kNisTransferComplete)) reset_lines();
    return r;
  }

  // MMC CMD8 SEND_EXT_CSD: the 512-byte EXT_CSD into buf by SDMA; the result of its data phase.
  Result read_ext_csd(void* buf) {
    w32(SdHost::kSdmaAddress, dev_addr(buf));
    w16(SdHost::kBlockCount, 0);
    w32(SdHost::kArgument, 0);
    w16(SdHost::kTransferMode, 0x11);
    w16(SdHost::kCommand, sdcmd::kExtCsd);
    return wait_transfer();
  }

  void reset_lines() {
    w8(SdHost::kSoftwareReset, SdHost::kResetCmd);
    wait(SdHost::kPresentState, 4, [](std::uint32_t v) { return !(v & SdHost::kPsCmdInhibit); });
    w8(SdHost::kSoftwareReset, SdHost::kResetDat);
    wait(SdHost::kPresentState, 4, [](std::uint32_t v) { return !(v & SdHost::kPsDatInhibit); });
  }

  struct Identity {
    Result ocr;  // the last ACMD41 / CMD1
    std::uint32_t rca = 0;
    std::array<std::uint32_t, 4> cid{}, csd{};
    bool ok = false;
  };

  // SD identification: CMD0, CMD8, ACMD41 (with HCS when CMD8 was answered) until ready, CMD2, CMD3, CMD9.
  Identity identify_sd(bool hcs = true) {
    Identity id;
    command(sdcmd::kCmd0, 0);
    const bool v2 = command(sdcmd::kCmd8, 0x1AA).ok();
    const std::uint32_t arg = 0x00FF8000 | (v2 && hcs ? 0x40000000u : 0);
    for (int i = 0; i < 50; ++i) {
      if (!command(sdcmd::kCmd55, 0).ok()) return id;
      id.ocr = command(sdcmd::kAcmd41, arg);
      if (!id.ocr.ok() || (id.ocr.resp[0] & 0x80000000u)) break;
    }
    if (!(id.ocr.resp[0] & 0x80000000u)) return id;
    const Result cid = command(sdcmd::kCmd2, 0);
    const Result rca = command(sdcmd::kCmd3, 0);
    id.rca = rca.resp[0] >> 16;
    const Result csd = command(sdcmd::kCmd9, id.rca << 16);
    id.cid = cid.resp;
    id.csd = csd.resp;
    id.ok = cid.ok() && rca.ok() && csd.ok();
    return id;
  }

  // MMC identification: CMD0, CMD1 until ready, CMD2, CMD3 assigning `rca`, CMD9.
  Identity identify_mmc(std::uint32_t rca = 1) {
    Identity id;
    command(sdcmd::kCmd0, 0);
    for (int i = 0; i < 50; ++i) {
      id.ocr = command(sdcmd::kCmd1, 0x40FF0000);
      if (!id.ocr.ok() || (id.ocr.resp[0] & 0x80000000u)) break;
    }
    if (!(id.ocr.resp[0] & 0x80000000u)) return id;
    const Result cid = command(sdcmd::kCmd2, 0);
    const Result set = command(sdcmd::kCmd3, rca << 16);
    id.rca = rca;
    const Result csd = command(sdcmd::kCmd9, rca << 16);
    id.cid = cid.resp;
    id.csd = csd.resp;
    id.ok = cid.ok() && set.ok() && csd.ok();
    return id;
  }

  // Power-up, identification, selection, bus width and data clock: the card ready for transfers.
  // SD: 4-bit; MMC: `mmc_width` (1, 4, 8; over SWITCH for eMMC) with HS_TIMING.
  Identity bring_up(std::uint32_t data_hz = 24000000, unsigned mmc_width = 8) {
    if (!power_up()) return {};
    fio_select();
    const bool mmc = host_.card().is_mmc();
    Identity id = mmc ? identify_mmc() : identify_sd();
    if (!id.ok) return id;
    command(sdcmd::kCmd7, id.rca << 16);
    wait_busy_end();
    if (!mmc) {
      command(sdcmd::kCmd55, id.rca << 16);
      command(sdcmd::kAcmd6, 2);
      w8(SdHost::kHostControl, 2);
    } else if (host_.card().kind() == sim::SdKind::emmc) {
      command(sdcmd::kSwitch, 0x03B90100);
      wait_busy_end();
      const std::uint32_t bus = mmc_width == 8 ? 2 : mmc_width == 4 ? 1 : 0;
      command(sdcmd::kSwitch, 0x03B70000 | bus << 8);
      wait_busy_end();
      w8(SdHost::kHostControl, mmc_width == 8 ? 8 : mmc_width == 4 ? 2 : 0);
    }
    command(sdcmd::kCmd16, 512);
    data_clock(data_hz);
    w16(SdHost::kBlockSize, 0x7200);
    return id;
  }

  // Waits for the end of an R1b busy (Transfer Complete) and acknowledges it.
  bool wait_busy_end(std::uint64_t limit_ns = 30000000000ull) {
    const bool done = wait(SdHost::kNormalStatus, 2,
                           [](std::uint32_t v) { return v & (SdHost::kNisTransferComplete | SdHost::kNisError); }, limit_ns);
    w16(SdHost::kNormalStatus, r16(SdHost::kNormalStatus));
    return done;
  }

  unsigned dma_interrupts = 0;
  std::uint32_t command_response = 0;  // R1 of the last transfer command

 private:
  sim::Soc& soc_;
  std::uint32_t base_;
  SdHost& host_;
};

}  // namespace kf::test
