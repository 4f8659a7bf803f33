// Reset pulses of the flash-I/O units (flash, xd, cf and the flash-I/O controller itself): hold the
// units in reset, wait, release every unit, wait again.
#pragma once
#include <cstdint>

namespace kf {

// Reset bit of each unit, by index: 0 flash, 1 xd, 2 cf, 3 fio, 4 all four.
extern const std::uint32_t kor_reset_fio_mask_table[5];

inline constexpr std::uint32_t KOR_RESET_FIO_INDEX_FLASH = 0;
inline constexpr std::uint32_t KOR_RESET_FIO_INDEX_XD = 1;
inline constexpr std::uint32_t KOR_RESET_FIO_INDEX_CF = 2;
inline constexpr std::uint32_t KOR_RESET_FIO_INDEX_FIO = 3;
inline constexpr std::uint32_t KOR_RESET_FIO_INDEX_ALL = 4;

// Pulses the units of table entry index (0 to 4) with us microseconds on each side; returns 0.
int kor_reset_fio_register(std::uint32_t index, std::uint32_t us);

int kor_reset_all_func(std::uint32_t us, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_reset_fio_func(std::uint32_t us, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_reset_cf_func(std::uint32_t us, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_reset_xd_func(std::uint32_t us, std::uint32_t, std::uint32_t, std::uint32_t);
int kor_reset_flash_func(std::uint32_t us, std::uint32_t, std::uint32_t, std::uint32_t);

}  // namespace kf
