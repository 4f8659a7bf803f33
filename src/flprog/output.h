// The programming core's console lines: the outcome of an image, a line of the final report, a skipped
// bad block, write progress and the dump of an image header.
#pragma once
#include <cstdint>

#include "kf/image.h"

namespace kf {

// Bits of output_bad_block's kind.
inline constexpr std::uint32_t BAD_BLOCK_INITIAL = 1u << 0;
inline constexpr std::uint32_t BAD_BLOCK_LATE = 1u << 1;

void output_failure(int code);
void output_report(const char* name, std::uint32_t word);
void output_bad_block(std::uint32_t block, std::uint32_t kind);
// The programming loops' progress callback; the second argument is not used. Returns 0.
int output_progress(int percent, int unused);
void output_header(const image_header* header);

}  // namespace kf
