// The flash partitions as the host tools name them: what the packer's size words, the inspector's
// readings and the simulator's result report call each partition id.
#pragma once
#include <array>
#include <string_view>

namespace kf::sim {

// The partitions, in id order: 0 to 14 take the images, 15 to 19 are the media partitions.
inline constexpr std::array<std::string_view, 20> kPartitionNames = {
    "bst", "ptb", "bld", "hal", "pba", "pri", "sec", "bak", "rmd", "rom",
    "dsp", "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal"};

}  // namespace kf::sim
