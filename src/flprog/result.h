// Result codes of the programming core: 0 for success, a negative code for each kind of failure. Codes
// -1 to -8 have a text in FLPROG_ERR_STR, indexed by the code's magnitude; the others have none.
#pragma once
#include <cstdint>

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

}  // namespace kf
