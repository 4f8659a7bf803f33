// Where the emulated instructions of a run go: instructions per routine of the image, counted per
// translated block with the block's instruction count (no per-instruction hook), each routine's own and
// with the routines it calls, in sections (the boot, each call of --call, or the whole run).
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "emu/elf_image.h"

struct uc_struct;

namespace kf::emu {

class Profile {
 public:
  explicit Profile(const ElfImage& image);

  // Closes the open section and opens the next; the blocks that follow count in it.
  void begin_section(std::string title);
  // A translated block of `instructions` instructions from addr has run. A block at a routine's first
  // instruction is a call of it, returning to the link register's address (read from uc only then).
  void block(std::uint32_t addr, std::uint64_t instructions, uc_struct* uc);
  // The table of every section, each sorted by the routines' own instruction counts.
  std::string table();

 private:
  struct Routine {
    std::uint32_t addr, end;
    std::string name;
  };
  struct Frame {
    std::uint32_t routine;
    std::uint32_t ret;
    std::uint64_t at;  // the section's instruction count when the routine was entered
  };
  struct Section {
    std::string title;
    std::uint64_t instructions = 0;
    std::vector<std::uint64_t> self, total;  // per routine, the last entry for code outside every routine
  };

  std::uint32_t routine_at(std::uint32_t addr);
  void pop();
  void end_section();

  std::vector<Routine> routines_;  // by address
  std::unordered_map<std::uint32_t, std::uint32_t> block_routine_;
  std::vector<Section> sections_;
  std::vector<Frame> stack_;
  std::vector<std::uint32_t> active_;  // frames of each routine on the stack
};

}  // namespace kf::emu
