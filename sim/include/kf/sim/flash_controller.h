// The flash I/O controller: runs NAND commands written to its command register and page or spare
// transfers between the chips and the flash FIFO that DMA channel 0 serves, with the controller's
// per-sector ECC on main-area programs and checked reads. It picks the bank from the byte address and the
// bank size in NAND control, and sees the chip-enable and write-protect lines through the GPIO model.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kf/sim/clock.h"
#include "kf/sim/event.h"
#include "kf/sim/dma.h"
#include "kf/sim/gpio.h"
#include "kf/sim/nand_flash.h"
#include "kf/sim/regfile.h"

namespace kf::sim {

class FlashController : public RegisterFile {
 public:
  static constexpr std::uint32_t kBase = 0x60001000;
  static constexpr std::uint32_t kSize = 0x1000;

  // Register offsets.
  static constexpr std::uint32_t kFioControl = 0x000;
  static constexpr std::uint32_t kFioDmaControl = 0x080;
  static constexpr std::uint32_t kFioDmaAddress = 0x084;
  static constexpr std::uint32_t kFioDmaStatus = 0x08C;
  static constexpr std::uint32_t kNandControl = 0x120;
  static constexpr std::uint32_t kNandCommand = 0x124;
  static constexpr std::uint32_t kNandTiming0 = 0x128;  // timing 0 to 5 at 0x128 to 0x13C, plain values
  static constexpr std::uint32_t kNandStatus = 0x140;
  static constexpr std::uint32_t kNandId = 0x144;
  static constexpr std::uint32_t kNandDone = 0x150;

  // FIO control.
  static constexpr std::uint32_t kFioRandomAccess = 1u << 1;  // NAND commands and transfers are not for the NAND
  static constexpr std::uint32_t kFioEccCheck = 1u << 2;      // checked main-area read
  static constexpr std::uint32_t kFioEcc = 1u << 4;           // ECC logic on (main-area program)

  // FIO DMA control: a write with the start bit starts a transfer of the byte count.
  static constexpr std::uint32_t kFioDmaStart = 1u << 31;  // reads 1 until the transfer has finished
  static constexpr std::uint32_t kFioDmaToFlash = 1u << 30;
  static constexpr std::uint32_t kFioDmaSdSelect = 3u << 28;  // the SD/MMC hosts' transfers, not NAND
  static constexpr std::uint32_t kFioDmaMainArea = 3u << 25;
  static constexpr std::uint32_t kFioDmaSpareArea = 1u << 24;
  static constexpr std::uint32_t kFioDmaCountMask = 0x003FFFFF;

  // FIO DMA status.
  static constexpr std::uint32_t kFioStatusDone = 1u << 24;
  static constexpr std::uint32_t kFioStatusError = 1u << 25;
  static constexpr std::uint32_t kFioStatusEccError = 1u << 26;

  // NAND control.
  static constexpr unsigned kNandAddrHighShift = 28;            // bits 31..28: byte address bits 35..32
  static constexpr std::uint32_t kNandSpareOnly = 1u << 27;     // the transfer is of spare areas
  static constexpr std::uint32_t kNandSpareAccess = 1u << 26;   // the transfer reaches the spare area
  static constexpr std::uint32_t kNandColumn2 = 1u << 25;       // two column-address cycles
  static constexpr std::uint32_t kNandRow3 = 1u << 24;          // three row-address cycles
  static constexpr std::uint32_t kNandEccCheck = 1u << 19;
  static constexpr std::uint32_t kNandEccGenerate = 1u << 17;
  static constexpr std::uint32_t kNandRead = 1u << 10;          // main-area transfer from the flash
  static constexpr unsigned kNandBankSizeShift = 4;             // bits 6..4: bank size 8 MiB << code
  static constexpr unsigned kNandCeModeShift = 2;               // bits 3..2: 0 one bank, 1 two, 2 up to four

  // NAND command: byte address OR command code.
  static constexpr std::uint32_t kCmdCodeMask = 0xF;
  static constexpr std::uint32_t kCmdReset = 0x2;
  static constexpr std::uint32_t kCmdErase = 0x9;
  static constexpr std::uint32_t kCmdReadId = 0xA;
  static constexpr std::uint32_t kCmdReadStatus = 0xC;

  static constexpr std::uint32_t kNandDoneBit = 1u << 0;

  // The lines outside the controller: GPIO 39 (write protect, low = protected) and GPIO 47, 52, 53 (chip
  // enables of banks 2 to 4, in bank 1 of the GPIO), and the system register bit that enables those chip
  // enables.
  static constexpr unsigned kWriteProtectLine = 39;
  static constexpr unsigned kChipEnableLines[3] = {47, 52, 53};
  static constexpr std::uint32_t kBankEnableBit = 1u << 2;

  struct Lines {
    const GpioBank& gpio1;             // GPIO lines 32 to 63
    const RegisterFile& bank_enable;   // the register holding kBankEnableBit
    std::uint32_t bank_enable_offset;  // its offset in that register file
  };

  FlashController(Clock& clock, NandFlash& nand, Dma& dma, const Lines& lines);

  void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;

  // Whether bank `bank` (0 to 3) answers with the current NAND control and lines.
  bool bank_answers(unsigned bank) const;
  bool write_protected() const;

  // What the driver asked that the controller could not carry out as asked (a transfer that does not fit
  // its set-up, an unknown command, ...). Each also sets the error bit or leaves the chip untouched.
  const std::vector<TimedEvent>& protocol_errors() const { return protocol_errors_; }
  std::uint64_t commands() const { return commands_; }
  std::uint64_t transfers() const { return transfers_; }
  std::uint64_t ecc_errors() const { return ecc_errors_; }
  std::uint64_t absent_bank_accesses() const { return absent_accesses_; }

  // Test hook: the next `count` commands and transfers never signal done. They still take effect, but
  // the done bit stays low after them.
  void hold_done_low(unsigned count) { done_held_ = count; }

 private:
  struct Target {
    unsigned bank;
    std::uint32_t page;    // page within the bank
    std::uint32_t column;  // byte within the page's main area
  };
  Target decode(std::uint32_t addr) const;
  bool address_cycles_fit(bool with_column) const;
  void command(std::uint32_t value);
  void erase(std::uint32_t addr);
  void try_transfer();
  void transfer(const Dma::FifoTransfer& dma);
  void program_pages(const Target& t, std::uint32_t pages, bool spare, bool ecc, const std::vector<std::uint8_t>& data);
  bool read_pages(const Target& t, std::uint32_t pages, bool spare, bool ecc_check, std::vector<std::uint8_t>& data);
  void protocol_error(const std::string& what);
  void set_bits(std::uint32_t offset, std::uint32_t bits) { set_reg(offset, reg(offset) | bits); }
  void signal_done() {
    if (done_held_ > 0) {
      --done_held_;
    } else {
      set_bits(kNandDone, kNandDoneBit);
    }
  }

  Clock& clock_;
  NandFlash& nand_;
  Dma& dma_;
  Lines lines_;
  bool transfer_pending_ = false;
  unsigned done_held_ = 0;
  unsigned selected_bank_ = 0;  // the chip that reset and read status go to: the last one addressed
  std::uint64_t commands_ = 0, transfers_ = 0, ecc_errors_ = 0, absent_accesses_ = 0;
  std::vector<TimedEvent> protocol_errors_;
};

}  // namespace kf::sim
