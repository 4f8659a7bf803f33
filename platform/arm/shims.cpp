// C-linkage entry points of the image: the names that the reset code and the compiler reach.
#include "bld/armcache.h"
#include "bld/gpio.h"
#include "bld/mmu.h"
#include "flprog/kilnflash.h"

extern "C" {
void mmu_init() { kf::mmu_init(); }
void _enable_dcache() { kf::_enable_dcache(); }
void gpio_init() { kf::gpio_init(); }
int main() { return kf::main(); }
}
