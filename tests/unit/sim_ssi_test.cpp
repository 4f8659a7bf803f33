// The SSI controller model: frames in virtual time at the serial clock, the transfer modes at frame level,
// FIFO status and sticky interrupt bits, register rules, chip-select lines, and the board's SPI devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kf/sim/soc.h"

namespace kf::sim {
namespace {

using Rx = SpiSlave::Received;

// The size fields hold the number of bits minus one: 0xF gives 16-bit frames, and the 7 below
// gives 8-bit control words.
constexpr std::uint32_t kData16 = 0xF;           // CTRLR0: 16-bit data frames
constexpr std::uint32_t kControl8 = 7u << 12;    // CTRLR0: 8-bit Microwire control words
constexpr std::uint32_t kMicrowire = 2u << 4;
constexpr std::uint32_t kTransmit = 1u << 8, kReceive = 2u << 8;
constexpr std::uint64_t kBitNs = 1000;  // 16 MHz over divider 16: 1 MHz

// A 16-bit frame takes two bytes, the first one in its upper half, so the device's first answer is
// 0x1234.
const std::vector<std::uint8_t> kFileBytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F, 0x1E};

// A Soc with its SSI clock at 16 MHz and helpers for register access. A test fits a device, calls
// set_up, and then writes the slave enable register to start the transfer. Time moves only when
// the test advances the clock.
class SsiModel : public ::testing::Test {
 protected:
  SsiModel() {
    ssi.set_base_hz(16000000);
    // Puts the chip-select lines into their hardware function, leaving the other bits of each bank
    // as they are. Without this a fitted device would see no frames and reads would return all
    // ones.
    for (unsigned n : Ssi::kChipSelectLines) soc.gpio[n / 32].set_reg(GpioBank::kAfsel, soc.gpio[n / 32].reg(GpioBank::kAfsel) | 1u << (n % 32));
  }

  void wr(std::uint32_t off, std::uint32_t v) { ssi.write(off, 4, v); }
  std::uint32_t rd(std::uint32_t off) { return ssi.read(off, 4); }

  // Programs the controller while disabled, enables it and queues the frames; SER starts nothing yet.
  void set_up(std::uint32_t ctrl0, std::uint32_t ctrl1, std::uint32_t mwcr, const std::vector<std::uint16_t>& tx,
              std::uint32_t divider = 16) {
    // The control registers drop writes while the controller is enabled, so it is switched off
    // first. The frames are queued after enabling, because the data register drops writes while it
    // is disabled.
    wr(Ssi::kEnable, 0);
    wr(Ssi::kCtrl0, ctrl0);
    wr(Ssi::kCtrl1, ctrl1);
    wr(Ssi::kMicrowire, mwcr);
    wr(Ssi::kBaud, divider);
    wr(Ssi::kEnable, 1);
    for (std::uint16_t f : tx) wr(Ssi::kData, f);
  }
  // Checks the level before each read, so emptying the FIFO does not set the underflow bit.
  std::vector<std::uint16_t> drain() {
    std::vector<std::uint16_t> got;
    while (rd(Ssi::kRxLevel)) got.push_back(static_cast<std::uint16_t>(rd(Ssi::kData)));
    return got;
  }
  // The reference is taken before the pointer moves into `ssi`, which owns the device from then
  // on.
  SpiSlave& fit(unsigned cs, std::unique_ptr<SpiSlave> s) {
    SpiSlave& ref = *s;
    ssi.attach(cs, std::move(s));
    return ref;
  }

  // The order of the members matters: `soc` is built on `memory`, and `ssi` refers into `soc`.
  HostMemory memory;
  Soc soc{memory};
  Ssi& ssi = soc.ssi;
};

TEST_F(SsiModel, FramesShiftAtTheSsiClockOverTheDivider) {
  SpiSlave& echo = fit(0, std::make_unique<EchoSlave>());
  set_up(kData16, 0, 0, {0x1111, 0x2222, 0x3333});
  EXPECT_FALSE(ssi.busy()) << "nothing selected yet";
  EXPECT_EQ(rd(Ssi::kTxLevel), 3u);
  wr(Ssi::kSlaveEnable, 1);
  EXPECT_EQ(rd(Ssi::kTxLevel), 2u) << "the first frame is on the wire";
  EXPECT_TRUE(rd(Ssi::kStatus) & Ssi::kStatusBusy);
  // One 16-bit frame takes 16000 ns. At 15999 ns nothing may have arrived, and one nanosecond
  // later the frame is there.
  soc.clock.advance(16 * kBitNs - 1);
  ssi.sync();
  EXPECT_EQ(ssi.rx_level(), 0u);
  soc.clock.advance(1);
  ssi.sync();
  EXPECT_EQ(ssi.rx_level(), 1u);
  // The second frame went onto the wire as the first one ended, which leaves the third in the
  // FIFO.
  EXPECT_EQ(ssi.tx_level(), 1u);
  soc.clock.advance(32 * kBitNs);
  EXPECT_EQ(rd(Ssi::kStatus), Ssi::kStatusTxNotFull | Ssi::kStatusRxNotEmpty) << "done: not busy";
  EXPECT_EQ(drain(), (std::vector<std::uint16_t>{0, 0x1111, 0x2222})) << "echo answers one frame late";
  EXPECT_EQ(echo.received(), (std::vector<Rx>{{0x1111, false}, {0x2222, false}, {0x3333, false}}));
  EXPECT_EQ(ssi.frames(), 3u);

  // The clock tree's SSI clock: APB 138 MHz over divider 3 (register 5 here), then over BAUDR.
  soc.rct.write(ClockTree::kSsiDivider, 4, 5);
  // 138 MHz divided by 5 is 27.6 MHz. A register value of 0 stops the clock.
  EXPECT_EQ(ssi.base_hz(), 27600000u);
  soc.rct.write(ClockTree::kSsiDivider, 4, 0);
  EXPECT_EQ(ssi.base_hz(), 0u);
}

TEST_F(SsiModel, DividerZeroOrAStoppedSsiClockShiftsNothingAndTheTransferStaysBusy) {
  for (bool stop_base : {false, true}) {
    SCOPED_TRACE(stop_base ? "SSI clock stopped" : "divider 0");
    ssi.set_base_hz(stop_base ? 0 : 16000000);
    // Exactly one of the two clock settings is zero in each pass. The frame stuck in the first
    // pass is dropped here, because set_up disables the controller.
    set_up(kData16, 0, 0, {0x1234}, stop_base ? 16 : 0);
    wr(Ssi::kSlaveEnable, 1);
    soc.clock.advance(1000000000);
    EXPECT_EQ(rd(Ssi::kTxLevel), 1u);
    EXPECT_EQ(rd(Ssi::kStatus) & Ssi::kStatusBusy, Ssi::kStatusBusy);
    EXPECT_EQ(ssi.frames(), 0u);
    if (stop_base) {
      ssi.set_base_hz(16000000);  // the clock comes back: the frame goes out
      soc.clock.advance(16 * kBitNs);
      EXPECT_EQ(rd(Ssi::kRxLevel), 1u);
    }
    wr(Ssi::kSlaveEnable, 0);
  }
}

// The register setup and queued frames of one transfer, then what the device saw, what it drove,
// and what reached the receive FIFO. The last two differ in transmit-only mode, where the answers
// are discarded.
struct ModeCase {
  const char* name;
  std::uint32_t ctrl0, ctrl1, mwcr;
  std::vector<std::uint16_t> tx;
  std::vector<Rx> device_received;
  std::vector<std::uint16_t> device_sent;
  std::vector<std::uint16_t> rx;
  std::uint64_t wire_bits;  // serial clocks the whole transfer takes
};

TEST_F(SsiModel, TransferModesAtFrameLevel) {
  // In Microwire mode a control word takes 8 clocks and a data frame 16. The sequential read sends
  // one control word and then CTRLR1 + 1 = 3 frames, so 24 + 16 + 16 = 56 clocks. The plain
  // Microwire read ignores its CTRLR1 of 5: two control words give two frames.
  const ModeCase cases[] = {
      {"transmit and receive", kData16, 0, 0, {1, 2, 3},
       {{1, false}, {2, false}, {3, false}}, {0x1234, 0x5678, 0x9ABC}, {0x1234, 0x5678, 0x9ABC}, 48},
      {"transmit only: the device still drives its line", kData16 | kTransmit, 0, 0, {1, 2, 3},
       {{1, false}, {2, false}, {3, false}}, {0x1234, 0x5678, 0x9ABC}, {}, 48},
      {"receive only: CTRLR1 + 1 frames, the starting write is not sent", kData16 | kReceive, 3, 0, {0x5555},
       {}, {0x1234, 0x5678, 0x9ABC, 0xDEF0}, {0x1234, 0x5678, 0x9ABC, 0xDEF0}, 64},
      {"8-bit frames take one byte", 7 | kReceive, 1, 0, {0}, {}, {0x12, 0x34}, {0x12, 0x34}, 16},
      {"Microwire read: a data frame per control word", kData16 | kControl8 | kMicrowire, 5, 0, {0xA1, 0xA2},
       {{0xA1, true}, {0xA2, true}}, {0x1234, 0x5678}, {0x1234, 0x5678}, 2 * 24},
      {"Microwire sequential read: one control word, CTRLR1 + 1 frames", kData16 | kControl8 | kMicrowire, 2,
       Ssi::kMwSequential, {0xA1}, {{0xA1, true}}, {0x1234, 0x5678, 0x9ABC}, {0x1234, 0x5678, 0x9ABC},
       24 + 16 + 16},
      {"Microwire write: control word and data frame pairs", kData16 | kControl8 | kMicrowire | kTransmit, 0,
       Ssi::kMwTransmit, {0xA1, 0x1111, 0xA2, 0x2222},
       {{0xA1, true}, {0x1111, false}, {0xA2, true}, {0x2222, false}}, {}, {}, 2 * 24},
      {"Microwire sequential write: one control word, then data frames",
       kData16 | kControl8 | kMicrowire | kTransmit, 0, Ssi::kMwTransmit | Ssi::kMwSequential, {0xA1, 1, 2, 3},
       {{0xA1, true}, {1, false}, {2, false}, {3, false}}, {}, {}, 24 + 16 + 16},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each row, so the answers start again at the first byte of the file.
    SpiSlave& dev = fit(2, std::make_unique<FileSlave>("bytes", kFileBytes));
    set_up(c.ctrl0, c.ctrl1, c.mwcr, c.tx);
    wr(Ssi::kSlaveEnable, 1u << 2);
    soc.clock.advance(c.wire_bits * kBitNs - 1);
    EXPECT_TRUE(rd(Ssi::kStatus) & Ssi::kStatusBusy) << "1 ns before the end";
    soc.clock.advance(1);
    EXPECT_FALSE(rd(Ssi::kStatus) & Ssi::kStatusBusy);
    EXPECT_EQ(rd(Ssi::kTxLevel), 0u);
    EXPECT_EQ(drain(), c.rx);
    EXPECT_EQ(dev.received(), c.device_received);
    EXPECT_EQ(dev.sent(), c.device_sent);
    EXPECT_TRUE(ssi.protocol_errors().empty());
    // Deselects the device, so that the frames the next row queues wait for its own slave enable
    // write.
    wr(Ssi::kSlaveEnable, 0);
  }
}

TEST_F(SsiModel, OverflowAndUnderflowStayUntilTheClearRegisterIsRead) {
  fit(0, std::make_unique<EchoSlave>());
  set_up(kData16, 0, 0, {});
  wr(Ssi::kRxThreshold, 3);
  wr(Ssi::kIntMask, 0);
  // Nothing is selected, so no frame leaves. The FIFO holds 16, and the 17th write is lost and
  // sets the overflow bit.
  for (int i = 0; i < 17; ++i) wr(Ssi::kData, static_cast<std::uint32_t>(i));
  EXPECT_EQ(rd(Ssi::kTxLevel), 16u);
  EXPECT_EQ(rd(Ssi::kStatus) & Ssi::kStatusTxNotFull, 0u);
  EXPECT_EQ(ssi.raw_status(), Ssi::kIntTxOverflow);
  EXPECT_EQ(rd(Ssi::kIntStatus), 0u) << "masked";
  // Reading the empty FIFO sets the underflow bit, which the combined check further down expects.
  rd(Ssi::kData);  // nothing received yet
  wr(Ssi::kSlaveEnable, 1);
  // Sixteen frames fill the receive FIFO exactly, without an overflow yet.
  soc.clock.advance(16 * 16 * kBitNs);
  wr(Ssi::kData, 99);  // the 17th frame received finds the receive FIFO full
  soc.clock.advance(16 * kBitNs);
  EXPECT_EQ(rd(Ssi::kRxLevel), 16u);
  const std::uint32_t all = Ssi::kIntTxOverflow | Ssi::kIntRxUnderflow | Ssi::kIntRxOverflow | Ssi::kIntRxFull;
  EXPECT_EQ(ssi.raw_status(), all);
  wr(Ssi::kIntMask, Ssi::kIntTxOverflow | Ssi::kIntRxFull);
  EXPECT_EQ(rd(Ssi::kIntStatus), Ssi::kIntTxOverflow | Ssi::kIntRxFull);
  EXPECT_EQ(rd(Ssi::kIntStatus), Ssi::kIntTxOverflow | Ssi::kIntRxFull) << "reading the status clears nothing";
  rd(Ssi::kIntClear);
  // The three error bits are cleared by that read. Receive-full comes back from the level itself,
  // as 16 frames are still above the threshold of 3.
  EXPECT_EQ(ssi.raw_status(), Ssi::kIntRxFull) << "the threshold bit follows the level";
  for (int i = 0; i < 13; ++i) rd(Ssi::kData);
  EXPECT_EQ(ssi.raw_status(), 0u) << "3 frames left: not above the threshold";
  // The echo runs one frame late, so the FIFO held 0, 0, 1, up to 14. Thirteen reads leave the
  // last three.
  EXPECT_EQ(drain(), (std::vector<std::uint16_t>{12, 13, 14})) << "the 17th frame (echoing 15) was dropped";
}

TEST_F(SsiModel, ControlRegistersTakeWritesOnlyWhileDisabled) {
  set_up(kData16, 4, 0, {}, 16);
  for (std::uint32_t off : {Ssi::kCtrl0, Ssi::kCtrl1, Ssi::kMicrowire, Ssi::kBaud}) wr(off, 0x7);
  EXPECT_EQ(ssi.reg(Ssi::kCtrl0), kData16);
  EXPECT_EQ(ssi.reg(Ssi::kCtrl1), 4u);
  EXPECT_EQ(ssi.reg(Ssi::kBaud), 16u);
  // One error for each of the four dropped writes.
  ASSERT_EQ(ssi.protocol_errors().size(), 4u);
  EXPECT_EQ(ssi.protocol_errors()[0].what, "CTRLR0: written while the controller is enabled (write dropped)");
  wr(Ssi::kTxThreshold, 5);  // thresholds and mask take writes at any time
  EXPECT_EQ(rd(Ssi::kTxThreshold), 5u);
  wr(Ssi::kEnable, 0);
  wr(Ssi::kCtrl0, 0x7);
  EXPECT_EQ(rd(Ssi::kCtrl0), 0x7u);
  wr(Ssi::kData, 1);
  rd(Ssi::kData);
  wr(Ssi::kStatus, 0);
  // The width is reported even though the controller is also disabled, and the access adds a
  // single error.
  ssi.write(Ssi::kData, 2, 0);
  ASSERT_EQ(ssi.protocol_errors().size(), 8u);
  EXPECT_EQ(ssi.protocol_errors()[4].what, "DR: written while the controller is disabled (frame dropped)");
  EXPECT_EQ(ssi.protocol_errors()[5].what, "DR: read while the controller is disabled");
  EXPECT_EQ(ssi.protocol_errors()[6].what, "SR: read-only register written");
  EXPECT_EQ(ssi.protocol_errors()[7].what, "DR: a 16-bit write");
}

TEST_F(SsiModel, DisablingDropsQueuedFramesAndTheFrameOnTheWire) {
  SpiSlave& echo = fit(0, std::make_unique<EchoSlave>());
  set_up(kData16, 0, 0, {1, 2, 3});
  wr(Ssi::kSlaveEnable, 1);
  // Frame 1 ends at 16 us, so at 20 us four bits of frame 2 are out. That partial frame must never
  // reach the device.
  soc.clock.advance(20 * kBitNs);  // frame 1 done, frame 2 on the wire
  wr(Ssi::kEnable, 0);
  soc.clock.advance(100 * kBitNs);
  ssi.sync();
  EXPECT_EQ(echo.received(), (std::vector<Rx>{{1, false}}));
  // The reply to frame 1 had already been received; disabling empties that FIFO as well.
  EXPECT_EQ(ssi.tx_level() + ssi.rx_level(), 0u);
  EXPECT_FALSE(ssi.busy());
}

TEST_F(SsiModel, ADeviceSeesFramesOnlyWhileItsChipSelectLineIsInItsHardwareFunction) {
  for (unsigned cs = 0; cs < Ssi::kChipSelects; ++cs) {
    const unsigned line = Ssi::kChipSelectLines[cs];
    SCOPED_TRACE(testing::Message() << "chip select " << cs << ", GPIO " << line);
    GpioBank& bank = soc.gpio[line / 32];
    SpiSlave& dev = fit(cs, std::make_unique<ConstantSlave>(0x0F0F));
    // Every line of the bank except this one is in its hardware function, so a mix-up of lines
    // would let the device see the frame.
    bank.set_reg(GpioBank::kAfsel, 0xFFFFFFFF & ~(1u << (line % 32)));
    set_up(kData16, 0, 0, {0xAAAA});
    wr(Ssi::kSlaveEnable, 1u << cs);
    soc.clock.advance(16 * kBitNs);
    ssi.sync();
    EXPECT_TRUE(dev.received().empty());
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{0xFFFF}) << "an undriven line reads all ones";
    // Now the reverse: this line alone is switched over. The chip select is still enabled, so the
    // next data write starts a frame at once.
    bank.set_reg(GpioBank::kAfsel, 1u << (line % 32));
    wr(Ssi::kData, 0xBBBB);
    soc.clock.advance(16 * kBitNs);
    ssi.sync();
    EXPECT_EQ(dev.received(), (std::vector<Rx>{{0xBBBB, false}}));
    EXPECT_EQ(drain(), std::vector<std::uint16_t>{0x0F0F});
    wr(Ssi::kSlaveEnable, 0);
  }
}

TEST(SpiDevices, ScenarioTextAndFiles) {
  // `cs` and `device` count only when `ok` is true. Refused text must leave the scenario without
  // devices.
  struct Case {
    const char* text;
    bool ok;
    unsigned cs;
    SpiDevice device;
  };
  // Chip selects run from 0 to 7, so 8 is refused. The number may be hexadecimal, and an empty
  // device name is an error.
  const Case cases[] = {
      {"3=echo", true, 3, {SpiDevice::Kind::echo, ""}},
      {"0=zero", true, 0, {SpiDevice::Kind::zero, ""}},
      {"7=data/answers.bin", true, 7, {SpiDevice::Kind::file, "data/answers.bin"}},
      {"0x2=echo", true, 2, {SpiDevice::Kind::echo, ""}},
      {"8=echo", false, 0, {}},
      {"x=echo", false, 0, {}},
      {"3=", false, 0, {}},
      {"echo", false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Scenario sc;
    EXPECT_EQ(sc.add_spi_device(c.text), c.ok);
    if (c.ok) {
      ASSERT_EQ(sc.spi_devices.count(c.cs), 1u);
      EXPECT_EQ(sc.spi_devices.at(c.cs), c.device);
    } else {
      EXPECT_TRUE(sc.spi_devices.empty());
    }
  }

  const std::string path = testing::TempDir() + "kf_spi_device.bin";
  {
    // The inner scope closes the stream, so the three bytes are in the file before the Soc reads
    // it.
    std::ofstream out(path, std::ios::binary);
    out.write("\x12\x34\x56", 3);
  }
  Scenario sc;
  ASSERT_TRUE(sc.add_spi_device("1=" + path));
  ASSERT_TRUE(sc.add_spi_device("4=zero"));
  HostMemory memory;
  Soc soc(memory, sc);
  SpiSlave* file = soc.ssi.slave(1);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->describe(), "file " + path);
  EXPECT_EQ(file->answer(16), 0x1234);
  // One byte, 0x56, is left for a 16-bit frame, and the missing lower half is filled with ones.
  EXPECT_EQ(file->answer(16), 0x56FF) << "past the end: all ones";
  EXPECT_EQ(file->answer(4), 0xF);
  EXPECT_EQ(soc.ssi.slave(4)->describe(), "zero");
  EXPECT_EQ(soc.ssi.slave(0), nullptr);
  std::remove(path.c_str());

  Scenario missing;
  // Adding the device succeeds although the file has just been removed; the path is not checked
  // until the Soc is built.
  ASSERT_TRUE(missing.add_spi_device("2=" + path));
  try {
    Soc none(memory, missing);
    ADD_FAILURE() << "a missing file must be refused";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "spi-device 2: cannot read " + path);
  }
}

}  // namespace
}  // namespace kf::sim
