// What kilnflash-inspect makes of the flash that a test left: the chip model is saved as a raw dump into a
// temporary file, which the inspector's reader then reads as it reads a user's dump.
#pragma once
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "kf/sim/nand_flash.h"
#include "tools/inspect/bad_blocks.h"

namespace kf::test {

inline std::filesystem::path temp_dump_path() {
  static std::atomic<unsigned> serial{0};
  return std::filesystem::temp_directory_path() /
         ("kf-inspect-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".bin");
}

inline tools::BadBlockReport inspect_bad_blocks(const sim::NandFlash& nand) {
  const std::filesystem::path path = temp_dump_path();
  nand.save_dump(path.string());
  struct Remove {
    std::filesystem::path p;
    ~Remove() { std::filesystem::remove(p); }
  } remove{path};
  return tools::inspect_bad_blocks(tools::NandDump(path.string(), nand.part()));
}

}  // namespace kf::test
