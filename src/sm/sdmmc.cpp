// SD/MMC host driver, the ground the rest of it stands on: device types and the flash-I/O select step,
// the host set-up, the timer-3 stopwatch and the bounded waits on the host, the command routine with its
// time-out and error handling, and the readers of the card record.
#include "sm/sdmmc.h"

#include "bld/timer.h"
#include "bld/uart.h"
#include "bld/util.h"
#include "kf/io.h"
#include "kf/soc.h"

namespace kf {

const sdmmc_type_entry sdmmc_types[SDMMC_NUM_TYPES] = {
    {SDMMC_TYPE_HOST0, SD_HOST0_BASE, 0},
    {SDMMC_TYPE_HOST1, SD_HOST1_BASE, 0},
    {SDMMC_TYPE_HOST0_FIO, SD_HOST0_BASE, 1},
};

std::uint32_t sd_base = SD_HOST0_BASE;
// 1024-byte alignment keeps ext_csd (bytes 64 to 575 of the record) inside one 512 KB DMA window.
alignas(1024) sdmmc_card_info card;
std::uint32_t sector_mode;
std::uint32_t G_bld_mmc_rca = 1;

static_assert(offsetof(sdmmc_card_info, ext_csd) + sizeof card.ext_csd <= 1024);

namespace {

constexpr std::uint32_t TIMER3_CTRL_FIELD = TIMER_CTRL_FIELD << timer_ctrl_shift(3);
constexpr std::uint32_t TIMER3_CTRL_START = TIMER_CTRL_START << timer_ctrl_shift(3);
constexpr std::uint32_t TIMER3_ALL_ONES = 0xFFFFFFFF;
constexpr std::uint32_t HZ_PER_KHZ = 1000;
constexpr std::uint32_t MS_MAX = 0xFFFFFFFF;

std::uint16_t read_normal() { return readw(sd_base + SD_NORMAL_STATUS); }
std::uint16_t read_error() { return readw(sd_base + SD_ERROR_STATUS); }

// Polls the host register at offset until (value & mask) == want; false when SDMMC_HOST_WAIT_MS pass.
template <typename Read>
bool wait_host(Read read, std::uint32_t offset, std::uint32_t mask, std::uint32_t want) {
  sdmmc_stopwatch sw;
  sdmmc_stopwatch_restart(&sw);
  for (;;) {
    if ((read(sd_base + offset) & mask) == want) return true;
    if (sdmmc_stopwatch_ms(&sw) >= SDMMC_HOST_WAIT_MS) return false;
  }
}

void put_command_prefix(std::uint32_t cmd) {
  uart_putstr("sdmmc_command( 0x");
  uart_puthex(cmd);
}

}  // namespace

const sdmmc_type_entry* sdmmc_type_of(std::uint32_t type) {
  for (const sdmmc_type_entry& t : sdmmc_types) {
    if (t.type == type) return &t;
  }
  return nullptr;
}

void sdmmc_fio_select(std::uint32_t type) {
  if (const sdmmc_type_entry* t = sdmmc_type_of(type)) {
    if (t->fio_sd) {
      setbitsl(FIO_CTR, FIO_CTR_SD_FIO);
    } else {
      clrbitsl(FIO_CTR, FIO_CTR_SD_FIO);
    }
  }
  setbitsl(FIO_DMACTR, FIO_DMACTR_SD_BITS);
}

int sdmmc_select_host(std::uint32_t type) {
  const sdmmc_type_entry* t = sdmmc_type_of(type);
  if (!t) return -1;
  sd_base = t->base;
  rct_set_sd_pll(SDMMC_IDENT_SD_HZ);
  sdmmc_fio_select(type);
  return 0;
}

int sdmmc_host_setup() {
  writeb(sd_base + SD_SOFTWARE_RESET, SD_RESET_ALL);
  if (!wait_host(readb, SD_SOFTWARE_RESET, 0xFF, 0)) return -1;
  writeb(sd_base + SD_POWER_CONTROL, SD_POWER_ON_3V3);
  writeb(sd_base + SD_TIMEOUT_CONTROL, SD_TIMEOUT_VALUE);
  writew(sd_base + SD_CLOCK_CONTROL, SD_CLOCK_IDENT);
  if (!wait_host(readw, SD_CLOCK_CONTROL, SD_CLOCK_STABLE, SD_CLOCK_STABLE)) return -1;
  writew(sd_base + SD_NORMAL_STATUS_EN, SD_NORMAL_ENABLES);
  writew(sd_base + SD_NORMAL_SIGNAL_EN, SD_NORMAL_ENABLES);
  writew(sd_base + SD_ERROR_STATUS_EN, SD_ERROR_ENABLES);
  writew(sd_base + SD_ERROR_SIGNAL_EN, SD_ERROR_ENABLES);
  return 0;
}

// --- Stopwatch ---

void sdmmc_stopwatch_restart(sdmmc_stopwatch* sw) {
  clrbitsl(TIMER_CTRL_REG, TIMER3_CTRL_FIELD);
  writel(TIMER3_COUNT_REG, TIMER3_ALL_ONES);
  writel(TIMER3_RELOAD_REG, TIMER3_ALL_ONES);
  setbitsl(TIMER_CTRL_REG, TIMER3_CTRL_START);
  sdmmc_stopwatch_begin(sw);
}

void sdmmc_stopwatch_begin(sdmmc_stopwatch* sw) {
  sw->last = readl(TIMER3_COUNT_REG);
  sw->ticks = 0;
}

std::uint32_t sdmmc_stopwatch_ms(sdmmc_stopwatch* sw) {
  // The counter counts down and reloads all ones below 0, so the cycles since the last reading are
  // last - now in 32 bits as long as less than one wrap lies between two readings; adding them up in 64
  // bits carries the measure past a wrap.
  const std::uint32_t now = readl(TIMER3_COUNT_REG);
  sw->ticks += sw->last - now;
  sw->last = now;
  const std::uint32_t apb_hz = get_apb_bus_freq_hz();
  std::uint64_t ms;
  if (apb_hz >= HZ_PER_KHZ) {
    ms = sw->ticks / (apb_hz / HZ_PER_KHZ);
  } else {
    // Under 1 kHz a millisecond is less than one cycle; at 0 Hz nothing counts.
    ms = sw->ticks * HZ_PER_KHZ / (apb_hz ? apb_hz : 1);
  }
  return ms > MS_MAX ? MS_MAX : static_cast<std::uint32_t>(ms);
}

bool sdmmc_wait_present_clear(std::uint32_t bits) { return wait_host(readl, SD_PRESENT_STATE, bits, 0); }

void sdmmc_ack_status() {
  writew(sd_base + SD_NORMAL_STATUS, read_normal());
  writew(sd_base + SD_ERROR_STATUS, read_error());
}

// --- Commands ---

int sdmmc_command(std::uint32_t cmd, std::uint32_t arg, std::uint32_t limit_ms) {
  std::uint16_t normal = 0;
  bool timed_out = false;
  if (!sdmmc_wait_present_clear(SD_PS_CMD_INHIBIT)) {
    // The host still holds the command line: the command cannot go out, which ends as a time-out.
    normal = read_normal();
    timed_out = true;
  } else {
    writel(sd_base + SD_ARGUMENT, arg);
    writew(sd_base + SD_COMMAND, static_cast<std::uint16_t>(cmd));
    sdmmc_stopwatch sw;
    sdmmc_stopwatch_restart(&sw);
    for (;;) {
      normal = read_normal();
      const std::uint16_t error = read_error();
      // The limit comes first: a completion seen in the poll that reaches it is a time-out.
      if (sdmmc_stopwatch_ms(&sw) >= limit_ms) {
        timed_out = true;
        break;
      }
      if ((normal & (SD_NIS_CMD_COMPLETE | SD_NIS_ERROR)) || error != 0) break;
    }
  }

  const std::uint16_t error = read_error();
  sdmmc_ack_status();
  const bool failed = error != 0 || (normal & SD_NIS_ERROR);
  if (timed_out) {
    put_command_prefix(cmd);
    uart_putstr(" ) timeout\r\n");
    if (!failed) return -1;
  } else if (!failed) {
    return 0;
  }

  writeb(sd_base + SD_SOFTWARE_RESET, SD_RESET_CMD);
  // A CMD line that stays inhibited after its reset changes nothing: the failure line and -2 follow.
  (void)sdmmc_wait_present_clear(SD_PS_CMD_INHIBIT);
  put_command_prefix(cmd);
  uart_putstr(" ) [ 0x");
  uart_puthex(error);
  uart_putstr(" , 0x");
  uart_puthex(normal);
  uart_putstr(" ] failed\r\n");
  return -2;
}

// --- The card record ---

std::uint32_t sdmmc_resp_bits(std::uint32_t start, std::uint32_t len) {
  // Bit b of the image lies at bit b mod 32 of word 3 - b / 32.
  const std::uint32_t k = start / 32;
  const std::uint32_t s = start % 32;
  if (k > 3) return 0;
  std::uint32_t value = card.resp[3 - k] >> s;
  if (s != 0 && s + len > 32 && k < 3) value |= card.resp[2 - k] << (32 - s);
  return len >= 32 ? value : value & ((1u << len) - 1);
}

std::uint32_t sdmmc_get_total_sectors() { return static_cast<std::uint32_t>(card.capacity >> 9); }

}  // namespace kf
