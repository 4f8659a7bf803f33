// The programming core's two buffers. They are handed to the flash controller's DMA, so they are static
// and aligned to the cache line.
#include "flprog/firmfl.h"

namespace kf {

alignas(32) std::uint8_t page_data[FIRMFL_BUF_BYTES];
alignas(32) std::uint8_t check_buf[FIRMFL_BUF_BYTES];

}  // namespace kf
