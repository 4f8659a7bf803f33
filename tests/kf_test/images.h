// Embedded images for host tests, placed in the host build's image area (from firmware_start up to the
// image table) as the packer lays them out, with the header writer of image_bytes.h.
#pragma once
#include <cstdint>

#include "kf/image.h"
#include "kf/layout.h"
#include "kf_test/image_bytes.h"

namespace kf::test {

inline std::uint8_t* images_start() { return reinterpret_cast<std::uint8_t*>(std::uintptr_t{firmware_start}); }
inline std::uint8_t* images_end() { return reinterpret_cast<std::uint8_t*>(&__END_FIRMWARE_IMAGE__); }

// Writes a header at `at` with img_len random payload bytes behind it.
inline const image_header* place_image(std::uint8_t* at, const ImageFields& f) {
  write_image(at, f);
  return reinterpret_cast<const image_header*>(at);
}

}  // namespace kf::test
