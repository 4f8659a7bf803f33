// Flash I/O controller model: NAND commands, FIFO transfers with DMA channel 0, bank selection, ECC.
#include "kf/sim/flash_controller.h"

#include <algorithm>
#include <cstdio>

#include "kf/sim/nand_ecc.h"

namespace kf::sim {

namespace {
// Text beyond 159 characters is cut off, as snprintf() never writes past the buffer.
std::string format(const char* fmt, auto... args) {
  char line[160];
  std::snprintf(line, sizeof line, fmt, args...);
  return line;
}
}  // namespace

FlashController::FlashController(Clock& clock, NandFlash& nand, Dma& dma, const Lines& lines)
    : RegisterFile("fio", kSize), clock_(clock), nand_(nand), dma_(dma), lines_(lines) {
  // Firmware may arm the DMA channel or write the start word first. This callback covers the
  // first-start order, write() the other, and both end in try_transfer(). It holds this, so the
  // controller must outlive any arming of the channel.
  dma_.on_armed([this] { try_transfer(); });
}

void FlashController::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  RegisterFile::write(offset, width, value);
  // Rounding to the word makes a narrow write act on the whole register: a byte written into the
  // command register issues the full command word it now holds.
  switch (offset & ~3u) {
    case kNandCommand: command(reg(kNandCommand)); break;
    case kFioDmaControl:
      // A start waits for DMA channel 0 when the channel is not armed yet; any other write cancels it.
      transfer_pending_ = reg(kFioDmaControl) & kFioDmaStart;
      try_transfer();
      break;
    default: break;
  }
}

void FlashController::protocol_error(const std::string& what) { protocol_errors_.push_back({clock_.now_ns(), what}); }

bool FlashController::write_protected() const {
  const unsigned bit = kWriteProtectLine - 32;
  // The line is active low, and it protects only while software drives it as an output; otherwise
  // the flash counts as writable.
  return lines_.gpio1.sw_output(bit) && !lines_.gpio1.level(bit);
}

bool FlashController::bank_answers(unsigned bank) const {
  if (bank >= nand_.geometry().banks) return false;
  static constexpr unsigned kCeModeBanks[4] = {1, 2, 4, 4};
  // The two-bit mode field limits the banks to 1, 2, 4 or 4. This also keeps the index bank - 1
  // below within the chip-enable table, as no bank above 3 gets past here.
  if (bank >= kCeModeBanks[reg(kNandControl) >> kNandCeModeShift & 3]) return false;
  if (bank == 0) return true;
  // Banks above 0 also need the bank enable bit and their own chip-enable line switched to its
  // hardware function.
  return (lines_.bank_enable.reg(lines_.bank_enable_offset) & kBankEnableBit) &&
         lines_.gpio1.hw_function(kChipEnableLines[bank - 1] - 32);
}

// The full byte address is NAND control bits 31..28 above the 32 address bits; the bank size comes from
// NAND control too, so a bank number of 4 or more, or a page beyond the chip, is possible here.
FlashController::Target FlashController::decode(std::uint32_t addr) const {
  const std::uint32_t ctl = reg(kNandControl);
  const std::uint64_t full = std::uint64_t{ctl >> kNandAddrHighShift} << 32 | addr;
  // A size field of 3 gives 8 MiB << 3 = 64 MiB. Address 0x04000800 with zero high bits is then
  // 2048 bytes into bank 1: page 1, column 0 on a part with 2048-byte pages.
  const std::uint64_t bank_size = std::uint64_t{8} << 20 << (ctl >> kNandBankSizeShift & 7);
  const std::uint64_t in_bank = full % bank_size;
  const std::uint32_t main = nand_.geometry().main_bytes;
  // Bank numbers are capped at 15, which bank_answers() refuses like any other number above 3.
  return {static_cast<unsigned>(std::min<std::uint64_t>(full / bank_size, 15)),
          static_cast<std::uint32_t>(in_bank / main), static_cast<std::uint32_t>(in_bank % main)};
}

// The chip needs two column cycles for 2048-byte pages and three row cycles above 65536 pages per bank;
// fewer row cycles, or the wrong column cycles, put the chip at another address.
bool FlashController::address_cycles_fit(bool with_column) const {
  const NandGeometry& g = nand_.geometry();
  const std::uint32_t ctl = reg(kNandControl);
  // Two row cycles carry 16 bits. 64 pages times 1024 blocks is exactly 65536 and still fits; 2048
  // blocks need the third cycle.
  const bool needs_row3 = std::uint64_t{g.block_pages} * g.bank_blocks > 65536;
  if (needs_row3 && !(ctl & kNandRow3)) return false;
  return !with_column || bool(ctl & kNandColumn2) == (g.main_bytes == 2048);
}

void FlashController::command(std::uint32_t value) {
  ++commands_;
  const std::uint32_t code = value & kCmdCodeMask;
  // One word carries both code and address, so the address bits under the code mask read as zero.
  const std::uint32_t addr = value & ~kCmdCodeMask;
  if (reg(kFioControl) & kFioRandomAccess) {
    protocol_error(format("NAND command 0x%08x while the controller is in random-access mode", value));
  } else {
    switch (code) {
      case kCmdReset:
        if (bank_answers(selected_bank_)) nand_.reset(selected_bank_);
        break;
      case kCmdReadId: {
        const Target t = decode(addr);
        // Reading the ID selects the bank even when it does not answer, so a following reset or
        // status read goes to that bank and not to the one used before.
        if (t.bank < 4) selected_bank_ = t.bank;
        set_reg(kNandId, bank_answers(t.bank) ? nand_.read_id(t.bank) : 0);
        break;
      }
      case kCmdReadStatus:
        set_reg(kNandStatus, bank_answers(selected_bank_) ? nand_.read_status(selected_bank_, write_protected()) : 0);
        break;
      case kCmdErase: erase(addr); break;
      default: protocol_error(format("unknown NAND command code 0x%x (command word 0x%08x)", code, value)); break;
    }
  }
  // Completion is signalled for refused commands as well as for those carried out.
  signal_done();
}

// A malformed request is a protocol error, while a well-formed one to a bank or page that is not
// there only counts as an absent access. Both set the error status.
void FlashController::erase(std::uint32_t addr) {
  const NandGeometry& g = nand_.geometry();
  const Target t = decode(addr);
  if (!address_cycles_fit(false)) {
    protocol_error(format("erase at 0x%08x: NAND control 0x%08x gives too few row-address cycles", addr, reg(kNandControl)));
    set_bits(kFioDmaStatus, kFioStatusError);
  } else if (t.column != 0) {
    protocol_error(format("erase address 0x%08x is not at the start of a page", addr));
    set_bits(kFioDmaStatus, kFioStatusError);
  } else if (!bank_answers(t.bank) || t.page >= g.block_pages * g.bank_blocks) {
    ++absent_accesses_;
    set_bits(kFioDmaStatus, kFioStatusError);
  } else {
    // Selected before the erase, so the read-status command that follows asks the bank that was
    // erased.
    selected_bank_ = t.bank;
    // Any page start within a block erases that whole block: with 64 pages per block, page 130
    // means block 2.
    nand_.erase(t.bank, t.page / g.block_pages, write_protected());
  }
}

// Runs only when both halves are ready, a start from the firmware and an armed DMA channel. With
// either missing it returns and leaves the pending start for a later call.
void FlashController::try_transfer() {
  if (!transfer_pending_) return;
  const std::optional<Dma::FifoTransfer> d = dma_.fifo_transfer();
  if (!d) return;
  // Cleared first, so that one start word gives one transfer.
  transfer_pending_ = false;
  transfer(*d);
}

// Checks the start word, the DMA channel and NAND control against one another before any data
// moves. A refused transfer still completes in full: the channel is finished, the start bit
// cleared and completion signalled, with the error shown in the status.
void FlashController::transfer(const Dma::FifoTransfer& d) {
  ++transfers_;
  const NandGeometry& g = nand_.geometry();
  const std::uint32_t start = reg(kFioDmaControl);
  const std::uint32_t nctl = reg(kNandControl);
  const std::uint32_t fctl = reg(kFioControl);
  const std::uint32_t addr = reg(kFioDmaAddress);
  const std::uint32_t bytes = start & kFioDmaCountMask;
  const bool to_flash = start & kFioDmaToFlash;
  const bool main_area = (start & kFioDmaMainArea) == kFioDmaMainArea;
  const bool spare_area = start & kFioDmaSpareArea;
  const std::uint32_t unit = spare_area ? g.spare_bytes : g.main_bytes;
  const std::uint32_t spare_bits = kNandSpareOnly | kNandSpareAccess;
  const Target t = decode(addr);

  std::uint32_t status = kFioStatusDone;
  const auto refuse = [&](const std::string& why) {
    protocol_error(format("transfer 0x%08x at 0x%08x: ", start, addr) + why);
    status |= kFioStatusError;
  };
  if (fctl & kFioRandomAccess) {
    refuse("the controller is in random-access mode");
  } else if (start & kFioDmaSdSelect) {
    // True when both areas are selected or neither is; the checks below can then rely on exactly
    // one.
    refuse("the SD/MMC select bits are set");
  } else if (main_area == spare_area) {
    refuse("the start word selects neither the main nor the spare area alone");
  } else if (d.to_fifo != to_flash) {
    refuse("DMA channel 0 moves the other way");
  } else if (d.bytes != bytes) {
    refuse(format("DMA channel 0 is armed for %u bytes", d.bytes));
  } else if (spare_area && (nctl & spare_bits) != spare_bits) {
    // Both bits are required; one of them alone is refused.
    refuse(format("spare transfer with NAND control 0x%08x", nctl));
  } else if (main_area && ((nctl & kNandSpareOnly) || bool(nctl & kNandRead) == to_flash)) {
    // The read bit has to be set for a read and clear for a program, so equality with to_flash
    // means that they disagree.
    refuse(format("main-area %s with NAND control 0x%08x", to_flash ? "program" : "read", nctl));
  } else if (!address_cycles_fit(true)) {
    refuse(format("NAND control 0x%08x gives address cycles that do not fit the part", nctl));
  } else if (t.column != 0) {
    refuse("the address is not at the start of a page");
  } else if (bytes == 0 || bytes % unit != 0) {
    // With 2048-byte areas, 4096 bytes are two pages and 3000 bytes are refused.
    refuse(format("the byte count is not a whole number of %u-byte areas", unit));
  } else if (!bank_answers(t.bank) || t.page + bytes / unit > g.block_pages * g.bank_blocks) {
    // Compares the page after the last one, so a transfer that ends exactly at the end of the bank
    // is allowed.
    ++absent_accesses_;
    status |= kFioStatusError;
  } else {
    selected_bank_ = t.bank;
    std::vector<std::uint8_t> data(bytes);
    if (to_flash) {
      // Codes are generated only if the FIFO control and both NAND control bits ask for them;
      // otherwise the main bytes are programmed alone and the spare bytes are left out of the
      // operation.
      const bool ecc = main_area && (fctl & kFioEcc) &&
                       (nctl & (kNandSpareAccess | kNandEccGenerate)) == (kNandSpareAccess | kNandEccGenerate);
      // All bytes are drained from DRAM first, so the channel has moved the full count even if
      // programming stops at a failed page.
      dma_.take(data.data(), bytes);
      program_pages(t, bytes / unit, spare_area, ecc, data);
    } else {
      const bool check = main_area && (fctl & kFioEccCheck) &&
                         (nctl & (kNandSpareAccess | kNandEccCheck)) == (kNandSpareAccess | kNandEccCheck);
      if (read_pages(t, bytes / unit, spare_area, check, data)) {
        status |= kFioStatusEccError;
        // Counts transfers with a mismatch, not the sectors or pages in them.
        ++ecc_errors_;
      }
      dma_.give(data.data(), bytes);
    }
  }
  // Must follow take() or give(), because finish() drops the segments they walk. Status and start
  // bit are updated before completion is signalled, so whoever reacts to the signal finds them
  // settled.
  dma_.finish();
  set_bits(kFioDmaStatus, status);
  set_reg(kFioDmaControl, start & ~kFioDmaStart);
  signal_done();
}

// Programs page after page; the controller stops at the first page the chip reports as failed, so the
// read-status that follows shows that failure.
void FlashController::program_pages(const Target& t, std::uint32_t pages, bool spare, bool ecc,
                                    const std::vector<std::uint8_t>& data) {
  const NandGeometry& g = nand_.geometry();
  const SpareLayout& layout = spare_layout(g.main_bytes);
  const bool wp = write_protected();
  std::vector<std::uint8_t> page(g.main_bytes + g.spare_bytes);
  for (std::uint32_t i = 0; i < pages; ++i) {
    bool ok;
    if (spare) {
      // The spare area starts at column main_bytes, right after the main bytes of the same page.
      ok = nand_.program(t.bank, t.page + i, g.main_bytes, data.data() + i * g.spare_bytes, g.spare_bytes, wp);
    } else if (ecc) {
      // Main bytes and, in the same operation, the complement of each sector's code in its spare bytes.
      const std::uint8_t* src = data.data() + i * g.main_bytes;
      std::copy_n(src, g.main_bytes, page.begin());
      // Programming NAND can only clear bits, so 0xFF leaves the spare bytes that hold no code as
      // they are.
      std::fill(page.begin() + g.main_bytes, page.end(), 0xFF);
      for (std::uint32_t q = 0; q < layout.sectors; ++q) {
        const std::array<std::uint8_t, 3> code = sector_ecc(src + 512 * q);
        for (std::uint32_t k = 0; k < 3; ++k) page[g.main_bytes + layout.ecc_byte(q) + k] = ~code[k];
      }
      ok = nand_.program(t.bank, t.page + i, 0, page.data(), static_cast<std::uint32_t>(page.size()), wp);
    } else {
      ok = nand_.program(t.bank, t.page + i, 0, data.data() + i * g.main_bytes, g.main_bytes, wp);
    }
    // The pages after a failed one are not attempted.
    if (!ok) return;
  }
}

// Reads page after page into `data`; returns whether a checked read found a sector whose stored code does
// not match its data. The data is delivered as read, uncorrected.
bool FlashController::read_pages(const Target& t, std::uint32_t pages, bool spare, bool ecc_check,
                                 std::vector<std::uint8_t>& data) {
  const NandGeometry& g = nand_.geometry();
  const SpareLayout& layout = spare_layout(g.main_bytes);
  std::vector<std::uint8_t> page(g.main_bytes + g.spare_bytes);
  bool mismatch = false;
  for (std::uint32_t i = 0; i < pages; ++i) {
    if (spare) {
      nand_.read(t.bank, t.page + i, g.main_bytes, data.data() + i * g.spare_bytes, g.spare_bytes);
    } else if (ecc_check) {
      // Main and spare bytes come from a single read, so each code is compared with the data
      // stored beside it.
      nand_.read(t.bank, t.page + i, 0, page.data(), static_cast<std::uint32_t>(page.size()));
      std::uint8_t* dst = data.data() + i * g.main_bytes;
      std::copy_n(page.begin(), g.main_bytes, dst);
      for (std::uint32_t q = 0; q < layout.sectors; ++q) {
        const std::array<std::uint8_t, 3> code = sector_ecc(dst + 512 * q);
        for (std::uint32_t k = 0; k < 3; ++k) {
          // The cast is needed because ~ works on int: for a code byte of 0x0F it gives
          // 0xFFFFFFF0, which would never equal the stored 0xF0. A mismatch does not end the loop,
          // so the remaining pages are still read.
          if (static_cast<std::uint8_t>(~code[k]) != page[g.main_bytes + layout.ecc_byte(q) + k]) mismatch = true;
        }
      }
    } else {
      nand_.read(t.bank, t.page + i, 0, data.data() + i * g.main_bytes, g.main_bytes);
    }
  }
  return mismatch;
}

}  // namespace kf::sim
