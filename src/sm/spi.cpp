// SPI master: the chip-select table, the controller set-up and end shared by the transfers, and the
// transfers themselves, each polling the SSI controller's FIFOs.
//
// Waits end by time as well as by their poll counts. A poll count says nothing about how long a wait took
// (the idle limit alone is minutes of polling when a device stops delivering), so each wait also ends
// once the free-running counter of the clock and reset block shows that it took longer than a bound that
// no working transfer comes near. The master clocks every frame itself, so a wait lasts at most until the
// frames in the transmit FIFO and on the wire are through: the bound is the time of SPI_WAIT_FRAMES of the
// longest frame (a 16-bit control word and a 16-bit data frame) at the entry's serial clock, twice what a
// full FIFO and the frame on the wire take, plus a floor of 20 ms, twice the longest time a Microwire
// device holds its handshake line (a memory's write cycle). The counter runs from the 24 MHz reference
// whatever the PLLs do and belongs to nobody (timer 3 is the SD/MMC driver's); its 32 bits wrap after
// 178 s, above the largest bound of 60 s.
#include "sm/spi.h"

#include "bld/gpio.h"
#include "bld/util.h"
#include "kf/io.h"
#include "kf/soc.h"

namespace kf {

namespace {

constexpr std::uint32_t SSI_CTRLR0 = SSI_BASE + 0x00;
constexpr std::uint32_t SSI_CTRLR1 = SSI_BASE + 0x04;
constexpr std::uint32_t SSI_SSIENR = SSI_BASE + 0x08;
constexpr std::uint32_t SSI_MWCR = SSI_BASE + 0x0C;
constexpr std::uint32_t SSI_SER = SSI_BASE + 0x10;
constexpr std::uint32_t SSI_BAUDR = SSI_BASE + 0x14;
constexpr std::uint32_t SSI_TXFTLR = SSI_BASE + 0x18;
constexpr std::uint32_t SSI_RXFTLR = SSI_BASE + 0x1C;
constexpr std::uint32_t SSI_TXFLR = SSI_BASE + 0x20;
constexpr std::uint32_t SSI_RXFLR = SSI_BASE + 0x24;
constexpr std::uint32_t SSI_SR = SSI_BASE + 0x28;
constexpr std::uint32_t SSI_IMR = SSI_BASE + 0x2C;
constexpr std::uint32_t SSI_ISR = SSI_BASE + 0x30;
constexpr std::uint32_t SSI_ICR = SSI_BASE + 0x48;
constexpr std::uint32_t SSI_DR = SSI_BASE + 0x60;

// SSI control 0.
constexpr unsigned SSI_CTRLR0_FRF_SHIFT = 4;
constexpr unsigned SSI_CTRLR0_CPHA_SHIFT = 6;
constexpr unsigned SSI_CTRLR0_CPOL_SHIFT = 7;
constexpr unsigned SSI_CTRLR0_TMOD_SHIFT = 8;
constexpr unsigned SSI_CTRLR0_CFS_SHIFT = 12;
constexpr std::uint32_t SSI_TMOD_TX_RX = 0;
constexpr std::uint32_t SSI_TMOD_TX = 1;
constexpr std::uint32_t SSI_TMOD_RX = 2;

// SSI Microwire control.
constexpr unsigned SSI_MWCR_DIRECTION_SHIFT = 1;
constexpr unsigned SSI_MWCR_HANDSHAKE_SHIFT = 2;

constexpr std::uint32_t SSI_SR_BUSY = 1u << 0;
constexpr std::uint32_t SSI_SR_TX_NOT_FULL = 1u << 1;
constexpr std::uint32_t SSI_SR_RX_NOT_EMPTY = 1u << 3;

constexpr std::uint32_t SSI_INT_TX_OVERFLOW = 1u << 1;
constexpr std::uint32_t SSI_INT_RX_ERRORS = 0x1C;  // receive underflow, overflow, at threshold
constexpr std::uint32_t SSI_IMR_TRANSFER = 3;

constexpr std::uint32_t SSI_FIFO_FRAMES = 16;
constexpr std::uint32_t SSI_TX_THRESHOLD = 15;
constexpr std::uint32_t SSI_RX_THRESHOLD = 0;
constexpr std::uint32_t SSI_WRITE_RX_THRESHOLD = 7;

constexpr std::uint64_t RCT_COUNTS_PER_S = std::uint64_t{RCT_COUNTS_PER_US} * 1000000;

constexpr std::uint8_t MODE_FIRST_MICROWIRE = 5;

std::uint32_t counter_now() { return readl(RCT_COUNTER_REG); }
// Counts since start; right across one wrap of the counter.
std::uint32_t counts_since(std::uint32_t start) { return counter_now() - start; }

std::uint32_t min_u32(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }

spi_ctrl_entry* served_entry(std::uint8_t ctrl, std::uint8_t cs) {
  if (ctrl != SPI_CTRL_SSI || cs >= SPI_NUM_CS) return nullptr;
  return &spi_ctrl_info[cs];
}

std::uint16_t divider_for(std::uint32_t clock_hz, std::uint32_t baud) {
  if (baud == SPI_BAUD_NO_DIVIDER) return 0;
  // A baud of 0 or one too slow for 16 bits of divider gets the slowest clock there is.
  if (baud == 0) return SPI_DIVIDER_MAX;
  const std::uint64_t d = (std::uint64_t{clock_hz} / baud + 1) & ~std::uint64_t{1};
  return d > SPI_DIVIDER_MAX ? SPI_DIVIDER_MAX : static_cast<std::uint16_t>(d);
}

// Counter counts that any one wait of a transfer on this entry may take (see the top of the file).
std::uint32_t wait_bound(const spi_ctrl_entry& e) {
  constexpr std::uint64_t floor = std::uint64_t{SPI_WAIT_FLOOR_US} * RCT_COUNTS_PER_US;
  constexpr std::uint64_t most = std::uint64_t{SPI_WAIT_MAX_US} * RCT_COUNTS_PER_US;
  const std::uint32_t hz = get_ssi_freq_hz();
  if (e.clk_divider == 0 || hz == 0) return static_cast<std::uint32_t>(floor);
  const std::uint64_t frame = (std::uint64_t{SPI_WAIT_FRAME_BITS} * e.clk_divider * RCT_COUNTS_PER_S + hz - 1) / hz;
  const std::uint64_t bound = floor + SPI_WAIT_FRAMES * frame;
  return static_cast<std::uint32_t>(bound < most ? bound : most);
}

// Polls until the transmit FIFO is empty and the controller is not busy, at most the busy poll limit and
// the time bound. False when the controller is still busy then: there is no way on from there.
bool wait_idle(std::uint32_t bound) {
  const std::uint32_t start = counter_now();
  for (std::uint32_t polls = 0; polls < SPI_BUSY_POLL_LIMIT; ++polls) {
    if (readl(SSI_TXFLR) == 0 && !(readl(SSI_SR) & SSI_SR_BUSY)) return true;
    if (counts_since(start) >= bound) break;
  }
  return !(readl(SSI_SR) & SSI_SR_BUSY);
}

// The shifter frees a place within one frame; false when the time bound runs out first.
bool wait_tx_not_full(std::uint32_t bound) {
  const std::uint32_t start = counter_now();
  while (!(readl(SSI_SR) & SSI_SR_TX_NOT_FULL)) {
    if (counts_since(start) >= bound) return false;
  }
  return true;
}

// Writes frames from..to-1, frame_of(i) each, as the transmit FIFO frees places, with after() behind each;
// false when a wait for a free place ran out of time.
template <typename FrameOf, typename After>
bool feed(std::uint32_t from, std::uint32_t to, std::uint32_t bound, FrameOf frame_of, After after) {
  for (std::uint32_t i = from; i < to; ++i) {
    if (!wait_tx_not_full(bound)) return false;
    writel(SSI_DR, frame_of(i));
    after();
  }
  return true;
}

void deselect_and_disable() {
  writel(SSI_SER, 0);
  writel(SSI_SSIENR, 0);
}

// Programs the controller from the entry while it is disabled, then enables it; mw_direction and the
// Microwire control only for Microwire entries. False, with the controller left disabled, when it stays
// busy from before.
bool set_up(spi_ctrl_entry& e, std::uint32_t bound, std::uint32_t tmod, std::uint8_t mw_direction,
            std::uint32_t tx_threshold, std::uint32_t rx_threshold, std::uint32_t int_mask) {
  if (!wait_idle(bound)) {
    deselect_and_disable();
    return false;
  }
  writel(SSI_SSIENR, 0);
  writel(SSI_CTRLR0, e.dfs | tmod << SSI_CTRLR0_TMOD_SHIFT | std::uint32_t{e.cfs} << SSI_CTRLR0_CFS_SHIFT |
                         std::uint32_t{e.cpol} << SSI_CTRLR0_CPOL_SHIFT | std::uint32_t{e.cpha} << SSI_CTRLR0_CPHA_SHIFT |
                         std::uint32_t{e.frame_format} << SSI_CTRLR0_FRF_SHIFT);
  if (e.frame_format == SPI_FRF_MICROWIRE) {
    e.mw_direction = mw_direction;
    writel(SSI_MWCR, e.mw_sequential | std::uint32_t{mw_direction} << SSI_MWCR_DIRECTION_SHIFT |
                         std::uint32_t{e.mw_handshake} << SSI_MWCR_HANDSHAKE_SHIFT);
  }
  writel(SSI_BAUDR, e.clk_divider);
  writel(SSI_TXFTLR, tx_threshold);
  writel(SSI_RXFTLR, rx_threshold);
  writel(SSI_IMR, int_mask);
  writel(SSI_SSIENR, 1);
  return true;
}

// Waits for the last frames, takes the interrupt status, clears it, deselects and disables. `stuck` tells
// that the controller was still busy when the wait ended.
std::uint32_t end_transfer(std::uint32_t bound, bool& stuck) {
  stuck = !wait_idle(bound);
  const std::uint32_t status = readl(SSI_ISR);
  (void)readl(SSI_ICR);
  deselect_and_disable();
  return status;
}

// After each frame written while receiving: keeps one received frame while more are wanted; once all are
// kept, takes one frame without looking and drops it, so that the receive FIFO does not fill up.
void receive_step(std::uint16_t* rx, std::uint32_t& stored, std::uint32_t wanted) {
  if (stored < wanted) {
    if (readl(SSI_RXFLR) != 0) rx[stored++] = static_cast<std::uint16_t>(readl(SSI_DR));
  } else {
    (void)readl(SSI_DR);
  }
}

int microwire_read(spi_ctrl_entry& e, std::uint8_t cs, std::uint16_t* buf, std::uint16_t count) {
  writel(SSI_CTRLR1, count - 1u);
  const std::uint32_t bound = wait_bound(e);
  if (!set_up(e, bound, SSI_TMOD_RX, 0, SSI_TX_THRESHOLD, SSI_RX_THRESHOLD, SSI_IMR_TRANSFER)) return -1;
  // Sequential mode sends one control word for all frames; otherwise one goes out per frame, and received
  // frame k takes the place of control word k, which has been sent by then.
  const std::uint32_t words = e.mw_sequential == 1 ? 1 : count;
  const std::uint32_t preload = min_u32(words, SSI_FIFO_FRAMES);
  for (std::uint32_t i = 0; i < preload; ++i) writel(SSI_DR, buf[i]);
  writel(SSI_SER, 1u << cs);

  std::uint32_t stored = 0;
  const bool stalled = !feed(preload, words, bound, [buf](std::uint32_t i) { return buf[i]; },
                             [&] { receive_step(buf, stored, count); });
  // The idle count runs over the whole drain, frames or not; the time bound is from the last frame.
  std::uint32_t idle = 0;
  std::uint32_t since = counter_now();
  while (!stalled && stored < count) {
    if (readl(SSI_RXFLR) != 0) {
      buf[stored++] = static_cast<std::uint16_t>(readl(SSI_DR));
      since = counter_now();
    } else if (++idle >= SPI_IDLE_POLL_LIMIT || counts_since(since) >= bound) {
      break;
    }
  }
  bool stuck = false;
  const std::uint32_t status = end_transfer(bound, stuck);
  return (status & SSI_INT_TX_OVERFLOW) || stalled || stuck || stored < count ? -1 : 0;
}

}  // namespace

spi_ctrl_entry spi_ctrl_info[SPI_NUM_CS];
const std::uint8_t spi_frm_format[SPI_NUM_MODES] = {0, 0, 0, 0, 1, 2, 2, 2, 2};
const std::uint8_t spi_gpio_map[SPI_NUM_CS] = {5, 6, 48, 49, 88, 89, 90, 91};

void spi_master_config(std::uint8_t ctrl, std::uint8_t cs, std::uint8_t mode, std::uint8_t size, std::uint32_t baud) {
  std::uint32_t clock_hz = 0;
  if (ctrl == SPI_CTRL_SSI) {
    clock_hz = get_ssi_freq_hz();
  } else if (ctrl == SPI_CTRL_SSI2) {
    clock_hz = get_ssi2_freq_hz();
  }
  const std::uint16_t divider = divider_for(clock_hz, baud);
  if (ctrl != SPI_CTRL_SSI || cs >= SPI_NUM_CS || mode >= SPI_NUM_MODES) return;

  spi_ctrl_entry& e = spi_ctrl_info[cs];
  e.mode = mode;
  e.baud = baud;
  e.cpol = (mode >> 1) & 1;
  e.cpha = mode & 1;
  e.dfs = size & 0xF;
  e.cfs = size >> 4;
  e.frame_format = spi_frm_format[mode];
  if (mode >= MODE_FIRST_MICROWIRE) {
    e.mw_sequential = (mode - MODE_FIRST_MICROWIRE) & 1;
    e.mw_handshake = static_cast<std::uint8_t>((mode - MODE_FIRST_MICROWIRE) >> 1);
  }
  e.clk_divider = divider;
  gpio_config_hw(spi_gpio_map[cs]);
}

int spi_master_write_read(std::uint8_t ctrl, std::uint8_t cs, const std::uint16_t* tx, std::uint16_t* rx,
                          std::uint16_t tx_count, std::uint16_t rx_count) {
  spi_ctrl_entry* e = served_entry(ctrl, cs);
  if (!e || e->frame_format > SPI_FRF_SSP) return -1;
  const std::uint32_t bound = wait_bound(*e);
  if (!set_up(*e, bound, SSI_TMOD_TX_RX, 0, SSI_TX_THRESHOLD, SSI_RX_THRESHOLD, SSI_IMR_TRANSFER)) return -1;

  // Frame i is tx[i] while there is one, else 0, up to the larger count.
  const std::uint32_t total = tx_count > rx_count ? tx_count : rx_count;
  const std::uint32_t preload = min_u32(total, SSI_FIFO_FRAMES);
  const auto frame_of = [tx, tx_count](std::uint32_t i) -> std::uint32_t { return i < tx_count ? tx[i] : 0; };
  for (std::uint32_t i = 0; i < preload; ++i) writel(SSI_DR, frame_of(i));
  writel(SSI_SER, 1u << cs);

  std::uint32_t stored = 0;
  const bool stalled = !feed(preload, total, bound, frame_of, [&] { receive_step(rx, stored, rx_count); });
  std::uint32_t idle = 0;
  std::uint32_t since = counter_now();
  while (!stalled && stored < rx_count) {
    const std::uint32_t level = readl(SSI_RXFLR);
    if (level != 0) {
      for (std::uint32_t k = 0; k < level; ++k) {
        const std::uint16_t frame = static_cast<std::uint16_t>(readl(SSI_DR));
        if (stored < rx_count) rx[stored++] = frame;
      }
      idle = 0;
      since = counter_now();
    } else if (++idle >= SPI_IDLE_POLL_LIMIT || counts_since(since) >= bound) {
      break;
    }
  }
  bool stuck = false;
  const std::uint32_t status = end_transfer(bound, stuck);
  return (status & SSI_INT_TX_OVERFLOW) || stalled || stuck || stored < rx_count ? -1 : 0;
}

int spi_master_write(std::uint8_t ctrl, std::uint8_t cs, const std::uint16_t* tx, std::uint16_t count) {
  spi_ctrl_entry* e = served_entry(ctrl, cs);
  if (!e) return -1;
  const std::uint32_t bound = wait_bound(*e);
  const std::uint32_t preload = min_u32(count, SSI_FIFO_FRAMES);
  // The threshold is a byte: a count of 0 gives 0xFF.
  const std::uint32_t tx_threshold = (preload - 1) & 0xFF;
  if (!set_up(*e, bound, SSI_TMOD_TX, 1, tx_threshold, SSI_WRITE_RX_THRESHOLD, SSI_IMR_TRANSFER)) return -1;
  for (std::uint32_t i = 0; i < preload; ++i) writel(SSI_DR, tx[i]);
  writel(SSI_SER, 1u << cs);

  const bool stalled = !feed(preload, count, bound, [tx](std::uint32_t i) { return tx[i]; }, [] {});
  bool stuck = false;
  const std::uint32_t status = end_transfer(bound, stuck);
  return (status & SSI_INT_TX_OVERFLOW) || stalled || stuck ? -1 : 0;
}

int spi_master_read(std::uint8_t ctrl, std::uint8_t cs, std::uint16_t* buf, std::uint16_t count) {
  spi_ctrl_entry* e = served_entry(ctrl, cs);
  if (!e) return -1;
  // Control 1 holds count - 1: nothing to receive must not ask for 65,536 frames.
  if (count == 0) return 0;
  if (e->frame_format == SPI_FRF_MICROWIRE) return microwire_read(*e, cs, buf, count);

  writel(SSI_CTRLR1, count - 1u);
  const std::uint32_t bound = wait_bound(*e);
  if (!set_up(*e, bound, SSI_TMOD_RX, 0, SSI_TX_THRESHOLD, SSI_RX_THRESHOLD, SSI_INT_RX_ERRORS)) return -1;
  writel(SSI_DR, 0);  // starts the receive-only transfer
  writel(SSI_SER, 1u << cs);

  std::uint32_t stored = 0;
  std::uint32_t idle = 0;
  std::uint32_t since = counter_now();
  bool idled_out = false;
  while (stored < count) {
    if (readl(SSI_SR) & SSI_SR_RX_NOT_EMPTY) {
      if (readl(SSI_RXFLR) != 0) {
        buf[stored++] = static_cast<std::uint16_t>(readl(SSI_DR));
        idle = 0;
        since = counter_now();
      }
    } else if (++idle >= SPI_IDLE_POLL_LIMIT || counts_since(since) >= bound) {
      idled_out = true;
      break;
    }
  }
  bool stuck = false;
  const std::uint32_t status = end_transfer(bound, stuck);
  return (status & SSI_INT_RX_ERRORS) || idled_out || stuck ? -1 : 0;
}

void spi_init() {}
void spi_slave_handler() {}
void spi_config_ena_pin_polarity() {}

}  // namespace kf
