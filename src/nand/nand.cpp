// The NAND driver: identifies the fitted part from the device table, configures the flash I/O
// controller, computes the partition block map, and carries out erase, page and spare transfers through
// the controller's FIFO and DMA channel 0.
#include "nand/nand.h"

#include <cstring>

#include "bld/armcache.h"
#include "bld/cache.h"
#include "bld/gpio.h"
#include "bld/partition.h"
#include "bld/uart.h"
#include "bld/util.h"
#include "bld/vic.h"
#include "kf/io.h"
#include "kf/soc.h"
#include "nand/ecc.h"
#include "nand/nand_bb.h"
#include "nand/nand_bbt.h"

namespace kf {

flnand_info flnand;
std::int32_t nand_db_id;
std::uint32_t flag_flnand_init;
fio_dmadesc G_fio_dmadesc;
alignas(32) std::uint8_t sbuf[64];

namespace {

// Flash I/O controller, besides the control and DMA control registers of kf/soc.h.
constexpr std::uint32_t FIO_DMAADR = FIO_BASE + 0x084;
constexpr std::uint32_t FIO_DMASTA = FIO_BASE + 0x08C;
constexpr std::uint32_t NAND_CTR = FIO_BASE + 0x120;
constexpr std::uint32_t NAND_CMD = FIO_BASE + 0x124;
constexpr std::uint32_t NAND_TIM0 = FIO_BASE + 0x128;  // timing 0 to 5 at +4 steps
constexpr std::uint32_t NAND_STA = FIO_BASE + 0x140;
constexpr std::uint32_t NAND_ID = FIO_BASE + 0x144;
constexpr std::uint32_t NAND_DONE = FIO_BASE + 0x150;

// FIO control: transfer modes.
constexpr std::uint32_t FIO_CTR_MAIN = 0x01;
constexpr std::uint32_t FIO_CTR_SPARE_PROG = 0x10;
constexpr std::uint32_t FIO_CTR_MAIN_PROG_ECC = 0x11;  // also every spare read
constexpr std::uint32_t FIO_CTR_MAIN_READ_ECC = 0x15;

// FIO DMA status.
constexpr std::uint32_t FIO_DMASTA_DONE = 1u << 24;
constexpr std::uint32_t FIO_DMASTA_ERR = 1u << 25;
constexpr std::uint32_t FIO_DMASTA_ECC_ERR = 1u << 26;
constexpr std::uint32_t FIO_DMASTA_FAIL = FIO_DMASTA_ERR | FIO_DMASTA_ECC_ERR;

// NAND control: per-operation bits over ctrl_word.
constexpr std::uint32_t NAND_CTR_IDLE_BIT = 0x00800000;
constexpr std::uint32_t NAND_CTR_PROG_ECC = 0x04020000;
constexpr std::uint32_t NAND_CTR_READ = 0x00000400;
constexpr std::uint32_t NAND_CTR_READ_ECC = 0x04080400;
constexpr std::uint32_t NAND_CTR_SPARE = 0x0C000000;
constexpr std::uint32_t NAND_CTR_BANK_ADDR = 0xF0000000;  // byte address bits above 31
constexpr std::uint32_t NAND_CTR_CE_MODE = 0x0000000C;
constexpr std::uint32_t NAND_CTR_CE_SHIFT = 2;
constexpr std::uint32_t NAND_CTR_PROBE_CE = 0x00000008;  // chip-enable mode 2

// NAND commands (ORed into the byte address).
constexpr std::uint32_t NAND_CMD_RESET = 0x2;
constexpr std::uint32_t NAND_CMD_ERASE = 0x9;
constexpr std::uint32_t NAND_CMD_READ_ID = 0xA;
constexpr std::uint32_t NAND_CMD_READ_STATUS = 0xC;
constexpr std::uint32_t NAND_STA_FAIL = 1u << 0;
constexpr std::uint32_t NAND_DONE_BIT = 1u << 0;

// DMA controller, channel 0.
constexpr std::uint32_t DMA_CHAN0_CTR = DMA_BASE + 0x300;
constexpr std::uint32_t DMA_CHAN0_SRC = DMA_BASE + 0x304;
constexpr std::uint32_t DMA_CHAN0_DST = DMA_BASE + 0x308;
constexpr std::uint32_t DMA_CHAN0_STA = DMA_BASE + 0x30C;
constexpr std::uint32_t DMA_CHAN0_DA = DMA_BASE + 0x380;
constexpr std::uint32_t DMA_DONE = DMA_BASE + 0x3F0;
constexpr std::uint32_t DMA_MEM_TO_FIFO = 0x9E800000;
constexpr std::uint32_t DMA_FIFO_TO_MEM = 0xAE800000;
constexpr std::uint32_t DMA_DESCRIPTOR_MODE = 0xC0000000;
constexpr std::uint32_t DMA_CHAN_BUSY = 1u << 31;
constexpr std::uint32_t DMA_DONE_CHAN0 = 1u << 0;
constexpr std::uint32_t DMA_ATTR_MEM_TO_FIFO = 0x01710003;
constexpr std::uint32_t DMA_ATTR_FIFO_TO_MEM = 0x01B10003;
constexpr std::uint32_t DMA_REPORT_DONE = 1u << 22;

// Board wiring.
constexpr std::uint32_t BANK_ENABLE_BIT = 1u << 2;
constexpr std::uint32_t GPIO_NAND_WP = 39;
constexpr std::uint32_t GPIO_NAND_CE[3] = {47, 52, 53};  // banks 2, 3 and 4
constexpr std::uint32_t GPIO1_DATA = GPIO1_BASE + GPIO_DATA_OFFSET;
constexpr std::uint32_t GPIO1_AFSEL = GPIO1_BASE + GPIO_AFSEL_OFFSET;
constexpr std::uint32_t GPIO1_MASK = GPIO1_BASE + GPIO_MASK_OFFSET;

constexpr std::uint32_t NAND_IRQ_LINE = 33;
constexpr std::uint32_t NAND_IRQ_TYPE = 4;  // level high; the line is never enabled
constexpr std::uint32_t ID_READ_TRIES = 5;
constexpr std::uint32_t ID_DEFAULT_PART = 0xADF1;  // maker and device bytes of the built-in part
constexpr std::uint32_t ID_SHARED_A = 0xECD35195;  // IDs that parts with one, two and four banks share
constexpr std::uint32_t ID_SHARED_B = 0xECDCC115;
constexpr std::uint32_t MAX_BANKS = 4;

// Polls are bounded so that a stuck controller fails the operation instead of hanging the run. The
// bound is far above any real busy time: a block erase, the slowest operation, ends within a few
// milliseconds, while this many register reads take over a second on the core.
constexpr std::uint32_t POLL_LIMIT = 10000000;

bool wait_set(std::uint32_t reg, std::uint32_t bit) {
  for (std::uint32_t i = 0; i < POLL_LIMIT; ++i) {
    if (readl(reg) & bit) return true;
  }
  return false;
}

bool wait_nand_done() { return wait_set(NAND_DONE, NAND_DONE_BIT); }

// A command without data: write it, wait for done, clear done.
bool nand_command(std::uint32_t cmd) {
  writel(NAND_CMD, cmd);
  const bool done = wait_nand_done();
  writel(NAND_DONE, 0);
  return done;
}

void write_protect_off() { gpio_set(GPIO_NAND_WP); }
void write_protect_on() { gpio_clr(GPIO_NAND_WP); }

std::uint32_t record_id(const nand_chip_rec& r) {
  return r.maker_id << 24 | r.device_id << 16 | r.id_byte3 << 8 | r.id_byte4;
}

bool ecc_mode() { return nand_db_id == -1 || G_nand_db[nand_db_id]->hw_ecc == 1; }

bool args_ok(std::uint32_t page, std::uint32_t count, const void* buf, const char* message) {
  const std::uint32_t pages = flnand.block_pages;
  if (page >= pages || count == 0 || count > pages || page + count > pages || buf == nullptr) {
    uart_putstr(message);
    return false;
  }
  return true;
}

// The closing step of every program and read: the chip's own pass or fail.
int status_check() {
  writel(NAND_STA, 0);
  if (!nand_command(NAND_CMD_READ_STATUS)) return -1;
  return (readl(NAND_STA) & NAND_STA_FAIL) ? -1 : 0;
}

// The closing step of a program. The chip's fail bit reports the last program or erase and a read
// leaves it standing, so after a failed program every later read's status check would fail too: a
// reset clears it, as after a failed erase.
int program_status_check() {
  if (status_check() == 0) return 0;
  nand_command(NAND_CMD_RESET);
  return -1;
}

// Clears what a transfer leaves set and returns the FIO DMA status it ended with.
std::uint32_t end_transfer() {
  const std::uint32_t status = readl(FIO_DMASTA);
  writel(NAND_DONE, 0);
  writel(FIO_DMASTA, 0);
  writel(DMA_DONE, 0);
  writel(DMA_CHAN0_STA, 0);
  return status;
}

std::uint32_t volatile_report() { return *static_cast<volatile std::uint32_t*>(&G_fio_dmadesc.report); }

// A spare transfer through the descriptor; the caller has filled it and prepared the cache.
int spare_transfer(std::uint32_t addr, std::uint32_t fio_ctr, std::uint32_t start) {
  writel(FIO_CTR, fio_ctr);
  writel(NAND_CTR, flnand.ctrl_word | NAND_CTR_SPARE);
  writel(DMA_CHAN0_DA, dev_addr(&G_fio_dmadesc));
  writel(DMA_CHAN0_CTR, DMA_DESCRIPTOR_MODE);
  writel(FIO_DMAADR, addr);
  writel(FIO_DMACTR, G_fio_dmadesc.byte_count | start);
  bool done = false;
  for (std::uint32_t i = 0; i < POLL_LIMIT && !done; ++i) {
    // The engine writes the report word to memory behind the cache.
    _clean_flush_d_cache();
    done = (readl(NAND_DONE) & NAND_DONE_BIT) && readl(FIO_DMASTA) != 0 && (volatile_report() & DMA_REPORT_DONE) &&
           (readl(DMA_DONE) & DMA_DONE_CHAN0);
  }
  return done ? 0 : -1;
}

void fill_descriptor(std::uint32_t src, std::uint32_t dst, std::uint32_t count, std::uint32_t attr) {
  G_fio_dmadesc.src = src;
  G_fio_dmadesc.dst = dst;
  G_fio_dmadesc.next = 0;
  G_fio_dmadesc.report_addr = dev_addr(&G_fio_dmadesc.report);
  G_fio_dmadesc.byte_count = count * flnand.spare_bytes;
  G_fio_dmadesc.attr = attr;
  G_fio_dmadesc.report = 0;
}

void pack_timings(const nand_chip_rec& r, std::uint32_t* reg) {
  std::uint32_t c[NAND_TIMINGS];
  for (std::uint32_t k = 0; k < NAND_TIMINGS; ++k) {
    const bool minus_one = k == 10 || k == 14 || k == 15 || k == 16 || k == 21 || k == 22;
    c[k] = flash_timing(minus_one ? 1 : 0, r.timing_ns[k]) & 0xFF;
  }
  for (std::uint32_t i = 0; i < 5; ++i) {
    reg[i] = c[4 * i] << 24 | c[4 * i + 1] << 16 | c[4 * i + 2] << 8 | c[4 * i + 3];
  }
  reg[5] = c[20] << 16 | c[21] << 8 | c[22];
}

bool same_id(const nand_chip_rec& r, std::uint32_t id) { return record_id(r) == id; }

// The first slot whose record satisfies the test, or -1.
template <typename Match>
std::int32_t first_slot(Match match) {
  for (std::int32_t i = 0; G_nand_db[i] != nullptr; ++i) {
    if (match(*G_nand_db[i])) return i;
  }
  return -1;
}

std::int32_t choose_record(std::uint32_t id) {
  if (id >> 16 == ID_DEFAULT_PART) return -1;
  const std::int32_t exact = first_slot([id](const nand_chip_rec& r) { return same_id(r, id); });
  if (exact >= 0) {
    if (id != ID_SHARED_A && id != ID_SHARED_B) return exact;
    const std::uint32_t n = static_cast<std::uint32_t>(nand_probe_banks(id, G_nand_db[exact]));
    std::int32_t slot = first_slot([id, n](const nand_chip_rec& r) { return same_id(r, id) && r.bank_count == n; });
    if (slot < 0) slot = first_slot([id](const nand_chip_rec& r) { return same_id(r, id) && r.bank_count == 1; });
    return slot;
  }
  return first_slot([id](const nand_chip_rec& r) { return record_id(r) >> 16 == id >> 16; });
}

void compute_block_map() {
  std::uint32_t sizes[PART_FW_COUNT];
  get_part_size(sizes);
  std::uint32_t s = 0;
  for (std::uint32_t id = 0; id < PART_FW_COUNT; ++id) {
    if (g_part_dev[id] != PART_DEV_NAND) continue;
    const std::uint32_t n = (sizes[id] + flnand.block_bytes - 1) / flnand.block_bytes;
    flnand.part_block_count[id] = n;
    flnand.part_first_block[id] = n ? s : 0;
    s += n;
  }
}

}  // namespace

int nand_probe_banks(std::uint32_t id, const nand_chip_rec* record) {
  if (record == nullptr) return 0;
  const std::uint32_t data = readl(GPIO1_DATA);
  const std::uint32_t afsel = readl(GPIO1_AFSEL);
  const std::uint32_t mask = readl(GPIO1_MASK);

  setbitsl(BANK_ENABLE_REG, BANK_ENABLE_BIT);
  for (std::uint32_t line : GPIO_NAND_CE) gpio_config_hw(line);

  const std::uint64_t bank_bytes =
      std::uint64_t{record->block_pages} * record->bank_blocks * record->main_bytes;
  const std::uint32_t probe = (record->ctrl_word & ~(NAND_CTR_BANK_ADDR | NAND_CTR_CE_MODE)) | NAND_CTR_IDLE_BIT |
                              NAND_CTR_PROBE_CE;
  int banks = 0;
  for (std::uint32_t i = 0; i < MAX_BANKS; ++i) {
    const std::uint64_t addr = i * bank_bytes;
    writel(NAND_CTR, probe | (static_cast<std::uint32_t>(addr >> 32) << 28));
    // An expired wait is no answer: the ID register may still hold the previous bank's ID.
    if (!nand_command(static_cast<std::uint32_t>(addr) | NAND_CMD_READ_ID) || readl(NAND_ID) != id) break;
    ++banks;
  }

  writel(GPIO1_AFSEL, afsel);
  writel(GPIO1_MASK, mask);
  writel(GPIO1_DATA, data);
  return banks;
}

int nand_init() {
  vic_set_type(NAND_IRQ_LINE, NAND_IRQ_TYPE);
  clrbitsl(FIO_DMACTR, FIO_DMACTR_SD_BITS);
  setbitsl(NAND_CTR, NAND_CTR_IDLE_BIT);

  nand_command(NAND_CMD_RESET);
  std::uint32_t id = 0;
  for (std::uint32_t i = 0; i < ID_READ_TRIES && id == 0; ++i) {
    // An expired wait reads as no answer (0), whatever the ID register holds.
    if (nand_command(NAND_CMD_READ_ID)) id = readl(NAND_ID);
  }

  const std::int32_t slot = choose_record(id);
  nand_chip_rec rec;
  if (slot >= 0) {
    std::memcpy(&rec, G_nand_db[slot], sizeof rec);
    rec.bank_count = static_cast<std::uint32_t>(nand_probe_banks(id, &rec));
  } else {
    std::memcpy(&rec, &nand_db_default, sizeof rec);
    rec.bank_count = 1;
  }
  nand_db_id = slot;

  pack_timings(rec, flnand.timing_reg);
  flnand.ctrl_word = rec.ctrl_word;
  flnand.bank_count = rec.bank_count;
  flnand.bank_blocks = rec.bank_blocks;
  flnand.main_bytes = rec.main_bytes;
  flnand.spare_bytes = rec.spare_bytes;
  flnand.block_pages = rec.block_pages;
  flnand.block_bytes = rec.main_bytes * rec.block_pages;

  compute_block_map();

  if (flnand.bank_count == 0) return -1;
  flag_flnand_init = 1;
  return 0;
}

int nand_reset() {
  const std::uint32_t fio = readl(FIO_CTR);
  if (fio & FIO_CTR_RANDOM) writel(FIO_CTR, (fio & ~FIO_CTR_RANDOM) | FIO_CTR_MAIN);
  writel(FIO_DMASTA, 0);
  writel(FIO_DMACTR, FIO_DMACTR_IDLE);

  std::uint32_t ce_mode = 0;
  std::uint32_t ce_lines = 0;
  switch (flnand.bank_count) {
    case 1: ce_mode = 0; ce_lines = 0; break;
    case 2: ce_mode = 1; ce_lines = 1; break;
    case 3: ce_mode = 2; ce_lines = 2; break;
    case 4: ce_mode = 2; ce_lines = 3; break;
    default: ce_mode = ~0u; break;
  }
  if (ce_mode != ~0u) {
    if (flnand.bank_count == 1) {
      clrbitsl(BANK_ENABLE_REG, BANK_ENABLE_BIT);
    } else {
      setbitsl(BANK_ENABLE_REG, BANK_ENABLE_BIT);
    }
    flnand.ctrl_word = (flnand.ctrl_word & ~NAND_CTR_CE_MODE) | ce_mode << NAND_CTR_CE_SHIFT;
    for (std::uint32_t i = 0; i < ce_lines; ++i) gpio_config_hw(GPIO_NAND_CE[i]);
  }

  gpio_config_sw_out(GPIO_NAND_WP);
  gpio_clr(GPIO_NAND_WP);

  writel(NAND_CTR, flnand.ctrl_word);
  writel(NAND_DONE, 0);
  for (std::uint32_t i = 0; i < 6; ++i) writel(NAND_TIM0 + 4 * i, flnand.timing_reg[i]);
  return 0;
}

int nand_set_timing() {
  const nand_chip_rec& rec = nand_db_id == -1 ? nand_db_default : *G_nand_db[nand_db_id];
  pack_timings(rec, flnand.timing_reg);
  for (std::uint32_t i = 0; i < 6; ++i) writel(NAND_TIM0 + 4 * i, flnand.timing_reg[i]);
  return 0;
}

int nand_update_bb_info() {
  // The walk ends at the last block of the part: on a part smaller than the partition layout, blocks
  // behind it do not exist, and counting them as bad would grow the walk without end.
  const std::uint32_t device_blocks = nand_device_blocks();
  std::uint32_t shift = 0;
  for (std::uint32_t id = PART_HAL; id <= PART_ADC; ++id) {
    if (flnand.part_block_count[id] == 0) continue;
    flnand.part_first_block[id] += shift;
    std::uint32_t end = flnand.part_first_block[id] + flnand.part_block_count[id];
    for (std::uint32_t b = flnand.part_first_block[id]; b < end && b < device_blocks; ++b) {
      if (nand_is_bad_block(b) == NAND_BLOCK_FACTORY_BAD) {
        ++flnand.part_block_count[id];
        ++end;
        ++shift;
      }
    }
  }
  return 0;
}

int nand_dev_init() {
  nand_init();
  nand_reset();
  nand_scan_bbt();
  nand_update_bb_info();
  return 0;
}

int nand_is_init() { return flnand.bank_count >= 1 && flnand.bank_count <= MAX_BANKS ? 1 : 0; }

std::uint32_t addr_from_block_page(std::uint32_t block, std::uint32_t page) {
  const std::uint32_t n = block * flnand.block_pages + page;
  return flnand.main_bytes == 512 ? n << 9 : n << 11;
}

int nand_erase_block_raw(std::uint32_t block) {
  write_protect_off();
  writel(FIO_DMACTR, FIO_DMACTR_IDLE);
  writel(FIO_CTR, FIO_CTR_MAIN);
  writel(NAND_CTR, flnand.ctrl_word);
  writel(NAND_DONE, 0);
  writel(NAND_CMD, addr_from_block_page(block, 0) | NAND_CMD_ERASE);
  const bool done = wait_nand_done();
  const std::uint32_t status = readl(FIO_DMASTA);
  writel(NAND_DONE, 0);
  writel(FIO_DMASTA, 0);
  write_protect_on();
  if (!done || (status & FIO_DMASTA_FAIL)) return -1;

  // NAND status is read without clearing it first.
  if (!nand_command(NAND_CMD_READ_STATUS) || (readl(NAND_STA) & NAND_STA_FAIL)) {
    nand_command(NAND_CMD_RESET);
    return -1;
  }
  return 0;
}

int nand_erase_block(std::uint32_t block) {
  if (nand_erase_block_raw(block) != 0) return -1;
  // A block marked bad that erases cleanly is good again.
  if (nand_is_bad_block(block) != 0 && nand_has_bbt() != 0) nand_update_bbt(0, block, 0);
  return 0;
}

int nand_prog_pages(std::uint32_t block, std::uint32_t page, std::uint32_t count, const std::uint8_t* src) {
  const bool ecc = ecc_mode();
  if (!args_ok(page, count, src, "ERR: parameter error in nand_prog_pages()")) return -1;
  const std::uint32_t bytes = count * flnand.main_bytes;

  writel(FIO_DMACTR, FIO_DMACTR_IDLE);
  clean_d_cache(dev_addr(src), bytes);
  write_protect_off();
  writel(FIO_CTR, ecc ? FIO_CTR_MAIN_PROG_ECC : FIO_CTR_MAIN);
  writel(NAND_CTR, ecc ? flnand.ctrl_word | NAND_CTR_PROG_ECC : flnand.ctrl_word);
  writel(DMA_CHAN0_STA, 0);
  writel(DMA_CHAN0_SRC, dev_addr(src));
  writel(DMA_CHAN0_DST, FIO_FIFO);
  writel(DMA_CHAN0_CTR, bytes | DMA_MEM_TO_FIFO);
  writel(FIO_DMAADR, addr_from_block_page(block, page));
  writel(FIO_DMACTR, bytes | FIO_DMA_PROG_MAIN);

  bool done = false;
  for (std::uint32_t i = 0; i < POLL_LIMIT && !done; ++i) {
    done = (readl(NAND_DONE) & NAND_DONE_BIT) && (readl(DMA_DONE) & DMA_DONE_CHAN0) &&
           !(readl(DMA_CHAN0_CTR) & DMA_CHAN_BUSY) && (readl(FIO_DMASTA) & FIO_DMASTA_DONE) &&
           !(readl(FIO_DMACTR) & FIO_DMACTR_BUSY);
  }
  const std::uint32_t status = end_transfer();
  write_protect_on();
  if (!done || (status & FIO_DMASTA_FAIL)) return -1;
  return program_status_check();
}

int nand_read_pages(std::uint32_t block, std::uint32_t page, std::uint32_t count, std::uint8_t* dst,
                    std::uint32_t ecc_on) {
  const bool ecc = ecc_mode() && ecc_on != 0;
  if (!args_ok(page, count, dst, "ERR: parameter error in nand_read_pages()")) return -1;
  const std::uint32_t bytes = count * flnand.main_bytes;

  writel(FIO_DMACTR, FIO_DMACTR_IDLE);
  clean_flush_d_cache(dev_addr(dst), bytes);
  writel(FIO_CTR, ecc ? FIO_CTR_MAIN_READ_ECC : FIO_CTR_MAIN);
  writel(NAND_CTR, flnand.ctrl_word | (ecc ? NAND_CTR_READ_ECC : NAND_CTR_READ));
  writel(DMA_CHAN0_STA, 0);
  writel(DMA_CHAN0_SRC, FIO_FIFO);
  writel(DMA_CHAN0_DST, dev_addr(dst));
  writel(DMA_CHAN0_CTR, bytes | DMA_FIFO_TO_MEM);
  writel(FIO_DMAADR, addr_from_block_page(block, page));
  writel(FIO_DMACTR, bytes | FIO_DMA_READ_MAIN);

  const bool dma_done = wait_set(DMA_DONE, DMA_DONE_CHAN0);
  writel(DMA_DONE, 0);
  writel(DMA_CHAN0_STA, 0);
  const std::uint32_t status = readl(FIO_DMASTA);
  writel(FIO_DMASTA, 0);
  if (!dma_done || (status & FIO_DMASTA_ERR)) return -1;

  if (status & FIO_DMASTA_ECC_ERR) {
    if (ecc_parity_err_chk(block, page, count, dst) == 0) return -1;
  } else if (!wait_nand_done()) {
    return -1;
  }
  writel(NAND_DONE, 0);
  return status_check();
}

int nand_prog_spare(std::uint32_t block, std::uint32_t page, std::uint32_t count, const std::uint8_t* src) {
  if (!args_ok(page, count, src, "ERR: parameter error in nand_prog_spare()")) return -1;
  fill_descriptor(dev_addr(src), FIO_FIFO, count, DMA_ATTR_MEM_TO_FIFO);
  _clean_d_cache();
  write_protect_off();
  const int done = spare_transfer(addr_from_block_page(block, page), FIO_CTR_SPARE_PROG, FIO_DMA_PROG_SPARE);
  const std::uint32_t status = end_transfer();
  write_protect_on();
  if (done != 0 || (status & FIO_DMASTA_FAIL)) return -1;
  return program_status_check();
}

int nand_read_spare(std::uint32_t block, std::uint32_t page, std::uint32_t count, std::uint8_t* dst) {
  if (!args_ok(page, count, dst, "ERR: parameter error in nand_read_spare()")) return -1;
  fill_descriptor(FIO_FIFO, dev_addr(dst), count, DMA_ATTR_FIFO_TO_MEM);
  _clean_flush_d_cache();
  const int done = spare_transfer(addr_from_block_page(block, page), FIO_CTR_MAIN_PROG_ECC, FIO_DMA_READ_SPARE);
  const std::uint32_t status = end_transfer();
  if (done != 0 || (status & FIO_DMASTA_FAIL)) return -1;
  return status_check();
}

int ecc_parity_err_chk(std::uint32_t block, std::uint32_t page, std::uint32_t count, const std::uint8_t* buf) {
  const bool small_page = flnand.main_bytes == 512;
  const std::uint32_t sectors = flnand.main_bytes / 512;
  std::uint32_t total = 0;
  for (std::uint32_t j = 0; j < count; ++j) {
    std::memset(sbuf, 0, sizeof sbuf);
    nand_read_spare(block, page + j, 1, sbuf);  // a failed read leaves sbuf as it is
    for (std::uint32_t q = 0; q < sectors; ++q) {
      std::uint8_t code[3];
      hamming_calculate_ecc_512(buf + j * flnand.main_bytes + 512 * q, code);
      const std::uint8_t* stored = sbuf + (small_page ? 6 : 16 * q + 8);
      std::uint8_t d[3];
      for (std::uint32_t i = 0; i < 3; ++i) d[i] = static_cast<std::uint8_t>(~code[i] ^ stored[i]);
      total += bit_count(d, 3);
      if (total > 1) return 0;
    }
  }
  return static_cast<int>(total);
}

}  // namespace kf
