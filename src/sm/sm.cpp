// The sector-medium device: the card identified through the SD/MMC driver, the partitions laid out on it
// in 512-byte sectors, byte-length transfers and zero fills that start at a sector, and the
// boot-parameter records of the partitions that the card's boot code loads.
#include "sm/sm.h"

#include "bld/memcpy.h"
#include "bld/memset.h"
#include "bld/uart.h"
#include "kf/flash_records.h"
#include "kf/layout.h"
#include "sm/sdmmc.h"

namespace kf {

sm_dev_info G_smdev;

namespace {

constexpr int SM_FAILED = -1;

// The device types that name a card host: bits 3, 4 and 11.
constexpr std::uint32_t SM_DEV_TYPE_MAX = SDMMC_TYPE_HOST0_FIO;
constexpr std::uint32_t SM_DEV_TYPE_SET =
    1u << SDMMC_TYPE_HOST0 | 1u << SDMMC_TYPE_HOST1 | 1u << SDMMC_TYPE_HOST0_FIO;
static_assert(SM_DEV_TYPE_SET == 0x818);

// The media partitions' sectors: prf and cal at the card's end, raw behind the firmware partitions, stg
// from a 4 MiB boundary.
constexpr std::uint32_t SM_PRF_SECTORS = 512;
constexpr std::uint32_t SM_CAL_SECTORS = 1024;
constexpr std::uint32_t SM_RAW_SECTORS = 0x3000;
constexpr std::uint32_t SM_STG_ALIGN_SECTORS = 8192;

constexpr std::uint32_t SM_LOAD_ADDR_BLD = 0xC0000000;
constexpr std::uint32_t SM_LOAD_ADDR_PBA_PRI = 0xC0100000;

// The partial sector of a transfer, handed to the SD host's DMA.
alignas(32) std::uint8_t sm_sector_buf[SM_SECTOR_BYTES];
// The meta record of sm_dev_init.
alignas(32) part_meta sm_meta;
// Set only while sm_dev_init reads the meta record, which it must do before its layout is complete.
bool sm_reading_meta;

bool on_medium(std::uint32_t id) { return g_part_dev[id] == PART_DEV_SM; }

// Sectors of a partition of bytes bytes, the last one partly used.
std::uint32_t sectors_of(std::uint32_t bytes) {
  return bytes / SM_SECTOR_BYTES + (bytes % SM_SECTOR_BYTES != 0 ? 1 : 0);
}

void put_failure(int type) {
  uart_putstr("Secotr-Media initial failure: ");
  uart_putdec(static_cast<std::uint32_t>(type));
  uart_putstr("\r\n");
}

// What both start-ups do first: the record cleared for a device of this type, the card identified and
// its capacity stored. 0, the identification's negative code, or SM_FAILED for a type that names no
// card host or a card without sectors.
int identify_card(int type) {
  bzero(&G_smdev, sizeof G_smdev);
  G_smdev.sector_size = SM_SECTOR_BYTES;
  G_smdev.dev_type = static_cast<std::uint32_t>(type);
  if (G_smdev.dev_type > SM_DEV_TYPE_MAX || (SM_DEV_TYPE_SET & 1u << G_smdev.dev_type) == 0) return SM_FAILED;
  const int rc = sdmmc_init(G_smdev.dev_type, SDMMC_MODE_AUTO);
  // Every type's card has its capacity read, host 0 with the flash I/O bit set as well: that card is
  // laid out as the other hosts' cards are.
  G_smdev.total_sectors = sdmmc_get_total_sectors();
  if (rc < 0) return rc;
  if (G_smdev.total_sectors == 0) return SM_FAILED;
  return rc;
}

// Places the partition ranges of the identified card; false when the card is too small for them.
bool lay_out() {
  std::uint32_t sizes[PART_FW_COUNT];
  get_part_size(sizes);
  sm_part_range* part = G_smdev.part;
  std::uint32_t next = 0;
  const auto place = [&](std::uint32_t id, std::uint32_t count) {
    part[id] = {next, count};
    next += count;
  };
  if (on_medium(PART_BST)) place(PART_BST, sectors_of(sizes[PART_BST]));
  place(PART_PTB, sectors_of(sizes[PART_PTB]));
  for (std::uint32_t id = PART_BLD; id < PART_FW_COUNT; ++id) {
    if (on_medium(id)) place(id, sectors_of(sizes[id]));
  }

  const std::uint32_t total = G_smdev.total_sectors;
  std::uint32_t usable_end = total;
  if (on_medium(PART_PRF) && on_medium(PART_CAL)) {
    // A card without room for both would give them ranges wrapped past sector 0.
    if (total < SM_PRF_SECTORS + SM_CAL_SECTORS) return false;
    part[PART_CAL] = {total - SM_CAL_SECTORS, SM_CAL_SECTORS};
    part[PART_PRF] = {total - SM_CAL_SECTORS - SM_PRF_SECTORS, SM_PRF_SECTORS};
    usable_end = part[PART_PRF].start;
  }
  if (on_medium(PART_RAW)) place(PART_RAW, SM_RAW_SECTORS);
  if (on_medium(PART_STG2)) part[PART_STG2] = {0, 0};

  const std::uint64_t stg = (std::uint64_t{next} + SM_STG_ALIGN_SECTORS - 1) / SM_STG_ALIGN_SECTORS * SM_STG_ALIGN_SECTORS;
  if (stg >= usable_end) return false;
  part[PART_STG] = {static_cast<std::uint32_t>(stg), usable_end - static_cast<std::uint32_t>(stg)};
  return true;
}

// A transfer needs a laid-out device, or the meta read of sm_dev_init that lays it out.
bool transfers_allowed() { return G_smdev.initialized != 0 || sm_reading_meta; }

}  // namespace

int sm_dev_init_flprog(int type) {
  if (type < 0) return type;
  int rc = identify_card(type);
  if (rc >= 0 && !lay_out()) rc = SM_FAILED;
  if (rc < 0) {
    put_failure(type);
    return rc;
  }
  G_smdev.initialized = 1;
  return rc;
}

int sm_dev_init(int type) {
  if (type < 0) return type;
  const int rc = identify_card(type);
  if (rc < 0) {
    put_failure(type);
    return rc;
  }
  std::uint32_t sizes[PART_FW_COUNT];
  get_part_size(sizes);
  G_smdev.part[PART_PTB] = {sectors_of(sizes[PART_BST]), sectors_of(sizes[PART_PTB])};
  sm_reading_meta = true;
  const int meta_rc = flprog_get_meta(reinterpret_cast<std::uint8_t*>(&sm_meta));
  sm_reading_meta = false;
  if (meta_rc < 0) {
    uart_putstr("Secotr-Media get_meta fail\r\n");
    put_failure(type);
    return meta_rc;
  }
  for (std::uint32_t id = 0; id < PART_DEV_COUNT; ++id) {
    if (id == PART_PTB || on_medium(id)) G_smdev.part[id] = {sm_meta.part[id].start, sm_meta.part[id].count};
  }
  G_smdev.initialized = 1;
  return meta_rc;
}

sm_dev_info* sm_get_dev() { return &G_smdev; }

sm_part_range* sm_get_part(int id) {
  if (id < 0 || id >= static_cast<int>(PART_DEV_COUNT)) return nullptr;
  return &G_smdev.part[id];
}

int sm_is_init() { return static_cast<int>(G_smdev.initialized); }

int sm_read_sector(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t bytes) {
  if (!transfers_allowed() || bytes == 0) return SM_FAILED;
  const std::uint32_t whole = bytes / SM_SECTOR_BYTES;
  const std::uint32_t rest = bytes % SM_SECTOR_BYTES;
  int rc = whole > 0 ? sdmmc_read_sector(sector, static_cast<int>(whole), buffer) : 0;
  if (rest > 0) {
    // Only a sector that was read reaches the buffer: the sector buffer may still hold another's bytes.
    const int last = sdmmc_read_sector(sector + whole, 1, sm_sector_buf);
    if (last >= 0) memcpy(buffer + whole * SM_SECTOR_BYTES, sm_sector_buf, static_cast<std::int32_t>(rest));
    if (rc >= 0) rc = last;
  }
  return rc;
}

int sm_write_sector(std::uint32_t sector, const std::uint8_t* buffer, std::uint32_t bytes) {
  if (!transfers_allowed() || bytes == 0) return SM_FAILED;
  const std::uint32_t whole = bytes / SM_SECTOR_BYTES;
  const std::uint32_t rest = bytes % SM_SECTOR_BYTES;
  int rc = whole > 0 ? sdmmc_write_sector(sector, static_cast<int>(whole), buffer) : 0;
  if (rest > 0) {
    // The partial sector goes out padded with zeros, never with bytes of an earlier transfer.
    memcpy(sm_sector_buf, buffer + whole * SM_SECTOR_BYTES, static_cast<std::int32_t>(rest));
    bzero(sm_sector_buf + rest, static_cast<std::int32_t>(SM_SECTOR_BYTES - rest));
    const int last = sdmmc_write_sector(sector + whole, 1, sm_sector_buf);
    if (rc >= 0) rc = last;
  }
  return rc;
}

int sm_erase_sector(std::uint32_t sector, std::uint32_t count) {
  std::uint8_t* zeros = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(g_hugebuf_addr));
  constexpr std::uint32_t chunk_bytes = SM_ERASE_CHUNK_SECTORS * SM_SECTOR_BYTES;
  bzero(zeros, static_cast<std::int32_t>(chunk_bytes));
  int rc = 0;
  for (std::uint32_t i = 0; i < count / SM_ERASE_CHUNK_SECTORS; ++i) {
    rc = sm_write_sector(sector, zeros, chunk_bytes);
    if (rc < 0) return rc;
    sector += SM_ERASE_CHUNK_SECTORS;
  }
  const std::uint32_t rest = count % SM_ERASE_CHUNK_SECTORS;
  if (rest != 0) rc = sm_write_sector(sector, zeros, rest * SM_SECTOR_BYTES);
  return rc;
}

int create_parameter(int id, sm_boot_param* record) {
  bzero(record, sizeof *record);
  record->magic = SM_BOOT_PARAM_MAGIC;
  record->word2 = SM_BOOT_PARAM_WORD2;
  std::uint32_t load_addr = 0;
  switch (id) {
    case PART_BLD:
      load_addr = SM_LOAD_ADDR_BLD;
      break;
    case PART_PBA:
    case PART_PRI:
      load_addr = SM_LOAD_ADDR_PBA_PRI;
      break;
    default:
      return SM_FAILED;
  }
  record->start = G_smdev.part[id].start;
  record->count = G_smdev.part[id].count;
  record->load_addr = load_addr;
  return 0;
}

int sdmmc_prog_bootp() { return 0; }

int sdmmc_prog_accp() { return 0; }

int sm_read_data() { return SM_FAILED; }

}  // namespace kf
