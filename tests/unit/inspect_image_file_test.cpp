// kilnflash-inspect's reader of the image file a run programmed (--image): the slots it takes from the
// image table as the utility walks them, and the files it refuses with one line.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "tools/inspect/image_file.h"
#include "tools/pack/format.h"

namespace kf::tools {
namespace {

namespace fs = std::filesystem;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Extent {
  std::uint32_t slot, begin, end;
};

// A .bin alone: a bld image at 2048, then the image table with the given slot words besides bld's.
Bytes image_bin(const std::vector<Extent>& extents) {
  Bytes b(2048 + kHeaderBytes + 1000, 0);
  for (std::size_t i = 0; i < 1000; ++i) b[2048 + kHeaderBytes + i] = static_cast<std::uint8_t>(i * 7);
  put32(b, 2048 + kHeaderCrc32, static_cast<std::uint32_t>(::crc32(0, &b[2048 + kHeaderBytes], 1000)));
  put32(b, 2048 + kHeaderVerNum, 0x00010003);
  put32(b, 2048 + kHeaderVerDate, 0x07E1010B);
  put32(b, 2048 + kHeaderImgLen, 1000);
  put32(b, 2048 + kHeaderMagic, kImageMagic);
  const std::size_t t = b.size();
  b.resize(t + 0x624, 0);
  put32(b, t + 4 * 2, 2048);
  put32(b, t + 0x80 + 4 * 2, static_cast<std::uint32_t>(t));
  for (const Extent& e : extents) {
    put32(b, t + 4 * e.slot, e.begin);
    put32(b, t + 0x80 + 4 * e.slot, e.end);
  }
  put32(b, t + 0x100, kTableMagic);
  for (std::size_t i = 0; i < kPartitionSizes.size(); ++i) put32(b, t + 0x104 + 4 * i, kPartitionSizes[i]);
  return b;
}

// A 32-bit ARM ELF of loadable segments of four bytes at these addresses, without sections.
Bytes arm_elf(const std::vector<std::uint32_t>& addresses) {
  Elf32_Ehdr h{};
  std::memcpy(h.e_ident, ELFMAG, SELFMAG);
  h.e_ident[EI_CLASS] = ELFCLASS32;
  h.e_ident[EI_DATA] = ELFDATA2LSB;
  h.e_ident[EI_VERSION] = EV_CURRENT;
  h.e_type = ET_EXEC;
  h.e_machine = EM_ARM;
  h.e_version = EV_CURRENT;
  h.e_phoff = sizeof h;
  h.e_ehsize = sizeof h;
  h.e_phentsize = sizeof(Elf32_Phdr);
  h.e_phnum = static_cast<Elf32_Half>(addresses.size());
  Bytes b(sizeof h + addresses.size() * (sizeof(Elf32_Phdr) + 4), 0xA5);
  std::memcpy(b.data(), &h, sizeof h);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_offset = static_cast<Elf32_Off>(sizeof h + addresses.size() * sizeof ph + 4 * i);
    ph.p_vaddr = ph.p_paddr = addresses[i];
    ph.p_filesz = ph.p_memsz = 4;
    ph.p_flags = PF_R;
    std::memcpy(&b[sizeof h + i * sizeof ph], &ph, sizeof ph);
  }
  return b;
}

class InspectImageFile : public ::testing::Test {
 protected:
  InspectImageFile() : dir(fs::temp_directory_path() / ("kf-image-file-" + std::to_string(::getpid()))) {
    fs::create_directories(dir);
  }
  ~InspectImageFile() override { fs::remove_all(dir); }

  std::string write(const std::string& name, const Bytes& b) const {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return path;
  }

  fs::path dir;
};

// The utility takes a slot's extent, end - begin, as a signed word: no image unless above 0, whatever
// the two offsets are.
TEST_F(InspectImageFile, TakesTheSlotsWhoseExtentAsASignedWordIsAboveZero) {
  const struct {
    const char* what;
    Extent extent;
    bool listed;
  } cases[] = {
      {"begin with the sign bit, end small", {5, 0x80000000, 0x100}, false},
      {"end below begin", {10, 0x900, 0x800}, false},
      {"begin wrapping below the image base", {9, 0xFFFFFF00, 0x100}, true},
  };
  for (const auto& c : cases) {
    const ImageFile f = read_image_file(write("k.bin", image_bin({c.extent})));
    ASSERT_EQ(f.slots.size(), c.listed ? 2u : 1u) << c.what;
    EXPECT_EQ(f.slots[0].slot, 2u) << c.what;
    EXPECT_EQ(f.slots[0].refused, "") << c.what;
    if (c.listed) {
      EXPECT_EQ(f.slots[1].refused, "its header lies outside the image") << c.what;
    }
  }
}

// The loadable bytes of the ELF are what the utility runs: outside the DRAM it is loaded into they are
// refused before any memory is taken for them.
TEST_F(InspectImageFile, RefusesAnElfWhoseLoadableBytesLeaveTheDram) {
  for (const std::vector<std::uint32_t>& at : {std::vector<std::uint32_t>{0x00000000, 0xFFFFFFF0},
                                               std::vector<std::uint32_t>{0xC0100000, 0xCFFFFFFE}}) {
    const std::string path = write("k.elf", arm_elf(at));
    try {
      (void)read_image_file(path);
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), path + " does not fit in DRAM at its load address");
    }
  }
  const emu::ElfImage in = emu::ElfImage::load(write("in.elf", arm_elf({emu::kDramBase, emu::kDramBase + 0x1000})),
                                               emu::kDramBase, emu::kDramSize);
  EXPECT_EQ(in.bytes().size(), 0x1004u);
}

}  // namespace
}  // namespace kf::tools
