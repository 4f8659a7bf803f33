// A set of images from a manifest, laid out behind one another as the image build links them, and the
// image table behind the last one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "kf/sim/files.h"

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

// The files that `table` writes, planned in a FileSet before anything is read: images.bin (the images
// area), images.S (the assembler source that places it and the image table) and images.ld (the absolute
// offset symbols, a linker script of assignments only) in dir, and, when depfile is not empty, a make-style
// list of the inputs for the build to track. Missing folders are made when the files are written.
struct TableOutputs {
  std::string dir;  // absolute
  sim::OutputFile* blob = nullptr;
  sim::OutputFile* source = nullptr;
  sim::OutputFile* symbols = nullptr;
  sim::OutputFile* depfile = nullptr;
};
TableOutputs plan_table_outputs(sim::FileSet& files, const std::string& dir, const std::string& depfile);

// Reads the manifest (JSON, paths relative to its folder) and packs or checks every image it lists; each
// file is added to `files` as an input before it is read.
ImageSet load_manifest(const std::string& manifest_path, sim::FileSet& files);

// Writes the set into the planned outputs, which the caller then commits.
void write_image_set(const ImageSet& set, const TableOutputs& out);

}  // namespace kf::tools
