// The image as the emulator loads it: the loadable bytes and the symbols of kilnflash.elf.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kf::emu {

// The DRAM of the board, into which the image is loaded and in which it runs.
inline constexpr std::uint32_t kDramBase = 0xC0000000;
inline constexpr std::uint32_t kDramSize = 0x10000000;  // 256 MiB

struct Symbol {
  std::string raw;        // the name as it stands in the ELF symbol table
  std::string demangled;  // C++ names, a routine's without its parameter list ("kf::mmu_init"), else == raw
  std::uint32_t addr;
  std::uint32_t size;
  bool routine;  // code that can be called: a function, or a label in an executable section
};

class ElfImage {
 public:
  // IMAGE is kilnflash.bin with kilnflash.elf beside it (holding the ELF's loadable bytes, no more and no
  // fewer), or the ELF itself; its loadable bytes must lie in the RAM of ram_size bytes from ram_base
  // (the machine's DRAM; by default anywhere). Throws std::runtime_error with a one-line message when a
  // file cannot be read or is not what it should be.
  static ElfImage load(const std::string& image_path, std::uint32_t ram_base = 0, std::uint32_t ram_size = UINT32_MAX);
  // The ELF that holds the symbols of IMAGE.
  static std::string elf_path_of(const std::string& image_path);

  std::uint32_t load_addr() const { return load_addr_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const std::string& elf_path() const { return elf_path_; }

  // A routine or object by the name written in the code: with or without "kf::", or the C name.
  std::optional<std::uint32_t> find(const std::string& name) const;
  std::uint32_t address_of(const std::string& name) const;  // throws when the name is unknown
  // The routine of that name, found as find() finds symbols; throws when there is none, when the name is
  // data, or when it names more than one routine.
  std::uint32_t routine_address(const std::string& name) const;
  // The symbol whose address is exactly addr ("" when none); C-linkage names are preferred.
  std::string name_at(std::uint32_t addr) const;
  const std::vector<Symbol>& symbols() const { return symbols_; }

 private:
  std::vector<const Symbol*> named(const std::string& name) const;

  std::uint32_t load_addr_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::vector<Symbol> symbols_;
  std::string elf_path_;
};

}  // namespace kf::emu
