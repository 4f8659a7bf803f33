// SPI master: the chip-select table and its divider, the guards around it, and transfers on the simulated
// SSI controller checked against what the device on the chip select saw and sent.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bld/util.h"
#include "kf/io.h"
#include "kf_test/accesses.h"
#include "kf_test/soc_fixture.h"
#include "sm/spi.h"

namespace kf {
namespace {

using sim::Access;
using sim::Ssi;
using Rx = sim::SpiSlave::Received;
using test::rd;
using test::wr;

constexpr std::uint32_t kSsi = Ssi::kBase;
constexpr std::uint32_t kGpio1 = 0x7000A000;
constexpr std::uint8_t kCs = 3;  // GPIO 49: bank 1, bit 17
constexpr std::uint32_t kLine49 = 1u << 17;

// PLL 6 at x18 (432 MHz): APB 108 MHz, and the SSI divider at 8: a 13.5 MHz SSI clock.
sim::Scenario ssi_at_13_5_mhz() {
  sim::Scenario sc;
  sc.rct_regs[0x000] = 0x11000000;
  sc.rct_regs[0x03C] = 8;
  return sc;
}

// The chip-select table is a global of the driver and outlives each test, so it is zeroed on the
// way in and on the way out. Without that, an entry configured by one test would still select a
// mode and divider in the next.
class Spi : public test::SocTest {
 protected:
  Spi() : SocTest(ssi_at_13_5_mhz()) { std::memset(spi_ctrl_info, 0, sizeof spi_ctrl_info); }
  ~Spi() override { std::memset(spi_ctrl_info, 0, sizeof spi_ctrl_info); }

  // The reference is taken before ownership goes to the SSI model, because the pointer must not be
  // used after the move. Tests use it to look at what the device received and sent.
  sim::SpiSlave& fit(unsigned cs, std::unique_ptr<sim::SpiSlave> s) {
    sim::SpiSlave& ref = *s;
    soc.ssi.attach(cs, std::move(s));
    return ref;
  }
  sim::SpiSlave& fit_file(unsigned cs) {
    std::vector<std::uint8_t> bytes(256);
    // 37 is odd, so the 256 bytes are all different modulo 256 (5, 42, 79 and so on). A frame that
    // is skipped, repeated or swapped on its way to the buffer therefore shows up as a wrong
    // value.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 5);
    return fit(cs, std::make_unique<sim::FileSlave>("pattern", bytes));
  }
  std::vector<Access> accesses_in(std::uint32_t base, std::uint32_t size = 0x1000) const {
    std::vector<Access> out;
    for (const Access& a : soc.bus.accesses()) {
      // The unsigned subtraction checks both ends of the range at once: an address 4 below the
      // base wraps to 0xFFFFFFFC, which is not below the size.
      if (a.addr - base < size) out.push_back(a);
    }
    return out;
  }
  void expect_left_disabled_and_deselected() {
    EXPECT_FALSE(soc.ssi.enabled());
    EXPECT_EQ(soc.ssi.reg(Ssi::kSlaveEnable), 0u);
    // The message is built only when the expectation fails, that is when the list has an entry, so
    // front() is never called on an empty list.
    EXPECT_TRUE(soc.ssi.protocol_errors().empty()) << soc.ssi.protocol_errors().front().what;
  }
};

// Static, as buffers of the firmware are.
std::uint16_t g_tx[64];
// For a Microwire read this buffer is also an input: it holds the control words before the call
// and the received frames after it.
std::uint16_t g_rx[64];

// The flag in a received record tells a Microwire control word (true) from a data frame (false).
std::vector<Rx> data_frames(const std::vector<std::uint16_t>& frames) {
  std::vector<Rx> out;
  for (std::uint16_t f : frames) out.push_back({f, false});
  return out;
}

TEST_F(Spi, ConfigStoresEachModesSettingsAndHandsTheChipSelectLineToTheController) {
  struct ModeRow {
    std::uint8_t mode, cpol, cpha, frame_format;
    int sequential, handshake;  // -1: not written
  };
  // Modes 0 to 3 run through the four polarity and phase pairs in frame format 0. Mode 4 takes
  // format 1, and modes 5 to 8 take format 2, where the sequential and handshake settings are
  // stored as well.
  const ModeRow rows[] = {
      {0, 0, 0, 0, -1, -1}, {1, 0, 1, 0, -1, -1}, {2, 1, 0, 0, -1, -1}, {3, 1, 1, 0, -1, -1},
      {4, 0, 0, 1, -1, -1}, {5, 0, 1, 2, 0, 0},   {6, 1, 0, 2, 1, 0},   {7, 1, 1, 2, 0, 1},
      {8, 0, 0, 2, 1, 1},
  };
  // The dividers expected below hold only at this clock, so a wrong scenario stops the test here
  // instead of failing every row.
  ASSERT_EQ(get_ssi_freq_hz(), 13500000u);
  for (const ModeRow& r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << int{r.mode});
    // Both registers are put back for each row, so the bit seen afterwards comes from this row's
    // call. The mask starts with all bits set because the call is expected to clear bit 17 and
    // leave the others alone.
    soc.gpio[1].set_reg(sim::GpioBank::kAfsel, 0);
    soc.gpio[1].set_reg(sim::GpioBank::kMask, 0xFFFFFFFF);
    spi_ctrl_entry& e = spi_ctrl_info[kCs];
    // The filler values differ from any setting a row expects, so a field that the call leaves
    // alone can be told from one it writes with 0.
    e.mw_sequential = e.mw_handshake = 0xAA;
    e.mw_direction = 0x55;
    // The size byte carries two fields: the low four bits of 0x7F give the data frame size 0xF,
    // the next four the control frame size 0x7.
    spi_master_config(SPI_CTRL_SSI, kCs, r.mode, 0x7F, 1000000);
    EXPECT_EQ(e.mode, r.mode);
    EXPECT_EQ(e.cpol, r.cpol);
    EXPECT_EQ(e.cpha, r.cpha);
    EXPECT_EQ(e.frame_format, r.frame_format);
    EXPECT_EQ(e.dfs, 0xF);
    EXPECT_EQ(e.cfs, 0x7);
    EXPECT_EQ(e.clk_divider, 14) << "1 MHz from 13.5 MHz";
    EXPECT_EQ(e.baud, 1000000u);
    EXPECT_EQ(e.mw_sequential, r.sequential < 0 ? 0xAA : r.sequential);
    EXPECT_EQ(e.mw_handshake, r.handshake < 0 ? 0xAA : r.handshake);
    EXPECT_EQ(e.mw_direction, 0x55) << "only transfers write the direction";
    EXPECT_EQ(soc.gpio[1].reg(sim::GpioBank::kAfsel), kLine49) << "GPIO 49 to its hardware function";
    EXPECT_EQ(soc.gpio[1].reg(sim::GpioBank::kMask), ~kLine49);
  }
}

// The divider is the SSI clock over the baud, plus 1, with bit 0 cleared, which gives an even
// number. For 3 MHz, 13.5 / 3 is cut to 4, plus 1 is 5, and clearing bit 0 gives 4. For 1 MHz, 13
// becomes 14.
TEST_F(Spi, DividerFromTheSsiClockAndTheBaud) {
  struct Row {
    std::uint32_t baud;
    std::uint16_t divider;
  };
  const Row rows[] = {
      {1000000, 14},      {3000000, 4},       {6750000, 2},
      {13500000, 2},      {27000000, 0},      // above the SSI clock: (0 + 1) with bit 0 cleared
      {0xFFFFFFFF, 0},    // no divider
      {206, 0xFFFE},      // the slowest rate there is: 65,533 + 1
      {100, 0xFFFE},      // slower than that: the slowest, not 135,001 cut to 16 bits
      {0, 0xFFFE},        // no rate: the slowest, without dividing by zero
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.baud);
    spi_master_config(SPI_CTRL_SSI, 0, 0, 0x0F, r.baud);
    EXPECT_EQ(spi_ctrl_info[0].clk_divider, r.divider);
  }
}

TEST_F(Spi, ValuesOutsideTheInterfaceStoreNothingAndTouchNothing) {
  // This entry is both the content that the refused calls must preserve and the Microwire entry
  // that the transfers below run into. It is made before recording starts, so its own GPIO
  // accesses are not counted.
  spi_master_config(SPI_CTRL_SSI, kCs, 5, 0x7F, 1000000);  // a Microwire entry
  spi_ctrl_entry before[SPI_NUM_CS];
  std::memcpy(before, spi_ctrl_info, sizeof before);
  soc.bus.record_accesses(true);

  struct Config {
    std::uint8_t ctrl, cs, mode;
  };
  // Each row has one value out of range and the rest valid: chip select 8 is the first past the
  // table, and mode 9 the first past the known modes.
  for (const Config c : {Config{SPI_CTRL_SSI, 8, 0}, Config{SPI_CTRL_SSI, 255, 0}, Config{SPI_CTRL_SSI, kCs, 9},
                         Config{SPI_CTRL_SSI2, kCs, 0}, Config{1, kCs, 0}}) {
    spi_master_config(c.ctrl, c.cs, c.mode, 0x0F, 1000000);
  }
  EXPECT_EQ(std::memcmp(before, spi_ctrl_info, sizeof before), 0);
  for (std::uint32_t bank : {0x70009000u, kGpio1, 0x7000E000u}) EXPECT_TRUE(accesses_in(bank).empty());

  struct Transfer {
    const char* name;
    std::function<int()> run;
    int result;
  };
  // A count of 0 gives 0 for a Microwire entry as well as for chip select 0, whose entry is still
  // all zeros here. The refused calls give -1, so callers can tell nothing to do from a bad
  // argument.
  const Transfer transfers[] = {
      {"write_read, chip select 8", [] { return spi_master_write_read(SPI_CTRL_SSI, 8, g_tx, g_rx, 1, 1); }, -1},
      {"write, chip select 8", [] { return spi_master_write(SPI_CTRL_SSI, 8, g_tx, 1); }, -1},
      {"read, chip select 8", [] { return spi_master_read(SPI_CTRL_SSI, 8, g_rx, 1); }, -1},
      {"write_read, controller 0x80", [] { return spi_master_write_read(SPI_CTRL_SSI2, 0, g_tx, g_rx, 1, 1); }, -1},
      {"write, controller 0x80", [] { return spi_master_write(SPI_CTRL_SSI2, 0, g_tx, 1); }, -1},
      {"read, controller 1", [] { return spi_master_read(1, 0, g_rx, 1); }, -1},
      {"write_read of a Microwire entry", [] { return spi_master_write_read(SPI_CTRL_SSI, kCs, g_tx, g_rx, 1, 1); }, -1},
      {"read of 0 frames, Microwire", [] { return spi_master_read(SPI_CTRL_SSI, kCs, g_rx, 0); }, 0},
      {"read of 0 frames, SPI", [] { return spi_master_read(SPI_CTRL_SSI, 0, g_rx, 0); }, 0},
  };
  for (const Transfer& t : transfers) {
    SCOPED_TRACE(t.name);
    // The record is emptied for each row, so an access found afterwards belongs to this transfer.
    soc.bus.clear_accesses();
    EXPECT_EQ(t.run(), t.result);
    EXPECT_TRUE(accesses_in(kSsi).empty()) << "the controller is not touched";
  }
}

enum class Op { write_read, write, read };

struct TransferCase {
  const char* name;
  std::uint8_t mode, size;
  Op op;
  std::vector<std::uint16_t> tx;  // for a read, the buffer's contents before (Microwire control words)
  std::uint16_t tx_count, rx_count;
  std::vector<Rx> device_received;
};

// Consecutive values make a lost, repeated or reordered frame visible at its position.
std::vector<std::uint16_t> frames_from(std::uint16_t first, unsigned n) {
  std::vector<std::uint16_t> v;
  for (unsigned i = 0; i < n; ++i) v.push_back(static_cast<std::uint16_t>(first + i));
  return v;
}

TEST_F(Spi, TransfersAgainstTheDeviceOnTheChipSelect) {
  // 20 and 40 frames are more than the 16 that the driver queues at first, so these cases also
  // cover feeding or draining the FIFO while the transfer runs.
  const std::vector<std::uint16_t> t20 = frames_from(0xB000, 20), t40 = frames_from(0xC000, 40);
  const std::vector<std::uint16_t> words20 = frames_from(0x00C0, 20);
  std::vector<Rx> controls20;
  for (std::uint16_t w : words20) controls20.push_back({static_cast<std::uint16_t>(w & 0xFF), true});
  // A full-duplex transfer runs for the larger of the two counts and sends 0 once the caller's
  // frames are used up: 2 out and 5 in puts 0xA001, 0xA002 and three zeros on the line. An SPI
  // read leaves the device's received list empty, as only the device's side carries data.
  const TransferCase cases[] = {
      {"2 out, 5 in", 0, 0x0F, Op::write_read, {0xA001, 0xA002}, 2, 5,
       data_frames({0xA001, 0xA002, 0, 0, 0})},
      {"20 out, 0 in", 3, 0x0F, Op::write_read, t20, 20, 0, data_frames(t20)},
      {"20 out, 20 in", 1, 0x0F, Op::write_read, t20, 20, 20, data_frames(t20)},
      {"0 out, 40 in", 4, 0x0F, Op::write_read, {}, 0, 40, data_frames(std::vector<std::uint16_t>(40, 0))},
      {"write of 0 frames", 0, 0x0F, Op::write, {}, 0, 0, {}},
      {"write of 40 frames, SSP", 4, 0x0F, Op::write, t40, 40, 0, data_frames(t40)},
      {"SPI read of 5 frames", 2, 0x0F, Op::read, {}, 0, 5, {}},
      {"SPI read of 40 8-bit frames", 0, 0x07, Op::read, {}, 0, 40, {}},
      {"Microwire sequential read: one control word", 6, 0x7F, Op::read, {0x00A5}, 0, 5, {{0xA5, true}}},
      {"Microwire read: a control word per frame", 5, 0x7F, Op::read, words20, 0, 20, controls20},
      {"Microwire write: control words and data frames", 7, 0x7F, Op::write, {0xA1, 0x1111, 0xA2, 0x2222}, 4, 0,
       {{0xA1, true}, {0x1111, false}, {0xA2, true}, {0x2222, false}}},
  };
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each case starts with empty lists and at the start of its pattern.
    sim::SpiSlave& dev = fit_file(kCs);
    spi_master_config(SPI_CTRL_SSI, kCs, c.mode, c.size, 1000000);
    std::memset(g_rx, 0xEE, sizeof g_rx);
    std::memset(g_tx, 0, sizeof g_tx);
    // A Microwire read takes its control words from the receive buffer, so for reads the case's
    // words go there. They overwrite the 0xEE filler only at the front.
    std::copy(c.tx.begin(), c.tx.end(), c.op == Op::read ? g_rx : g_tx);
    // 1 is neither success nor failure, so a case that ran no transfer could not pass.
    int result = 1;
    switch (c.op) {
      case Op::write_read: result = spi_master_write_read(SPI_CTRL_SSI, kCs, g_tx, g_rx, c.tx_count, c.rx_count); break;
      case Op::write: result = spi_master_write(SPI_CTRL_SSI, kCs, g_tx, c.tx_count); break;
      case Op::read: result = spi_master_read(SPI_CTRL_SSI, kCs, g_rx, c.rx_count); break;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dev.received(), c.device_received);
    // What the device drove back is what the buffer holds, frame for frame, and nothing beyond.
    const std::size_t wanted = c.op == Op::write ? 0 : c.rx_count;
    // This has to stop the test when the device sent too little, because the next check builds a
    // range that reaches that many frames into the list.
    ASSERT_GE(dev.sent().size(), wanted);
    EXPECT_EQ(std::vector<std::uint16_t>(g_rx, g_rx + wanted),
              std::vector<std::uint16_t>(dev.sent().begin(), dev.sent().begin() + static_cast<long>(wanted)));
    EXPECT_EQ(g_rx[wanted], 0xEEEE) << "nothing stored past the frames asked for";
    expect_left_disabled_and_deselected();
  }
}

struct SequenceCase {
  const char* name;
  std::uint8_t mode, size;
  // The buffers are filled inside the function, when the case runs. The cases share g_tx and g_rx,
  // so filling them while the table is built would leave just the last values.
  std::function<int()> run;
  // The exact SSI register writes in order. Control 0 combines the stored settings: for mode 2
  // with size 0x07, 0x0287 is 0x0200 for a receive-only transfer, 0x80 for the polarity and 7 for
  // the data size.
  std::vector<Access> writes;
  unsigned data_reads;
};

TEST_F(Spi, EachTransferProgramsTheControllerInOrderAndEndsDisabledWithNoChipSelect) {
  const auto at = [](std::uint32_t off, std::uint32_t v) { return wr(kSsi + off, v); };
  std::vector<Access> twenty_out = {at(Ssi::kEnable, 0),       at(Ssi::kCtrl0, 0x00CF), at(Ssi::kBaud, 14),
                                    at(Ssi::kTxThreshold, 15), at(Ssi::kRxThreshold, 0), at(Ssi::kIntMask, 3),
                                    at(Ssi::kEnable, 1)};
  for (std::uint32_t i = 0; i < 20; ++i) {
    twenty_out.push_back(at(Ssi::kData, 0xB000 + i));
    // The chip select goes on after the sixteenth frame, 0xB00F, so the transfer starts with a
    // filled FIFO. The last four frames are written while it runs.
    if (i == 15) twenty_out.push_back(at(Ssi::kSlaveEnable, 1u << kCs));
  }
  twenty_out.insert(twenty_out.end(), {at(Ssi::kSlaveEnable, 0), at(Ssi::kEnable, 0)});
  const SequenceCase cases[] = {
      {"write_read, 2 out and 5 in", 0, 0x0F,
       [] {
         g_tx[0] = 0xA001;
         g_tx[1] = 0xA002;
         return spi_master_write_read(SPI_CTRL_SSI, kCs, g_tx, g_rx, 2, 5);
       },
       {at(Ssi::kEnable, 0), at(Ssi::kCtrl0, 0x000F), at(Ssi::kBaud, 14), at(Ssi::kTxThreshold, 15),
        at(Ssi::kRxThreshold, 0), at(Ssi::kIntMask, 3), at(Ssi::kEnable, 1), at(Ssi::kData, 0xA001),
        at(Ssi::kData, 0xA002), at(Ssi::kData, 0), at(Ssi::kData, 0), at(Ssi::kData, 0),
        at(Ssi::kSlaveEnable, 1u << kCs), at(Ssi::kSlaveEnable, 0), at(Ssi::kEnable, 0)},
       5},
      {"write_read, 20 out and 0 in: 16 queued, then 4 more, each followed by a dropped read", 3, 0x0F,
       [] {
         for (std::uint16_t i = 0; i < 20; ++i) g_tx[i] = static_cast<std::uint16_t>(0xB000 + i);
         return spi_master_write_read(SPI_CTRL_SSI, kCs, g_tx, g_rx, 20, 0);
       },
       twenty_out, 4},
      {"write of 0 frames: threshold 0xFF, the chip select still enabled and disabled", 1, 0x0F,
       [] { return spi_master_write(SPI_CTRL_SSI, kCs, g_tx, 0); },
       {at(Ssi::kEnable, 0), at(Ssi::kCtrl0, 0x014F), at(Ssi::kBaud, 14), at(Ssi::kTxThreshold, 0xFF),
        at(Ssi::kRxThreshold, 7), at(Ssi::kIntMask, 3), at(Ssi::kEnable, 1), at(Ssi::kSlaveEnable, 1u << kCs),
        at(Ssi::kSlaveEnable, 0), at(Ssi::kEnable, 0)},
       0},
      {"SPI read of 3 frames: control 1 first, one frame of 0 starts it", 2, 0x07,
       [] { return spi_master_read(SPI_CTRL_SSI, kCs, g_rx, 3); },
       {at(Ssi::kCtrl1, 2), at(Ssi::kEnable, 0), at(Ssi::kCtrl0, 0x0287), at(Ssi::kBaud, 14),
        at(Ssi::kTxThreshold, 15), at(Ssi::kRxThreshold, 0), at(Ssi::kIntMask, 0x1C), at(Ssi::kEnable, 1),
        at(Ssi::kData, 0), at(Ssi::kSlaveEnable, 1u << kCs), at(Ssi::kSlaveEnable, 0), at(Ssi::kEnable, 0)},
       3},
      {"Microwire write, sequential with handshake", 8, 0x7F,
       [] {
         // Control word and data frame alternate in the buffer. The Microwire register value 7
         // expected below is sequential (1), direction out (2) and handshake (4) together.
         g_tx[0] = 0xA1;
         g_tx[1] = 0x1234;
         return spi_master_write(SPI_CTRL_SSI, kCs, g_tx, 2);
       },
       {at(Ssi::kEnable, 0), at(Ssi::kCtrl0, 0x712F), at(Ssi::kMicrowire, 7), at(Ssi::kBaud, 14),
        at(Ssi::kTxThreshold, 1), at(Ssi::kRxThreshold, 7), at(Ssi::kIntMask, 3), at(Ssi::kEnable, 1),
        at(Ssi::kData, 0xA1), at(Ssi::kData, 0x1234), at(Ssi::kSlaveEnable, 1u << kCs),
        at(Ssi::kSlaveEnable, 0), at(Ssi::kEnable, 0)},
       0},
      {"Microwire read, a control word per frame, with handshake", 7, 0x7F,
       [] {
         // Both words are sent, as mode 7 is not sequential. Control 1 holds the frame count less
         // one, so 2 frames give 1, and the Microwire register has just the handshake bit, 4.
         g_rx[0] = 0xC1;
         g_rx[1] = 0xC2;
         return spi_master_read(SPI_CTRL_SSI, kCs, g_rx, 2);
       },
       {at(Ssi::kCtrl1, 1), at(Ssi::kEnable, 0), at(Ssi::kCtrl0, 0x72EF), at(Ssi::kMicrowire, 4),
        at(Ssi::kBaud, 14), at(Ssi::kTxThreshold, 15), at(Ssi::kRxThreshold, 0), at(Ssi::kIntMask, 3),
        at(Ssi::kEnable, 1), at(Ssi::kData, 0xC1), at(Ssi::kData, 0xC2), at(Ssi::kSlaveEnable, 1u << kCs),
        at(Ssi::kSlaveEnable, 0), at(Ssi::kEnable, 0)},
       2},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    fit(kCs, std::make_unique<sim::EchoSlave>());
    spi_master_config(SPI_CTRL_SSI, kCs, c.mode, c.size, 1000000);
    // Recording starts after the configuration and from an empty record, so the lists below hold
    // the transfer alone.
    soc.bus.clear_accesses();
    soc.bus.record_accesses(true);
    EXPECT_EQ(c.run(), 0);
    soc.bus.record_accesses(false);
    const std::vector<Access> all = accesses_in(kSsi);
    EXPECT_EQ(test::writes_of(all), c.writes);
    // Writes to the data register queue frames and reads of the same address take them out, so the
    // direction has to be checked along with the address.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Access& a) { return !a.write && a.addr == kSsi + Ssi::kData; }),
              c.data_reads);
    // The end: the status taken, then cleared, before the chip select goes.
    ASSERT_GE(all.size(), 4u);
    const std::vector<Access> end(all.end() - 4, all.end());
    EXPECT_EQ(end, (std::vector<Access>{rd(kSsi + Ssi::kIntStatus, 0), rd(kSsi + Ssi::kIntClear, 0),
                                        at(Ssi::kSlaveEnable, 0), at(Ssi::kEnable, 0)}));
    // Mode 8 is the one Microwire write here and sets the direction to 1. The Microwire read after
    // it uses the same entry, so its 0 shows that a read writes the field back and does not just
    // leave it.
    EXPECT_EQ(spi_ctrl_info[kCs].mw_direction, c.mode == 8 ? 1 : 0);
    expect_left_disabled_and_deselected();
  }
}

TEST_F(Spi, ATransmitOverflowGivesMinusOne) {
  soc.ssi.set_tx_fifo_depth(8);  // a shallower FIFO than the driver's 16 frames
  sim::SpiSlave& dev = fit(kCs, std::make_unique<sim::EchoSlave>());
  spi_master_config(SPI_CTRL_SSI, kCs, 0, 0x0F, 1000000);
  // Ten frames fit the driver's first fill of 16, so it queues them without waiting and the
  // model's FIFO of 8 overflows.
  for (std::uint16_t i = 0; i < 10; ++i) g_tx[i] = static_cast<std::uint16_t>(0x100 + i);
  EXPECT_EQ(spi_master_write(SPI_CTRL_SSI, kCs, g_tx, 10), -1);
  // Checked before the second transfer, which would add frames to the same device's list.
  EXPECT_EQ(dev.received(), data_frames(frames_from(0x100, 8))) << "the two frames past the FIFO are lost";
  expect_left_disabled_and_deselected();
  EXPECT_EQ(spi_master_write_read(SPI_CTRL_SSI, kCs, g_tx, g_rx, 10, 10), -1);
  expect_left_disabled_and_deselected();
}

TEST_F(Spi, AStalledTransferEndsWithMinusOneOnTimeAndLeavesTheControllerDisabled) {
  // Divider 0 (baud 0xFFFFFFFF) stops the serial clock: no frame ever moves. Where the transfer would have
  // returned 0 with frames missing (the full-duplex drain, the Microwire read) it fails as well.
  fit(kCs, std::make_unique<sim::EchoSlave>());
  // Three entries for the table below: a stalled SPI one, a stalled Microwire sequential one on
  // chip select 4, and chip select 5 with a working divider. The last can fail only because of the
  // state the controller is left in.
  spi_master_config(SPI_CTRL_SSI, kCs, 0, 0x0F, SPI_BAUD_NO_DIVIDER);
  spi_master_config(SPI_CTRL_SSI, 4, 6, 0x7F, SPI_BAUD_NO_DIVIDER);
  spi_master_config(SPI_CTRL_SSI, 5, 0, 0x0F, 1000000);
  // If the divider were not 0 the frames would move and the stalls below would test nothing.
  ASSERT_EQ(spi_ctrl_info[kCs].clk_divider, 0);
  struct Stall {
    const char* name;
    std::function<int()> run;
    std::function<void()> before;
  };
  const Stall stalls[] = {
      {"write_read", [] { return spi_master_write_read(SPI_CTRL_SSI, kCs, g_tx, g_rx, 2, 5); }, [] {}},
      {"SPI read", [] { return spi_master_read(SPI_CTRL_SSI, kCs, g_rx, 3); }, [] {}},
      {"Microwire sequential read", [] { return spi_master_read(SPI_CTRL_SSI, 4, g_rx, 3); }, [] {}},
      {"a controller left busy from before", [] { return spi_master_write(SPI_CTRL_SSI, 5, g_tx, 1); },
       [] {
         // Starts a transfer by hand that cannot finish: divider 0, a frame size, enable, one
         // frame queued, then a chip select. The settings come before the enable, and the frame
         // after it, as in the driver's own sequence.
         for (const auto& [off, v] : {std::pair{Ssi::kBaud, 0u}, {Ssi::kCtrl0, 0xFu}, {Ssi::kEnable, 1u},
                                      {Ssi::kData, 1u}, {Ssi::kSlaveEnable, 1u}}) {
           writel(kSsi + off, v);
         }
       }},
  };
  for (const Stall& s : stalls) {
    SCOPED_TRACE(s.name);
    s.before();
    // The bounds are measured on the model's virtual clock, so they do not depend on the speed of
    // the host.
    const std::uint64_t start = soc.clock.now_ns();
    EXPECT_EQ(s.run(), -1);
    const std::uint64_t took = soc.clock.now_ns() - start;
    EXPECT_GE(took, std::uint64_t{SPI_WAIT_FLOOR_US} * 1000);
    // The product is formed before the division, so the limit is 2.5 times the bound: two full
    // waits and half a bound for the register accesses around them.
    EXPECT_LE(took, std::uint64_t{SPI_WAIT_FLOOR_US} * 1000 * 5 / 2) << "at most two waits, each near the bound";
    expect_left_disabled_and_deselected();
  }
  // Counted over all the stalls together: the -1 results came from waits that ran out, not from
  // frames that moved and were then refused.
  EXPECT_EQ(soc.ssi.frames(), 0u);
}

TEST_F(Spi, EntryPointsWithoutWorkChangeNothing) {
  // Recording starts once the fixture is built, so an access found here can come only from the
  // three calls.
  soc.bus.record_accesses(true);
  spi_init();
  spi_slave_handler();
  spi_config_ena_pin_polarity();
  EXPECT_TRUE(soc.bus.accesses().empty());
}

}  // namespace
}  // namespace kf
