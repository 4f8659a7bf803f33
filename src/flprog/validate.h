// The check that every embedded image passes before anything of it is written.
#pragma once

#include "kf/image.h"

namespace kf {

// Checks the header's magic, version and date and the payload's CRC-32, printing its progress and
// failure lines. Returns 0, or FLPROG_ERR_MAGIC, FLPROG_ERR_VER_NUM, FLPROG_ERR_VER_DATE, FLPROG_ERR_CRC32,
// or FLPROG_ERR_LENGTH when img_len reaches past the end of the image area. Changes nothing.
int flprog_validate_image(const image_header* header);

// True when the img_len payload bytes behind the header end within the image area, so that reading
// them stays inside the memory that holds the images.
bool flprog_payload_in_area(const image_header* header);

// The image area ends at the image table behind the embedded images. A run over images held elsewhere
// sets the end of their area here for its duration; returns the end that was set before.
const void* flprog_set_image_area_end(const void* end);

}  // namespace kf
