// The UART model: divisor latch under line control bit 7, the receive queue and its line status bit.
#include <gtest/gtest.h>

#include "kf/sim/uart.h"

namespace kf::sim {
namespace {

TEST(UartModel, LineControlBit7SwitchesTheFirstTwoRegistersToTheDivisorLatch) {
  Uart u;
  u.write(Uart::kLcr, 1, 0x83);
  u.write(Uart::kData, 1, 0x1A);
  u.write(Uart::kIer, 1, 0x01);
  EXPECT_EQ(u.read(Uart::kData, 1), 0x1Au);
  EXPECT_EQ(u.read(Uart::kIer, 1), 0x01u);
  EXPECT_EQ(u.transcript(), "") << "latch writes are not transmitted";
  u.write(Uart::kLcr, 1, 0x03);
  u.write(Uart::kData, 1, 'A');
  u.write(Uart::kIer, 1, 0x00);
  EXPECT_EQ(u.transcript(), "A");
  // The first latch register holds the low byte and the second the high byte, so 0x1A and 0x01
  // give 0x011A. The 'A' and the 0 written with bit 7 clear have not changed it.
  EXPECT_EQ(u.divisor(), 0x011Au);
  EXPECT_EQ(u.read(Uart::kIer, 1), 0x00u) << "interrupt enable is its own register";
  u.write(Uart::kLcr, 1, 0x80);
  EXPECT_EQ(u.read(Uart::kIer, 1), 0x01u);
  u.write(Uart::kIer, 1, 0);
  // With the high byte already 0 the divisor is 13, and 24000000 / (16 * 13) gives 115384 after
  // integer division.
  u.write(Uart::kData, 1, 13);
  EXPECT_EQ(u.baud(), 24000000u / (16 * 13));
  u.set_clock_hz(48000000);
  EXPECT_EQ(u.baud(), 48000000u / (16 * 13));
}

TEST(UartModel, ReceiveQueueDrivesDataReadyAndWordReadsSeeRawValues) {
  Uart u;
  EXPECT_EQ(u.read(Uart::kLsr, 4) & Uart::kLsrDataReady, 0u);
  EXPECT_EQ(u.read(Uart::kLsr, 4) & Uart::kLsrTemt, Uart::kLsrTemt);
  // The hex escape ends before 'z', which is no hex digit, so this queues two bytes. 0xC8 has its
  // top bit set and must come back without sign extension.
  u.queue_input("\xC8z");
  u.queue_word(0x80000041);
  EXPECT_EQ(u.read(Uart::kLsr, 1) & Uart::kLsrDataReady, Uart::kLsrDataReady);
  EXPECT_EQ(u.read(Uart::kData, 4), 0xC8u);
  EXPECT_EQ(u.read(Uart::kData, 1), static_cast<std::uint32_t>('z'));
  EXPECT_EQ(u.input_waiting(), 1u);
  EXPECT_EQ(u.read(Uart::kData, 4), 0x80000041u);
  EXPECT_EQ(u.read(Uart::kLsr, 4) & Uart::kLsrDataReady, 0u);
  EXPECT_EQ(u.read(Uart::kData, 4), 0u) << "an empty queue reads 0";
  // The hook's return value replaces the status that the read gives.
  u.set_status_hook([](std::uint32_t lsr) { return lsr | 0x80; });
  EXPECT_EQ(u.read(Uart::kLsr, 4), Uart::kLsrThre | Uart::kLsrTemt | 0x80u);
}

}  // namespace
}  // namespace kf::sim
