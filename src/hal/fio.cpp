// Flash-I/O reset pulses. The reset register is written whole, so a pulse also releases any unit that
// was held in reset before it.
#include "hal/fio.h"

#include "hal/rct.h"

namespace kf {

namespace {
constexpr std::uint32_t FIO_RESET_OFFSET = 0x74;  // one bit per unit: 1 holds it in reset
constexpr std::uint32_t RELEASE_ALL = 0;
}  // namespace

const std::uint32_t kor_reset_fio_mask_table[5] = {0x1, 0x2, 0x4, 0x8, 0xF};

int kor_reset_fio_register(std::uint32_t index, std::uint32_t us) {
  kor_rct_write(FIO_RESET_OFFSET, kor_reset_fio_mask_table[index]);
  kor_hal_delay(us);
  kor_rct_write(FIO_RESET_OFFSET, RELEASE_ALL);
  kor_hal_delay(us);
  return 0;
}

int kor_reset_all_func(std::uint32_t us, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_reset_fio_register(KOR_RESET_FIO_INDEX_ALL, us);
}

int kor_reset_fio_func(std::uint32_t us, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_reset_fio_register(KOR_RESET_FIO_INDEX_FIO, us);
}

int kor_reset_cf_func(std::uint32_t us, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_reset_fio_register(KOR_RESET_FIO_INDEX_CF, us);
}

int kor_reset_xd_func(std::uint32_t us, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_reset_fio_register(KOR_RESET_FIO_INDEX_XD, us);
}

int kor_reset_flash_func(std::uint32_t us, std::uint32_t, std::uint32_t, std::uint32_t) {
  return kor_reset_fio_register(KOR_RESET_FIO_INDEX_FLASH, us);
}

}  // namespace kf
