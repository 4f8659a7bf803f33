// Result codes of the programming core: 0 for success, a negative code for each kind of failure. Codes
// -1 to -8 have a text in FLPROG_ERR_STR, indexed by the code's magnitude; the others have none. And the
// result block in which the host finds one result word per partition after the run.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bld/partition.h"
#include "kf/layout.h"

namespace kf {

inline constexpr int FLPROG_OK = 0;
inline constexpr int FLPROG_ERR_MAGIC = -1;
inline constexpr int FLPROG_ERR_LENGTH = -2;
inline constexpr int FLPROG_ERR_CRC32 = -3;
inline constexpr int FLPROG_ERR_VER_NUM = -4;
inline constexpr int FLPROG_ERR_VER_DATE = -5;
inline constexpr int FLPROG_ERR_PROGRAM = -6;
inline constexpr int FLPROG_ERR_GET_PTB = -7;
inline constexpr int FLPROG_ERR_SET_PTB = -8;
inline constexpr int FLPROG_ERR_SET_META = -19;
inline constexpr int FLPROG_ERR_GET_META = -20;
inline constexpr int FLPROG_ERR_SET_LOG = -21;
inline constexpr int FLPROG_ERR_GET_LOG = -22;
inline constexpr int FLPROG_ERR_RAW_SPACE = -23;
inline constexpr int FLPROG_ERR_PRF_SPACE = -25;
inline constexpr int FLPROG_ERR_CAL_SPACE = -26;

inline constexpr std::uint32_t FLPROG_ERR_STR_COUNT = 9;
extern const char* const FLPROG_ERR_STR[FLPROG_ERR_STR_COUNT];

// A partition's result word: the image's extent in the low 24 bits, the magnitude of its result code in
// the high 8 bits.
inline constexpr std::uint32_t FLPROG_RESULT_LEN_MASK = 0x00FFFFFF;
inline constexpr std::uint32_t FLPROG_RESULT_CODE_SHIFT = 24;

// The magnitude of a result code, also for the most negative int.
inline constexpr std::uint32_t flprog_code_magnitude(int code) {
  return code < 0 ? 0u - static_cast<std::uint32_t>(code) : static_cast<std::uint32_t>(code);
}

// A result word from a length and the magnitude of a code.
inline constexpr std::uint32_t flprog_result_word(std::uint32_t length, std::uint32_t magnitude) {
  return (length & FLPROG_RESULT_LEN_MASK) | magnitude << FLPROG_RESULT_CODE_SHIFT;
}

// The result block at __kilnflash_result: the magic, the partitions whose programming failed, and one
// result word per partition id. Little-endian words.
inline constexpr std::uint32_t RESULT_MAGIC = 0xB0329AC3;

struct result_block {
  std::uint32_t magic;
  std::uint32_t failed_mask;                  // bit i: programming partition i returned FLPROG_ERR_PROGRAM
  std::uint32_t part_result[PART_DEV_COUNT];  // flprog_result_word of each partition id, 0 for none
};
static_assert(offsetof(result_block, magic) == 0 && offsetof(result_block, failed_mask) == 4);
static_assert(offsetof(result_block, part_result) == 8);
static_assert(sizeof(result_block) == 88);

inline result_block& flprog_result_block() { return *reinterpret_cast<result_block*>(__kilnflash_result); }

}  // namespace kf
