// SPI master on the SSI controller: spi_master_config keeps the settings of each of eight chip selects in
// spi_ctrl_info; each transfer programs the controller from them, moves 16-bit frames by polling the
// FIFOs and leaves the controller disabled with no chip select. Nothing in the main run transfers.
#pragma once
#include <cstdint>

namespace kf {

// Controller numbers: the SSI controller, and one with a clock of its own (the second SSI clock) that
// has no register block on this chip, so nothing is stored for it and no transfer serves it.
inline constexpr std::uint8_t SPI_CTRL_SSI = 0;
inline constexpr std::uint8_t SPI_CTRL_SSI2 = 0x80;

inline constexpr unsigned SPI_NUM_CS = 8;
inline constexpr unsigned SPI_NUM_MODES = 9;

// Frame formats (SSI control 0 bits 5..4).
inline constexpr std::uint8_t SPI_FRF_SPI = 0;
inline constexpr std::uint8_t SPI_FRF_SSP = 1;
inline constexpr std::uint8_t SPI_FRF_MICROWIRE = 2;

// The baud that asks for no divider (divider 0).
inline constexpr std::uint32_t SPI_BAUD_NO_DIVIDER = 0xFFFFFFFF;
// The largest divider the controller takes (even, 16 bits): the slowest serial clock.
inline constexpr std::uint16_t SPI_DIVIDER_MAX = 0xFFFE;

struct spi_ctrl_entry {
  std::uint8_t mode;          // 0 to 8, as passed to spi_master_config
  std::uint8_t cpol;          // clock polarity, SSI control 0 bit 7
  std::uint8_t cpha;          // clock phase, SSI control 0 bit 6
  std::uint8_t frame_format;  // spi_frm_format[mode]
  std::uint8_t dfs;           // data frame size field, SSI control 0 bits 3..0
  std::uint8_t cfs;           // control frame size field, SSI control 0 bits 15..12
  std::uint16_t clk_divider;  // SSI baud divider
  std::uint32_t baud;         // requested bit rate in Hz
  std::uint8_t mw_handshake;  // Microwire handshake, SSI Microwire control bit 2
  std::uint8_t mw_direction;  // Microwire direction last used: 1 write, 0 read
  std::uint8_t mw_sequential; // Microwire sequential transfer, SSI Microwire control bit 0
};

// One entry per chip select of controller 0; zero at start-up.
extern spi_ctrl_entry spi_ctrl_info[SPI_NUM_CS];
extern const std::uint8_t spi_frm_format[SPI_NUM_MODES];
// The GPIO line of each chip select's output, in its hardware function.
extern const std::uint8_t spi_gpio_map[SPI_NUM_CS];

// Polls of a wait for the controller to go idle, and consecutive polls that find the receive FIFO empty.
inline constexpr std::uint32_t SPI_BUSY_POLL_LIMIT = 268435456;
inline constexpr std::uint32_t SPI_IDLE_POLL_LIMIT = 4294967295u;

// Every wait of a transfer also ends after a time (see spi.cpp): this floor, plus the time of
// SPI_WAIT_FRAMES of the longest frame (SPI_WAIT_FRAME_BITS bits) at the entry's serial clock, at most
// SPI_WAIT_MAX_US. With the serial clock stopped (divider 0) the floor alone.
inline constexpr std::uint32_t SPI_WAIT_FLOOR_US = 20000;
inline constexpr std::uint32_t SPI_WAIT_FRAMES = 2 * (16 + 1);
inline constexpr std::uint32_t SPI_WAIT_FRAME_BITS = 32;
inline constexpr std::uint32_t SPI_WAIT_MAX_US = 60000000;

// Stores the settings of chip select cs (0 to 7) of controller ctrl and hands its chip-select line to the
// controller; mode 0 to 8 (see spi_frm_format), size: low nibble data frame size, high nibble control frame
// size; baud the bit rate in Hz, SPI_BAUD_NO_DIVIDER for divider 0. Any other controller than 0, a chip
// select above 7 or a mode above 8 stores nothing and configures no line.
void spi_master_config(std::uint8_t ctrl, std::uint8_t cs, std::uint8_t mode, std::uint8_t size, std::uint32_t baud);

// Full-duplex transfer of the larger of the two counts (frames of 0 behind tx); 0, or -1 for a Microwire
// entry, a transmit overflow, or fewer than rx_count frames received.
int spi_master_write_read(std::uint8_t ctrl, std::uint8_t cs, const std::uint16_t* tx, std::uint16_t* rx,
                          std::uint16_t tx_count, std::uint16_t rx_count);
// Transmits count frames; 0, or -1 on a transmit overflow.
int spi_master_write(std::uint8_t ctrl, std::uint8_t cs, const std::uint16_t* tx, std::uint16_t count);
// Receives count frames into buf (for a Microwire entry buf first holds the control words); 0 or -1.
int spi_master_read(std::uint8_t ctrl, std::uint8_t cs, std::uint16_t* buf, std::uint16_t count);

// Empty: they return at once and change nothing.
void spi_init();
void spi_slave_handler();
void spi_config_ena_pin_polarity();

}  // namespace kf
