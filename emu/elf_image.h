// The image as the emulator loads it: the loadable bytes and the symbols of kilnflash.elf.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kf::emu {

struct Symbol {
  std::string raw;        // the name as it stands in the ELF symbol table
  std::string demangled;  // C++ names without their parameter list ("kf::mmu_init"), else == raw
  std::uint32_t addr;
  std::uint32_t size;
  bool function;
};

class ElfImage {
 public:
  // IMAGE is kilnflash.bin with kilnflash.elf beside it, or the ELF itself. Throws std::runtime_error
  // with a one-line message when a file cannot be read or is not what it should be.
  static ElfImage load(const std::string& image_path);

  std::uint32_t load_addr() const { return load_addr_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const std::string& elf_path() const { return elf_path_; }

  // A routine or object by the name written in the code: with or without "kf::", or the C name.
  std::optional<std::uint32_t> find(const std::string& name) const;
  std::uint32_t address_of(const std::string& name) const;  // throws when the name is unknown
  // The symbol whose address is exactly addr ("" when none); C-linkage names are preferred.
  std::string name_at(std::uint32_t addr) const;
  const std::vector<Symbol>& symbols() const { return symbols_; }

 private:
  std::uint32_t load_addr_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::vector<Symbol> symbols_;
  std::string elf_path_;
};

}  // namespace kf::emu
