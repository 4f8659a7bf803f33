// The main run: the whole programming run from the clock set-up to the report, and the hooks that a build
// may add before and after the programming.
#pragma once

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

}  // namespace kf
