// The main run.
#pragma once

namespace kf {

int main();

}  // namespace kf
