// A set of images from a manifest, laid out behind one another as the image build links them, and the
// image table behind the last one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace kf::tools {

struct PlacedImage {
  std::uint32_t slot;
  std::uint32_t begin;  // offset from the start of the images area
  Bytes image;          // header and payload
};

struct ImageSet {
  std::vector<PlacedImage> images;  // in slot order
  std::vector<std::string> inputs;  // the manifest and every file it names
};

// Reads the manifest (JSON, paths relative to its folder) and packs or checks every image it lists.
ImageSet load_manifest(const std::string& manifest_path);

// Writes into dir: images.bin (the images area), images.S (the assembler source that places it and the
// image table), images.ld (the absolute offset symbols, a linker script of assignments only) and, when
// depfile is not empty, a make-style list of the inputs for the build to track.
void write_image_set(const ImageSet& set, const std::string& dir, const std::string& depfile);

}  // namespace kf::tools
