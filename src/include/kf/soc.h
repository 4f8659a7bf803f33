// The system-on-chip as the firmware sees it: the base address of every device block, the single system
// words, and the registers and bits that more than one module writes. A register that only one module
// uses keeps its offset and bits at the top of that module.
#pragma once
#include <cstdint>

namespace kf {

// Device blocks.
inline constexpr std::uint32_t FIO_FIFO = 0x60000000;       // flash FIFO: the flash side of DMA channel 0
inline constexpr std::uint32_t FIO_BASE = 0x60001000;       // flash I/O controller, shared by NAND and SD/MMC
inline constexpr std::uint32_t SD_HOST0_BASE = 0x60002000;  // SD host controller 0
inline constexpr std::uint32_t VIC1_BASE = 0x60003000;      // interrupt controller, lines 0-31
inline constexpr std::uint32_t SD_HOST1_BASE = 0x6000C000;  // SD host controller 1
inline constexpr std::uint32_t VIC2_BASE = 0x60010000;      // interrupt controller, lines 32-63
inline constexpr std::uint32_t DMA_BASE = 0x60012000;       // DMA controller; the flash uses channel 0
inline constexpr std::uint32_t SSI_BASE = 0x70002000;       // SSI (SPI) controller
inline constexpr std::uint32_t UART_BASE = 0x70005000;      // console UART
inline constexpr std::uint32_t GPIO0_BASE = 0x70009000;     // GPIO lines 0-31
inline constexpr std::uint32_t GPIO1_BASE = 0x7000A000;     // GPIO lines 32-63
inline constexpr std::uint32_t TIMER_BASE = 0x7000B000;     // timers 1 to 3
inline constexpr std::uint32_t WDT_BASE = 0x7000C000;       // watchdog
inline constexpr std::uint32_t GPIO_CTRL_BASE = 0x7000D000; // GPIO control block
inline constexpr std::uint32_t GPIO2_BASE = 0x7000E000;     // GPIO lines 64-95
inline constexpr std::uint32_t GPIO3_BASE = 0x7001E000;     // GPIO lines 96-127
inline constexpr std::uint32_t RCT_BASE = 0x70170000;       // clock and reset block

// Single system words.
inline constexpr std::uint32_t BANK_ENABLE_REG = 0x6000B04C;  // bit 2 enables the chip enables of NAND banks 2 to 4
inline constexpr std::uint32_t REG_6000A050 = 0x6000A050;     // bits 3 and 1 cleared to enable flash-I/O DMA
inline constexpr std::uint32_t REG_6000B054 = 0x6000B054;     // bits 9 and 8 cleared to enable flash-I/O DMA
inline constexpr std::uint32_t REG_60013700 = 0x60013700;     // written once by the PLL start-up

// GPIO bank registers, at each bank's base: the GPIO driver and the NAND bank probe write them.
inline constexpr std::uint32_t GPIO_DATA_OFFSET = 0x00;
inline constexpr std::uint32_t GPIO_DIR_OFFSET = 0x04;
inline constexpr std::uint32_t GPIO_AFSEL_OFFSET = 0x18;
inline constexpr std::uint32_t GPIO_MASK_OFFSET = 0x28;
inline constexpr std::uint32_t GPIO_ENABLE_OFFSET = 0x2C;

// The clock and reset block's free-running counter, at the 24 MHz reference whatever the PLLs do: the
// clock layer's microsecond delay and the SPI master's time bounds read it.
inline constexpr std::uint32_t RCT_COUNTER_OFFSET = 0x254;
inline constexpr std::uint32_t RCT_COUNTER_REG = RCT_BASE + RCT_COUNTER_OFFSET;
inline constexpr std::uint32_t RCT_COUNTS_PER_US = 24;

// Flash I/O control: board support leaves random-access mode, every NAND operation writes the register
// whole with its transfer mode, and the SD/MMC driver sets or clears bit 0 by device type (cleared for
// types 3 and 4, set for type 11).
inline constexpr std::uint32_t FIO_CTR = FIO_BASE + 0x000;
inline constexpr std::uint32_t FIO_CTR_SD_FIO = 1u << 0;
inline constexpr std::uint32_t FIO_CTR_RANDOM = 1u << 1;

// Flash I/O DMA control: the NAND operations write their start words (byte count OR the value) and wait
// for bit 31; the SD/MMC driver sets bits 29..28 for its transfers and NAND identification clears them.
inline constexpr std::uint32_t FIO_DMACTR = FIO_BASE + 0x080;
inline constexpr std::uint32_t FIO_DMACTR_IDLE = 0x00800000;
inline constexpr std::uint32_t FIO_DMACTR_SD_BITS = 0x30000000;
inline constexpr std::uint32_t FIO_DMACTR_BUSY = 1u << 31;
inline constexpr std::uint32_t FIO_DMA_PROG_MAIN = 0xC6800000;
inline constexpr std::uint32_t FIO_DMA_READ_MAIN = 0x86800000;
inline constexpr std::uint32_t FIO_DMA_PROG_SPARE = 0xC1800000;
inline constexpr std::uint32_t FIO_DMA_READ_SPARE = 0x81800000;

}  // namespace kf
