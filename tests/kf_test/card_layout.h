// The sector layout of a card with every partition on it, as the sector-medium device's design lists it:
// the oracle of the host tests and the tests on the emulated core.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

namespace kf::test {

// Start and count of partition ids 0 to 19.
using SectorRanges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

inline SectorRanges full_card_layout(std::uint32_t t) {
  return {{0, 4},          {4, 512},        {516, 512},           {1028, 512},     {1540, 0},
          {1540, 40960},   {42500, 0},      {42500, 0},           {42500, 0},      {42500, 53248},
          {95748, 9216},   {104964, 0},     {104964, 0},          {104964, 0},     {104964, 0},
          {104964, 12288}, {0, 0},          {122880, t - 124416}, {t - 1536, 512}, {t - 1024, 1024}};
}

}  // namespace kf::test
