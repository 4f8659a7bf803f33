// SD/MMC host driver: device types and the flash-I/O select step, the host set-up, the timer-3 stopwatch
// and the bounded waits on the host, the command routine with its time-out and error handling, the
// readers of the card record; card identification; SDMA sector transfers and the erase.
#include "sm/sdmmc.h"

#include "bld/cache.h"
#include "bld/memcpy.h"
#include "bld/memset.h"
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
std::uint32_t sdmmc_ready;
alignas(SAFE_BUF_BYTES) std::uint8_t safe_buf[SAFE_BUF_BYTES];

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

// --- Waits and data phases shared by identification and the transfers ---

namespace {

constexpr std::uint32_t TIMER3_MATCH1_REG = TIMER_BASE + 2 * TIMER_STRIDE + TIMER_MATCH1_OFFSET;
constexpr std::uint32_t TIMER3_MATCH2_REG = TIMER_BASE + 2 * TIMER_STRIDE + TIMER_MATCH2_OFFSET;
constexpr std::uint32_t START_WAIT_MS = 2;  // after the host choice, before its set-up: more than this
// CMD13 while the card reports programming: the card leaves it within a write's or erase's busy, a
// few CMD13 at the identification clock; a card still programming after this many goes on to CMD7.
constexpr unsigned PRG_STATUS_PASSES = 1000;

const char READ_FAILED[] = "sdmmc_read_sector() failed (0x";
const char WRITE_FAILED[] = "sdmmc_write_sector() failed (0x";
const char EXT_CSD_FAILED[] = "mmc_send_ext_csd() failed (0x";
const char CROSSES_WINDOW[] = "WARNING: crosses 512KB DMA boundary!\r\n";

bool same_window(std::uint32_t a, std::uint32_t b) { return a >> SDMMC_WINDOW_SHIFT == b >> SDMMC_WINDOW_SHIFT; }

// Waits, inside a running measure, until `ms` milliseconds have passed; timer 3 runs on.
void pause_ms(std::uint32_t ms) {
  sdmmc_stopwatch sw;
  sdmmc_stopwatch_begin(&sw);
  while (sdmmc_stopwatch_ms(&sw) < ms) {
  }
}

// Polls until Normal Interrupt Status has one of `bits` or the Error Interrupt Status is not 0; false
// when SDMMC_HOST_WAIT_MS pass first. The host ends every command at the latest by its command
// time-out, so only a host whose card clock stopped reaches the bound.
bool wait_status(std::uint16_t bits) {
  sdmmc_stopwatch sw;
  sdmmc_stopwatch_restart(&sw);
  for (;;) {
    if ((read_normal() & bits) || read_error() != 0) return true;
    if (sdmmc_stopwatch_ms(&sw) >= SDMMC_HOST_WAIT_MS) return false;
  }
}

// CMD line, then DAT line reset, each waited for.
void reset_lines() {
  writeb(sd_base + SD_SOFTWARE_RESET, SD_RESET_CMD);
  (void)sdmmc_wait_present_clear(SD_PS_CMD_INHIBIT);
  writeb(sd_base + SD_SOFTWARE_RESET, SD_RESET_DAT);
  (void)sdmmc_wait_present_clear(SD_PS_DAT_INHIBIT);
}

// A command with a data phase: waits for both inhibit bits, acknowledges whatever an earlier command
// left standing (a Transfer Complete from an R1b busy would end the next wait at once), writes the
// registers and waits for the command's end. false when the host stays busy.
bool start_data_command(std::uint32_t buf, std::uint32_t arg, std::uint16_t blocks, std::uint16_t mode,
                        std::uint16_t cmd) {
  if (!sdmmc_wait_present_clear(SD_PS_CMD_INHIBIT) || !sdmmc_wait_present_clear(SD_PS_DAT_INHIBIT)) return false;
  sdmmc_ack_status();
  writel(sd_base + SD_SDMA_ADDRESS, buf);
  writel(sd_base + SD_ARGUMENT, arg);
  writew(sd_base + SD_BLOCK_COUNT, blocks);
  writew(sd_base + SD_TRANSFER_MODE, mode);
  writew(sd_base + SD_COMMAND, cmd);
  return wait_status(SD_NIS_CMD_COMPLETE);
}

// The data phase of a write or of the EXT_CSD read, polled without a pause: true at Transfer Complete;
// false at an error bit, or when more than SDMMC_DATA_LIMIT_MS pass first.
bool poll_data_phase() {
  if (read_error() != 0) return false;
  sdmmc_stopwatch sw;
  sdmmc_stopwatch_restart(&sw);
  for (;;) {
    const std::uint16_t normal = read_normal();
    const std::uint16_t error = read_error();
    if (normal & SD_NIS_XFER_COMPLETE) return true;
    if (error != 0) return false;
    if (sdmmc_stopwatch_ms(&sw) > SDMMC_DATA_LIMIT_MS) return false;
  }
}

// The data phase of a read: each pass acknowledges the normal status it read, lets the DMA go on past a
// window boundary by rewriting its address, and pauses; the pauses run inside the one limit. true at
// Transfer Complete; false at an error bit, or when more than SDMMC_DATA_LIMIT_MS pass first.
bool read_data_phase() {
  sdmmc_stopwatch sw;
  sdmmc_stopwatch_restart(&sw);
  for (;;) {
    if (sdmmc_stopwatch_ms(&sw) > SDMMC_DATA_LIMIT_MS) return false;
    const std::uint16_t normal = read_normal();
    const std::uint16_t error = read_error();
    // One 32-bit write: its upper half, 0, leaves the Error Interrupt Status alone.
    writel(sd_base + SD_NORMAL_STATUS, normal);
    if (normal & SD_NIS_DMA) writel(sd_base + SD_SDMA_ADDRESS, readl(sd_base + SD_SDMA_ADDRESS));
    pause_ms(SDMMC_READ_PAUSE_MS);
    if (normal & SD_NIS_XFER_COMPLETE) return true;
    if (error != 0) return false;
  }
}

// The end of every data phase: the status acknowledged; 0 when it completed without an error, else the
// failure line with the error status, both lines reset, -1. A phase that ran out of time without an
// error fails too, unless its Transfer Complete came as the time ran out: nothing says its data moved.
int end_data_phase(const char* failed, bool completed) {
  const std::uint16_t error = read_error();
  if (read_normal() & SD_NIS_XFER_COMPLETE) completed = true;
  sdmmc_ack_status();
  if (error == 0 && completed) return 0;
  uart_putstr(failed);
  uart_puthex(error);
  uart_putstr(")\r\n");
  reset_lines();
  return -1;
}

// An R1b command, and then the end of the card's busy (Command Inhibit (DAT) clear), so that the next
// command finds the card out of programming: sdmmc_command's result, or -1 when the busy ends with an
// error (the host's busy time-out; both lines reset) or outlasts SDMMC_HOST_WAIT_MS. The status is
// acknowledged after the busy, so no Transfer Complete is left standing.
int command_busy(std::uint32_t cmd, std::uint32_t arg, std::uint32_t limit_ms) {
  const int r = sdmmc_command(cmd, arg, limit_ms);
  // The host ends a busy by its own busy time-out at the latest; the bound is for a host that stopped.
  sdmmc_stopwatch sw;
  sdmmc_stopwatch_restart(&sw);
  bool ended;
  do {
    ended = !(readl(sd_base + SD_PRESENT_STATE) & SD_PS_DAT_INHIBIT) || read_error() != 0;
  } while (!ended && sdmmc_stopwatch_ms(&sw) < SDMMC_HOST_WAIT_MS);
  const std::uint16_t error = read_error();
  sdmmc_ack_status();
  if (ended && error == 0) return r;
  reset_lines();
  return -1;
}

std::uint32_t card_address(std::uint32_t sector) { return sector_mode ? sector : sector * SDMMC_SECTOR_BYTES; }

}  // namespace

// --- Sector transfers ---

namespace {

// One transfer of 1 to 1024 sectors inside one window.
int one_transfer(bool read, std::uint32_t sector, std::uint32_t count, std::uint32_t buf) {
  const std::uint32_t bytes = count * SDMMC_SECTOR_BYTES;
  if (!same_window(buf, buf + bytes - 1)) {
    uart_putstr(CROSSES_WINDOW);
    return -1;
  }
  if (read) {
    clean_flush_d_cache(buf, bytes);
  } else {
    clean_d_cache(buf, bytes);
  }
  const bool multi = count > 1;
  std::uint16_t mode = SD_TM_DMA;
  if (multi) mode |= SD_TM_BLOCK_COUNT | SD_TM_AUTO_CMD12 | SD_TM_MULTI;
  if (read) mode |= SD_TM_READ;
  const std::uint16_t cmd = read ? (multi ? SDMMC_CMD_READ_MULTIPLE_BLOCK : SDMMC_CMD_READ_SINGLE_BLOCK)
                                 : (multi ? SDMMC_CMD_WRITE_MULTIPLE_BLOCK : SDMMC_CMD_WRITE_BLOCK);
  bool completed = false;
  if (start_data_command(buf, card_address(sector), static_cast<std::uint16_t>(multi ? count : 0), mode, cmd)) {
    completed = read ? read_data_phase() : poll_data_phase();
  }
  return end_data_phase(read ? READ_FAILED : WRITE_FAILED, completed);
}

// One sector through safe_buf. A read copies safe_buf out when it succeeded, or always when `always`.
int bounce(bool read, std::uint32_t sector, std::uint8_t* buf, bool always) {
  const std::uint32_t safe = dev_addr(safe_buf);
  if (!read) {
    memcpy(safe_buf, buf, SDMMC_SECTOR_BYTES);
    return one_transfer(false, sector, 1, safe);
  }
  const int r = one_transfer(true, sector, 1, safe);
  if (r >= 0 || always) memcpy(buf, safe_buf, SDMMC_SECTOR_BYTES);
  return r;
}

int window_split(bool read, std::uint32_t sector, std::uint32_t count, std::uint8_t* buf) {
  const auto at = [buf](std::uint32_t i) { return dev_addr(buf + i * SDMMC_SECTOR_BYTES); };
  const auto straddles = [&at](std::uint32_t i) { return !same_window(at(i), at(i) + SDMMC_SECTOR_BYTES - 1); };
  if (count == 1) {
    if (!straddles(0)) return one_transfer(read, sector, 1, at(0));
    // A failed single read still hands the caller what arrived in safe_buf.
    return bounce(read, sector, buf, true);
  }
  int r = 0;
  for (std::uint32_t i = 0; i < count;) {
    if (straddles(i)) {
      r = bounce(read, sector + i, buf + i * SDMMC_SECTOR_BYTES, false);
      if (r < 0) return r;
      if (++i == count) return r;
    }
    // After a straddling sector the next one starts in the new window, so sector i never straddles.
    std::uint32_t j = i + 1;
    while (j < count && same_window(at(i), at(j) + SDMMC_SECTOR_BYTES - 1)) ++j;
    r = one_transfer(read, sector + i, j - i, at(i));
    if (r < 0) return r;
    i = j;
  }
  return r;
}

// A request: the flash-I/O select step, then chunks of at most 1024 sectors.
int request(bool read, std::uint32_t sector, int count, std::uint8_t* buf) {
  sdmmc_fio_select(card.type);
  if (count <= 0) return 0;
  auto left = static_cast<std::uint32_t>(count);
  while (left > SDMMC_CHUNK_SECTORS) {
    const int r = window_split(read, sector, SDMMC_CHUNK_SECTORS, buf);
    if (r < 0) return r;
    sector += SDMMC_CHUNK_SECTORS;
    buf += SDMMC_CHUNK_SECTORS * SDMMC_SECTOR_BYTES;
    left -= SDMMC_CHUNK_SECTORS;
  }
  return window_split(read, sector, left, buf);
}

// Reads and writes share one path, which takes a writable buffer; a write only reads it.
std::uint8_t* writable(const std::uint8_t* buf) { return const_cast<std::uint8_t*>(buf); }

}  // namespace

int sdmmc_read_sector(std::uint32_t sector, int count, std::uint8_t* buf) {
  if (!sdmmc_ready) return -1;
  return request(true, sector, count, buf);
}

int sdmmc_write_sector(std::uint32_t sector, int count, const std::uint8_t* buf) {
  if (!sdmmc_ready) return -1;
  return request(false, sector, count, writable(buf));
}

int sdmmc_read_sector_DMA(std::uint32_t sector, std::uint32_t count, std::uint8_t* buf) {
  return window_split(true, sector, count, buf);
}

int sdmmc_write_sector_DMA(std::uint32_t sector, std::uint32_t count, const std::uint8_t* buf) {
  return window_split(false, sector, count, writable(buf));
}

int _sdmmc_read_sector_DMA(std::uint32_t sector, std::uint32_t count, std::uint8_t* buf) {
  return one_transfer(true, sector, count, dev_addr(buf));
}

int _sdmmc_write_sector_DMA(std::uint32_t sector, std::uint32_t count, const std::uint8_t* buf) {
  return one_transfer(false, sector, count, dev_addr(buf));
}

// --- Erase ---

int sdmmc_erase_sector(std::uint32_t start, std::uint32_t count) { return __sdmmc_erase_sector(start, count); }

int __sdmmc_erase_sector(std::uint32_t start, std::uint32_t count) {
  // The range ends at its last sector, start + count - 1. Its end, start + count, must lie on the card
  // and be a positive signed 32-bit value, without wrapping past 32 bits.
  constexpr std::uint64_t END_MAX = 0x7FFFFFFF;
  const std::uint64_t end = std::uint64_t{start} + count;
  if (count == 0 || end > END_MAX || end > card.capacity / SDMMC_SECTOR_BYTES) {
    uart_putstr("sdmmc_erase_sector() wrong argument");
    return -1;
  }
  const std::uint32_t first = card_address(start);
  const std::uint32_t last = card_address(start + count - 1);
  const std::uint16_t first_cmd = card.is_mmc ? SDMMC_CMD_ERASE_GROUP_START : SDMMC_CMD_ERASE_WR_BLK_START;
  const std::uint16_t last_cmd = card.is_mmc ? SDMMC_CMD_ERASE_GROUP_END : SDMMC_CMD_ERASE_WR_BLK_END;
  sdmmc_fio_select(card.type);
  int r = sdmmc_command(first_cmd, first, SDMMC_LIMIT_ERASE_MS);
  if (r < 0) return r;
  r = sdmmc_command(last_cmd, last, SDMMC_LIMIT_ERASE_MS);
  if (r < 0) return r;
  return command_busy(SDMMC_CMD_ERASE, 0, SDMMC_LIMIT_ERASE_MS);
}

// --- Card identification ---

namespace {

void timer3_setup() {
  clrbitsl(TIMER_CTRL_REG, TIMER3_CTRL_FIELD);
  writel(TIMER3_COUNT_REG, TIMER3_ALL_ONES);
  writel(TIMER3_RELOAD_REG, TIMER3_ALL_ONES);
  writel(TIMER3_MATCH1_REG, 0);
  writel(TIMER3_MATCH2_REG, 0);
  setbitsl(TIMER_CTRL_REG, TIMER3_CTRL_START);
}

std::uint32_t response0() { return readl(sd_base + SD_RESPONSE0); }

// The four Response registers as the 128-bit register image, shifted left by 8 bits.
void read_long_response() {
  std::uint32_t r[4];
  for (std::uint32_t k = 0; k < 4; ++k) r[k] = readl(sd_base + SD_RESPONSE0 + 4 * k);
  card.resp[0] = r[3] << 8 | r[2] >> 24;
  card.resp[1] = r[2] << 8 | r[1] >> 24;
  card.resp[2] = r[1] << 8 | r[0] >> 24;
  card.resp[3] = r[0] << 8;
}

std::uint32_t rca_arg() { return card.rca << 16; }

// Where an attempt goes on after its SD probe.
enum class Path : std::uint8_t { sd_ready_loop, mmc };

// CMD8, then the first CMD55 + ACMD41: on to the SD ready loop, or the card is taken for MMC. A
// negative result fails the attempt.
int sd_probe(Path& path) {
  path = Path::mmc;
  if (sdmmc_command(SDMMC_CMD_SEND_IF_COND, SDMMC_ARG_IF_COND, SDMMC_LIMIT_MS) == 0) {
    card.hcs = 1;
    sector_mode = 1;
  } else {
    const int r = sdmmc_command(SDMMC_CMD_GO_IDLE_STATE, 0, SDMMC_LIMIT_MS);
    if (r < 0) return r;
  }
  if (sdmmc_command(SDMMC_CMD_APP_CMD, rca_arg(), SDMMC_LIMIT_MS) < 0) return 0;
  if (sdmmc_command(SDMMC_ACMD_SD_SEND_OP_COND, card.ocr | card.hcs << SDMMC_OCR_HCS_SHIFT, SDMMC_LIMIT_MS) < 0)
    return 0;
  read_long_response();
  card.ocr = response0();
  path = Path::sd_ready_loop;
  return 0;
}

int sd_ready_loop() {
  for (unsigned pass = 0; pass < SDMMC_SD_READY_PASSES; ++pass) {
    (void)sdmmc_command(SDMMC_CMD_APP_CMD, rca_arg(), SDMMC_LIMIT_MS);
    const int r = sdmmc_command(SDMMC_ACMD_SD_SEND_OP_COND, card.ocr | card.hcs << SDMMC_OCR_HCS_SHIFT, SDMMC_LIMIT_MS);
    if (r < 0) return r;
    if (response0() & SDMMC_OCR_READY) {
      card.high_capacity = sector_mode = (response0() & SDMMC_OCR_CCS) ? 1 : 0;
      return 0;
    }
  }
  return -1;
}

int mmc_ready() {
  card.is_mmc = 1;
  if (card.attempts == 0) {
    rct_set_sd_pll(SDMMC_MMC_DATA_HZ);
    card.clock_hz = SDMMC_MMC_DATA_HZ;
  }
  const int r = sdmmc_command(SDMMC_CMD_GO_IDLE_STATE, 0, SDMMC_LIMIT_SLOW_MS);
  if (r < 0) return r;
  card.ocr = SDMMC_ARG_MMC_OCR;
  for (unsigned pass = 0; pass < SDMMC_MMC_READY_PASSES; ++pass) {
    const int c = sdmmc_command(SDMMC_CMD_SEND_OP_COND, SDMMC_ARG_MMC_OCR, SDMMC_LIMIT_SLOW_MS);
    if (c < 0) return c;
    if (response0() & SDMMC_OCR_READY) {
      if (response0() & SDMMC_OCR_CCS) sector_mode = 1;
      return 0;
    }
  }
  return -1;
}

void csd_capacity() {
  read_long_response();
  card.spec_vers = static_cast<std::uint8_t>(sdmmc_resp_bits(CSD_SPEC_VERS, CSD_SPEC_VERS_LEN));
  card.read_bl_len = static_cast<std::uint8_t>(sdmmc_resp_bits(CSD_READ_BL_LEN, CSD_READ_BL_LEN_LEN));
  if (card.high_capacity) {
    card.c_size = sdmmc_resp_bits(CSD2_C_SIZE, CSD2_C_SIZE_LEN);
    card.capacity = (std::uint64_t{card.c_size} + 1) * SDMMC_CSD2_UNIT;
  } else {
    card.c_size = sdmmc_resp_bits(CSD1_C_SIZE, CSD1_C_SIZE_LEN);
    card.c_size_mult = static_cast<std::uint8_t>(sdmmc_resp_bits(CSD1_C_SIZE_MULT, CSD1_C_SIZE_MULT_LEN));
    card.capacity = (std::uint64_t{card.c_size} + 1) << (card.c_size_mult + 2) << card.read_bl_len;
  }
}

void bus_width(int select_result) {
  if (!card.is_mmc) {
    (void)sdmmc_command(SDMMC_CMD_APP_CMD, rca_arg(), SDMMC_LIMIT_MS);
    (void)command_busy(SDMMC_ACMD_SET_CLR_CARD_DETECT, 0, SDMMC_LIMIT_SLOW_MS);
    (void)sdmmc_command(SDMMC_CMD_APP_CMD, rca_arg(), SDMMC_LIMIT_MS);
    (void)sdmmc_command(SDMMC_ACMD_SET_BUS_WIDTH, SDMMC_ARG_SD_BUS_4BIT, SDMMC_LIMIT_SLOW_MS);
    writeb(sd_base + SD_HOST_CONTROL, SD_HOST_BUS_4BIT);
    return;
  }
  if (card.spec_vers < SDMMC_SPEC_VERS_EXT_CSD) return;
  const bool high_speed = card.clock_hz >= SDMMC_HS_MIN_HZ;
  if (high_speed) (void)command_busy(SDMMC_CMD_SWITCH, SDMMC_ARG_HS_TIMING, SDMMC_LIMIT_SLOW_MS);
  if (high_speed && select_result < 0) return;
  if (card.attempts == 0) {
    if (command_busy(SDMMC_CMD_SWITCH, SDMMC_ARG_BUS_WIDTH_8, SDMMC_LIMIT_BUS_WIDTH_MS) == 0)
      writeb(sd_base + SD_HOST_CONTROL, SD_HOST_BUS_8BIT);
  } else {
    const bool four = command_busy(SDMMC_CMD_SWITCH, SDMMC_ARG_BUS_WIDTH_4, SDMMC_LIMIT_BUS_WIDTH_MS) == 0;
    writeb(sd_base + SD_HOST_CONTROL, four ? SD_HOST_BUS_4BIT : SD_HOST_BUS_1BIT);
  }
}

// The data clock: the card clock off, the SD clock at clock_hz, then the base clock undivided.
int data_clock() {
  writew(sd_base + SD_CLOCK_CONTROL, readw(sd_base + SD_CLOCK_CONTROL) & static_cast<std::uint16_t>(~SD_CLOCK_ENABLES));
  rct_set_sd_pll(card.clock_hz);
  writew(sd_base + SD_CLOCK_CONTROL, SD_CLOCK_DATA);
  return wait_host(readw, SD_CLOCK_CONTROL, SD_CLOCK_STABLE, SD_CLOCK_STABLE) ? 0 : -1;
}

// The EXT_CSD register into card.ext_csd; on success the capacity from its SEC_COUNT, unless that is 0
// (a card of 2 GiB or less, whose CSD gives the size).
int read_ext_csd() {
  const std::uint32_t buf = dev_addr(card.ext_csd);
  if (!same_window(buf, buf + sizeof card.ext_csd - 1)) {
    uart_putstr(CROSSES_WINDOW);
    return -1;
  }
  // Zeroing the record left dirty lines over the buffer, which a later eviction would write over the
  // DMA's data.
  clean_flush_d_cache(buf, sizeof card.ext_csd);
  writew(sd_base + SD_BLOCK_SIZE, SD_BLOCK_SIZE_512);
  bool completed = false;
  if (start_data_command(buf, 0, 0, SD_TM_DMA | SD_TM_READ, SDMMC_CMD_SEND_EXT_CSD)) completed = poll_data_phase();
  const int r = end_data_phase(EXT_CSD_FAILED, completed);
  flush_d_cache(buf, sizeof card.ext_csd);
  if (r < 0) return r;
  const std::uint8_t* sec = card.ext_csd + SDMMC_EXT_SEC_COUNT;
  const std::uint32_t sectors = sec[0] | sec[1] << 8 | sec[2] << 16 | static_cast<std::uint32_t>(sec[3]) << 24;
  if (sectors != 0) card.capacity = std::uint64_t{sectors} * SDMMC_SECTOR_BYTES;
  return 0;
}

// One identification attempt: 0 with the card ready for transfers, else the failing step's result.
int identify(std::uint32_t mode) {
  card.hcs = 0;
  card.rca = 0;
  card.ocr = SDMMC_OCR_START;
  // Every attempt starts from byte addresses; block mode comes from a preset or this card's answers.
  sector_mode = 0;
  int r = sdmmc_command(SDMMC_CMD_GO_IDLE_STATE, 0, SDMMC_LIMIT_MS);
  writeb(sd_base + SD_SOFTWARE_RESET, SD_RESET_DAT);
  (void)sdmmc_wait_present_clear(SD_PS_DAT_INHIBIT);
  if (r < 0) return r;

  Path path = Path::sd_ready_loop;
  switch (mode) {
    case SDMMC_MODE_SD_BYTE: break;
    case SDMMC_MODE_MMC_BYTE: path = Path::mmc; break;
    case SDMMC_MODE_MMC_SECTOR:
      card.ocr = SDMMC_ARG_MMC_OCR;
      sector_mode = 1;
      path = Path::mmc;
      break;
    case SDMMC_MODE_SD_SECTOR:
      card.hcs = 1;
      sector_mode = 1;
      [[fallthrough]];
    default:
      r = sd_probe(path);
      if (r < 0) return r;
      break;
  }
  r = path == Path::mmc ? mmc_ready() : sd_ready_loop();
  if (r < 0) return r;

  r = sdmmc_command(SDMMC_CMD_ALL_SEND_CID, 0, SDMMC_LIMIT_MS);
  if (r < 0) return r;
  if (card.is_mmc) card.rca = G_bld_mmc_rca++;
  r = sdmmc_command(SDMMC_CMD_RELATIVE_ADDR, rca_arg(), SDMMC_LIMIT_MS);
  if (r < 0) return r;
  if (card.rca == 0) card.rca = response0() >> 16;
  r = sdmmc_command(SDMMC_CMD_SEND_CSD, rca_arg(), SDMMC_LIMIT_MS);
  if (r < 0) return r;
  csd_capacity();
  writeb(sd_base + SD_HOST_CONTROL, SD_HOST_BUS_1BIT);

  for (unsigned pass = 0; pass < PRG_STATUS_PASSES; ++pass) {
    if (sdmmc_command(SDMMC_CMD_SEND_STATUS, rca_arg(), SDMMC_LIMIT_MS) < 0) break;
    if ((response0() >> SDMMC_R1_STATE_SHIFT & SDMMC_R1_STATE_MASK) != SDMMC_STATE_PRG) break;
  }
  bus_width(command_busy(SDMMC_CMD_SELECT_CARD, rca_arg(), SDMMC_LIMIT_MS));
  (void)sdmmc_command(SDMMC_CMD_SET_BLOCKLEN, SDMMC_ARG_BLOCKLEN, SDMMC_LIMIT_MS);
  r = data_clock();
  if (r < 0) return r;
  writew(sd_base + SD_BLOCK_SIZE, SD_BLOCK_SIZE_512);

  r = request(true, 0, 1, safe_buf);
  if (r >= 0) r = request(true, 0, 2, safe_buf);
  if (r < 0) {
    card.clock_hz -= SDMMC_CLOCK_STEP_HZ;
    return r;
  }
  if (!card.is_mmc || card.spec_vers < SDMMC_SPEC_VERS_EXT_CSD) return 0;
  return read_ext_csd();
}

}  // namespace

int sdmmc_init(std::uint32_t type, std::uint32_t mode) {
  timer3_setup();
  if (sdmmc_select_host(type) < 0) return -1;
  sdmmc_ready = 0;
  sdmmc_stopwatch sw;
  sdmmc_stopwatch_restart(&sw);
  while (sdmmc_stopwatch_ms(&sw) <= START_WAIT_MS) {
  }
  // A host whose reset or clock does not settle fails the attempt with -1, as a card that fails does.
  bool host_set_up = sdmmc_host_setup() == 0;
  bzero(&card, sizeof card);
  card.clock_hz = SDMMC_SD_DATA_HZ;
  card.type = type;
  for (;;) {
    const int r = host_set_up ? identify(mode) : -1;
    if (r == 0) {
      sdmmc_ready = 1;
      return 0;
    }
    if (card.attempts == SDMMC_INIT_ATTEMPTS - 1) {
      uart_putstr("sdmmc init fail\r\n");
      return r;
    }
    ++card.attempts;
    host_set_up = sdmmc_host_setup() == 0;
  }
}

}  // namespace kf
