// The sector-medium device's record, its start-up and its transfers. No card is identified or laid out
// yet, so the record stays without a layout and every transfer fails.
#include "sm/sm.h"

#include "bld/memset.h"
#include "bld/uart.h"
#include "kf/layout.h"
#include "sm/sdmmc.h"

namespace kf {

sm_dev_info G_smdev;

namespace {

// Identifies the card of a valid device type and lays the partitions out from sector 0 on: 0, or a
// negative value. Not built yet: no card is taken.
int sm_identify_and_lay_out(int /*type*/) { return -1; }

bool sm_dev_type_valid(std::uint32_t type) {
  return type == SDMMC_TYPE_HOST0 || type == SDMMC_TYPE_HOST1 || type == SDMMC_TYPE_HOST0_FIO;
}

}  // namespace

int sm_dev_init_flprog(int type) {
  if (type < 0) return type;
  bzero(&G_smdev, sizeof G_smdev);
  G_smdev.sector_size = SM_SECTOR_BYTES;
  G_smdev.dev_type = static_cast<std::uint32_t>(type);
  const int rc = sm_dev_type_valid(G_smdev.dev_type) ? sm_identify_and_lay_out(type) : -1;
  if (rc >= 0) return rc;
  uart_putstr("Secotr-Media initial failure: ");
  uart_putdec(static_cast<std::uint32_t>(type));
  uart_putstr("\r\n");
  return rc;
}

sm_dev_info* sm_get_dev() { return &G_smdev; }

sm_part_range* sm_get_part(int id) {
  if (id < 0 || id >= static_cast<int>(PART_DEV_COUNT)) return nullptr;
  return &G_smdev.part[id];
}

int sm_is_init() { return static_cast<int>(G_smdev.initialized); }

int sm_read_sector(std::uint32_t /*sector*/, std::uint8_t* /*buffer*/, std::uint32_t /*bytes*/) {
  if (G_smdev.initialized == 0) return -1;
  return -1;  // the transfers come with the SD/MMC driver
}

int sm_write_sector(std::uint32_t /*sector*/, const std::uint8_t* /*buffer*/, std::uint32_t /*bytes*/) {
  if (G_smdev.initialized == 0) return -1;
  return -1;  // the transfers come with the SD/MMC driver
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

int sdmmc_prog_bootp() { return 0; }

int sdmmc_prog_accp() { return 0; }

}  // namespace kf
