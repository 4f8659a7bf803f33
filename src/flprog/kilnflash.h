// The programming runs: the main run from the clock set-up to the report, with the hooks that a build may
// add before and after the programming, and the run over an image table that a caller supplies.
#pragma once
#include <cstdint>

namespace kf {

// The banner printed at the start of the run.
extern const char* const KILNFLASH_LOGO;

// Optional routines of a build, called with the command area's address; their result is ignored. They are
// weak references: a build that does not provide one leaves its address null, and the run then neither
// announces nor calls it.
[[gnu::weak]] int hook_pre_kilnflash(void* command);
[[gnu::weak]] int hook_post_kilnflash(void* command);

// Programs every embedded image into its partition, fills the result block and prints the report.
// Returns 0.
int main();

// Programs the images of the caller's table on devices that the caller has set up: 32 begin and then 32
// end offsets from the table's address, little-endian words at any alignment; slot i (0 and 2 to 14) goes
// to partition i. limit bounds the end offsets: the size of the area, from the table on, that holds the
// images. Every slot must hold an image within the area, or nothing is written and the result is minus
// the number of refused slots. Otherwise the bad-block table is rebuilt, each image programmed (on a
// sector medium the boot strap slot yields the boot-parameter record in sector 1 instead) and a report
// printed, and the result is 0 whatever the single images did. The host's result block is not touched.
int prog_firmware(const std::uint8_t* table, std::uint32_t limit);

}  // namespace kf
