// The image loader of kilnflash-sim and kilnflash-inspect: an ELF's loadable segments, which must lie in
// the board's DRAM, and its symbols (libelf), the .bin beside it, and the symbol lookups of --call.
// Input: one byte (bit 1: load a .bin of the ELF's loadable bytes beside it as well, and one with a byte
// changed), then the ELF. A file that cannot be used is refused with a one-line error; a .bin with the
// ELF's bytes is taken, one with other bytes refused.
#include <stdexcept>

#include "emu/elf_image.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr std::size_t kLookedUp = 64;           // symbols whose lookups are tried
constexpr std::size_t kMaxBinBytes = 1u << 20;  // the .bin is written only for images up to this size

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kf;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.u8();
  const std::string elf = fuzz::scratch_path("image.elf");
  fuzz::write_file(elf, in.rest());
  std::optional<emu::ElfImage> img;
  try {
    img = emu::ElfImage::load(elf, emu::kDramBase, emu::kDramSize);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (img->bytes().empty()) fuzz::finding("an image without loadable bytes was taken");
  for (std::size_t i = 0; i < img->symbols().size() && i < kLookedUp; ++i) {
    const emu::Symbol& s = img->symbols()[i];
    if (!img->find(s.raw)) fuzz::finding("symbol " + s.raw + " is not found by its name");
    (void)img->name_at(s.addr);
    try {
      (void)img->routine_address(s.demangled);
    } catch (const std::runtime_error&) {
    }
  }
  if ((mode & 2) && img->bytes().size() <= kMaxBinBytes) {
    const std::string bin = fuzz::scratch_path("image.bin");
    fuzz::write_file(bin, img->bytes());
    if (emu::ElfImage::load(bin, emu::kDramBase, emu::kDramSize).bytes() != img->bytes()) {
      fuzz::finding("the .bin beside the ELF reads as another");
    }
    fuzz::Bytes changed = img->bytes();
    changed[changed.size() / 2] ^= 1;
    fuzz::write_file(bin, changed);
    try {
      (void)emu::ElfImage::load(bin, emu::kDramBase, emu::kDramSize);
      fuzz::finding("a .bin with other bytes than the ELF's was taken");
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
