// What the inspector reads: a raw NAND dump as kilnflash-sim saves it (for every page of every bank its
// main bytes, then its spare bytes), or an image of a card's sectors. Pages and sectors are read from the
// file as they are asked for, so dumps of the largest parts need no memory of their size.
#pragma once
#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kf/sim/nand_part.h"

namespace kf::sim {
class InputFile;
class NandFlash;
}  // namespace kf::sim

namespace kf::tools {

using Bytes = std::vector<std::uint8_t>;

// Bad input to the inspector: one line that says what is wrong with which file or option.
class InspectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NandDump {
 public:
  // Opens the dump read-only; throws InspectError when it cannot be read or its size does not fit the part.
  NandDump(const std::string& path, const sim::PartDescription& part);
  // The chip model's storage as it stands, read as a dump of it would be (for tests).
  explicit NandDump(const sim::NandFlash& flash);

  const std::string& path() const { return path_; }
  const sim::PartDescription& part() const { return part_; }
  const sim::NandGeometry& geometry() const { return part_.geometry; }

  // One page, main bytes then spare bytes; blocks are numbered over all banks.
  Bytes page(std::uint32_t block, std::uint32_t page) const;
  Bytes spare(std::uint32_t block, std::uint32_t page) const;

 private:
  std::string path_;
  sim::PartDescription part_;
  const sim::NandFlash* flash_ = nullptr;
  Bytes read(std::uint32_t block, std::uint32_t page, std::uint32_t column, std::uint32_t len) const;

  mutable std::ifstream in_;
};

// A card image: the card's sectors of 512 bytes from sector 0, as many as the file holds.
class CardImage {
 public:
  static constexpr std::uint32_t kSectorBytes = 512;

  // Throws sim::FileError for a file that cannot be read, InspectError for one that is empty, not whole
  // sectors, or more sectors than a card's 32-bit sector numbers reach.
  explicit CardImage(const std::string& path);
  ~CardImage();

  const std::string& path() const;
  std::uint32_t sectors() const { return sectors_; }
  // len bytes from the start of a sector; the bytes past the card's end are not there (the result is
  // shorter).
  Bytes read(std::uint32_t sector, std::uint64_t len) const;

 private:
  std::unique_ptr<sim::InputFile> file_;
  std::uint32_t sectors_ = 0;
};

}  // namespace kf::tools
