// A raw NAND dump as kilnflash-sim saves it: for every page of every bank its main bytes, then its spare
// bytes. Pages are read from the file as they are asked for, so dumps of the largest parts need no
// memory of their size.
#pragma once
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kf/sim/nand_part.h"

namespace kf::tools {

// Bad input to the inspector: one line that says what is wrong with which file or option.
class InspectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NandDump {
 public:
  // Opens the dump read-only; throws InspectError when it cannot be read or its size does not fit the part.
  NandDump(const std::string& path, const sim::PartDescription& part);

  const std::string& path() const { return path_; }
  const sim::PartDescription& part() const { return part_; }
  const sim::NandGeometry& geometry() const { return part_.geometry; }

  // One page, main bytes then spare bytes; blocks are numbered over all banks.
  std::vector<std::uint8_t> page(std::uint32_t block, std::uint32_t page) const;
  std::vector<std::uint8_t> spare(std::uint32_t block, std::uint32_t page) const;

 private:
  std::string path_;
  sim::PartDescription part_;
  std::vector<std::uint8_t> read(std::uint32_t block, std::uint32_t page, std::uint32_t column, std::uint32_t len) const;

  mutable std::ifstream in_;
};

}  // namespace kf::tools
