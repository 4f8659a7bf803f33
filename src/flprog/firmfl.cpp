// The programming core's two buffers. They are handed to the flash controller's and the SD hosts' DMA, so
// they are static and aligned to the cache line; aligned to their own size, each lies inside one 512 KB
// DMA window of the SD hosts, so that a full chunk of the sector loop moves in one transfer each way.
#include "flprog/firmfl.h"

namespace kf {

alignas(FIRMFL_BUF_BYTES) std::uint8_t page_data[FIRMFL_BUF_BYTES];
alignas(FIRMFL_BUF_BYTES) std::uint8_t check_buf[FIRMFL_BUF_BYTES];

}  // namespace kf
