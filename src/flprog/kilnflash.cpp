// The main run, entered from the reset code once translation, caches, zeroed data and GPIO are in place.
#include "flprog/kilnflash.h"

namespace kf {

int main() { return 0; }

}  // namespace kf
