// The sequential reader as the image runs it on the emulated core, driven through kilnflash-sim's command
// line: a page run over a factory-bad block into emulated DRAM, a read off the device's last block, and
// the empty NOR reader.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "kf/sim/clock.h"
#include "kf/sim/nand_ecc.h"
#include "kf/sim/nand_flash.h"
#include "kf/sim/text.h"
#include "kf_test/machine_fixture.h"
#include "kf_test/tool_fixture.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

CommandResult run_sim(const std::string& args) { return run_command(std::string(KF_SIM_EXE) + " " + args); }

// Where the reads land. Emulated DRAM runs up to 0xCFFFFFFF, and the run uses nothing above the last
// area of the image's memory map: the 128 KiB zero buffer that starts at the end of the huge buffer
// (__bld_hugebuf, 0xC1B00000 in this build). Both addresses lie on cache lines, as DMA targets must.
constexpr std::uint32_t kDst = 0xC4000000;
constexpr std::uint32_t kEndDst = 0xC4100000;
constexpr std::uint32_t kZeroBufferBytes = 128 * 1024;

// Every call gets this many instructions: several times what start-up takes, and far too few for a step
// over bad blocks that would run on towards four billion blocks.
constexpr std::uint32_t kCallBudget = 2'000'000;

class NorCore : public ToolTest {};

// A page of the pattern in main bytes, with the controller's ECC bytes over it, so that a checked read
// accepts it.
void store_page(sim::NandFlash& flash, std::uint32_t block, std::uint32_t page) {
  const std::uint32_t main = flash.geometry().main_bytes;
  std::vector<std::uint8_t> data(main);
  for (std::uint32_t i = 0; i < main; ++i) {
    data[i] = static_cast<std::uint8_t>(block * 29 + page * 13 + i * 3 + (i >> 9));
  }
  flash.poke(block, page, 0, data);
  const sim::SpareLayout& layout = sim::spare_layout(main);
  for (std::uint32_t q = 0; q < layout.sectors; ++q) {
    const std::array<std::uint8_t, 3> code = sim::sector_ecc(data.data() + 512 * q);
    flash.poke(block, page, main + layout.ecc_byte(q),
               {static_cast<std::uint8_t>(~code[0]), static_cast<std::uint8_t>(~code[1]),
                static_cast<std::uint8_t>(~code[2])});
  }
}

TEST_F(NorCore, ReadsPagesOverAFactoryBadBlockIntoDramAndStopsAtTheDeviceEnd) {
  ASSERT_GE(kDst, emu::ElfImage::load(image_elf()).address_of("__bld_hugebuf") + kZeroBufferBytes);

  // The default part with block 6 factory bad; data in the pages the read covers, and in the bad block
  // too, so that reading it instead of stepping over it shows.
  sim::Clock clock;
  sim::NandScenario scenario;
  scenario.bad_blocks = {6};
  sim::NandFlash flash(scenario, clock);
  for (std::uint32_t page = 0; page < 64; ++page) {
    store_page(flash, 5, page);
    store_page(flash, 6, page);
    store_page(flash, 7, page);
  }
  const fs::path dump = dir / "nand.dump";
  flash.save_dump(dump.string());

  const fs::path pages = dir / "pages.bin";
  const std::string board = " --quiet --bad-blocks 6 --nand-dump " + dump.string();
  const std::string calls = " --call set_part_dev --call nand_dev_init --call nand_read 5 60 10 " + sim::hex(kDst) +
                            " --call nand_read 1023 60 10 " + sim::hex(kEndDst) + " --call nor_read_data";
  const CommandResult r = run_sim(image_bin() + board + calls + " --max-instructions " + std::to_string(kCallBudget) +
                                  " --json " + (dir / "r.json").string() + " --dump-mem " + sim::hex(kDst) + " " +
                                  std::to_string(10 * 2048) + " " + pages.string());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto j = json(dir / "r.json");
  EXPECT_EQ(j["stop"], "returned");
  // The read from the last block takes its pages 60 to 63 and finds no block behind it.
  EXPECT_EQ(j["returns"], (nlohmann::json{0, 0, 1, 0xFFFFFFFFu, 0xFFFFFFFFu}));

  std::vector<std::uint8_t> expected;
  for (std::uint32_t page = 60; page < 64; ++page) {
    const std::vector<std::uint8_t> p = flash.peek(5, page);
    expected.insert(expected.end(), p.begin(), p.begin() + 2048);
  }
  for (std::uint32_t page = 0; page < 6; ++page) {
    const std::vector<std::uint8_t> p = flash.peek(7, page);
    expected.insert(expected.end(), p.begin(), p.begin() + 2048);
  }
  std::ifstream in(pages, std::ios::binary);
  const std::vector<std::uint8_t> read{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(read == expected) << "the ten pages as the flash holds them";
}

}  // namespace
}  // namespace kf::test
