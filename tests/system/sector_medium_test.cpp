// The sector-medium device of the image on the emulated core, called through kilnflash-sim on a
// sector-medium boot: the layout of cards of several sizes as G_smdev holds it in memory (and as
// kilnflash-inspect computes it), the start-up's failure line, and the sector loop's data and the
// partition table in the saved card image, read by the test and by kilnflash-inspect.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "kf_test/card_layout.h"
#include "kf_test/machine_fixture.h"
#include "kf_test/tool_fixture.h"

namespace kf::test {
namespace {

class SectorMediumOnCore : public ToolTest {
 protected:
  std::string file(const std::string& name) const { return (dir / name).string(); }
  std::string text(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::uint8_t> bytes(const std::string& name, std::uint64_t at, std::size_t n) const {
    std::vector<std::uint8_t> b(n);
    std::ifstream in(file(name), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    EXPECT_TRUE(in) << name;
    return b;
  }
  // A blank card image of `card_bytes` with `data` at byte `at`.
  void card_image(const std::string& name, std::uint64_t card_bytes, std::uint64_t at = 0,
                  const std::vector<std::uint8_t>& data = {}) const {
    {
      std::ofstream out(file(name), std::ios::binary);
      out.seekp(static_cast<std::streamoff>(at));
      out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    std::filesystem::resize_file(file(name), card_bytes);
  }
  std::vector<std::int32_t> returns(const std::string& json_name) {
    std::vector<std::int32_t> r;
    const nlohmann::json j = json(file(json_name));
    for (const auto& v : j["returns"]) r.push_back(static_cast<std::int32_t>(v.get<std::uint32_t>()));
    return r;
  }
  const emu::ElfImage image = emu::ElfImage::load(image_elf());
};

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// G_smdev: 20 ranges of start and count, then initialized, dev_type, sector_size and total_sectors.
constexpr std::uint32_t kRecordBytes = 20 * 8 + 4 * 4;

TEST_F(SectorMediumOnCore, LaysOutCardsAsTheRecordInMemoryShows) {
  struct Case {
    const char* name;
    const char* card;  // --sd-card and --sd-size
    int type;
    std::uint32_t total;
    int result;
  } cases[] = {
      {"Sdhc8GiB", "sdhc --sd-size 8G", 3, 16777216, 0},
      {"Emmc4GiBOnHost1", "1:emmc --sd-size 1:4G", 4, 8388608, 0},
      {"Sectors124448", "sdsc --sd-size 124448s", 3, 124448, 0},
      {"Sectors124416", "sdsc --sd-size 124416s", 3, 124416, -1},
  };
  const std::uint32_t record = image.address_of("kf::G_smdev");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string card = (c.type == 4 ? "1:" : "") + file(name + ".img");
    const CommandResult r = run_command(
        std::string(KF_SIM_EXE) + " " + image_bin() + " --quiet --boot sd --sd-card " + c.card + " --sd-image " + card +
        " --json " + file(name + ".json") + " --console " + file(name + ".txt") +
        " --call set_part_dev --call sm_dev_init_flprog " + std::to_string(c.type) + " --dump-mem " +
        std::to_string(record) + " " + std::to_string(kRecordBytes) + " " + file(name + ".bin"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(returns(name + ".json"), (std::vector<std::int32_t>{0, c.result}));
    const std::vector<std::uint8_t> dev = bytes(name + ".bin", 0, kRecordBytes);
    SectorRanges ranges;
    for (std::size_t id = 0; id < 20; ++id) ranges.emplace_back(le32(dev, 8 * id), le32(dev, 8 * id + 4));
    EXPECT_EQ(le32(dev, 160), c.result == 0 ? 1u : 0u) << "initialized";
    EXPECT_EQ(le32(dev, 164), static_cast<std::uint32_t>(c.type));
    EXPECT_EQ(le32(dev, 168), 512u);
    EXPECT_EQ(le32(dev, 172), c.total);
    SectorRanges want = full_card_layout(c.total);
    if (c.result != 0) {
      EXPECT_EQ(text(name + ".txt"), "Secotr-Media initial failure: 3\r\n");
      want[17] = {0, 0};  // stg would start at prf
      EXPECT_EQ(ranges, want);
      continue;
    }
    EXPECT_EQ(text(name + ".txt").find("Secotr-Media"), std::string::npos) << text(name + ".txt");
    EXPECT_EQ(ranges, want);
    // The inspector's own reading of the layout of a card of that size.
    const CommandResult inspect = run_command(std::string(KF_INSPECT_EXE) + " --sd-image " + file(name + ".img") +
                                              " --json " + file(name + ".inspect.json"));
    EXPECT_EQ(inspect.status, 0) << inspect.out;
    SectorRanges inspected;
    const nlohmann::json j = json(file(name + ".inspect.json"));
    for (const auto& p : j["layout"]["partitions"]) {
      inspected.emplace_back(p["start"].get<std::uint32_t>(), p["count"].get<std::uint32_t>());
    }
    EXPECT_EQ(inspected, ranges);
  }
}

std::uint8_t pattern(std::uint32_t i) { return static_cast<std::uint8_t>(i * 7 + (i >> 9) + 1); }

// 0x4001 bytes are read from the card at sector 300000 into free DRAM and written into rom (sectors
// 42500 on) by the sector loop with the console's progress lines: a chunk of 0x4000 bytes and one of 8
// at 32 sectors further. Then a blank table is repaired and written into ptb.
TEST_F(SectorMediumOnCore, TheSectorLoopsDataAndTheTableStandInTheSavedCardImage) {
  constexpr std::uint32_t kLength = 0x4001, kRom = 42500, kSource = 300000;
  std::vector<std::uint8_t> data(kLength);
  for (std::uint32_t i = 0; i < kLength; ++i) data[i] = pattern(i);
  card_image("card.img", 8ull << 30, std::uint64_t{kSource} * 512, data);
  {
    std::fstream f(file("card.img"), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>((kRom + 33) * 512));
    f.write(std::string(512, '\x3C').data(), 512);  // the sector behind the data
  }
  const std::string progress = std::to_string(image.address_of("kf::output_progress"));
  const CommandResult r = run_command(
      std::string(KF_SIM_EXE) + " " + image_bin() + " --quiet --boot sd --sd-card sdhc --sd-size 8G --sd-image " +
      file("card.img") + " --json " + file("run.json") + " --console " + file("run.txt") +
      " --call set_part_dev --call sm_dev_init_flprog 3 --call sm_read_sector 300000 0xC8000000 0x4001" +
      " --call sm_prog_sector_loop 0xC8000000 0x4001 42500 53248 " + progress +
      " --call memset 0xC8010000 0xFF 4096 --call flprog_set_part_table 0xC8010000");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::int32_t> rets = returns("run.json");
  ASSERT_EQ(rets.size(), 6u);
  EXPECT_EQ(rets[3], 0) << "the loop";
  EXPECT_EQ(rets[5], 0) << "the table";
  EXPECT_EQ(text("run.txt"), "progress: 100%\rprogress: 100%\r");

  // The data, the last chunk's padding and the rest of its sector zero, the sector behind untouched.
  const std::vector<std::uint8_t> rom = bytes("card.img", std::uint64_t{kRom} * 512, 34 * 512);
  EXPECT_EQ(std::vector<std::uint8_t>(rom.begin(), rom.begin() + kLength), data);
  EXPECT_EQ(std::vector<std::uint8_t>(rom.begin() + kLength, rom.begin() + 33 * 512),
            std::vector<std::uint8_t>(33 * 512 - kLength, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(rom.begin() + 33 * 512, rom.end()), std::vector<std::uint8_t>(512, 0x3C));

  // The table at ptb's first sector, as the inspector reads the card.
  const CommandResult inspect =
      run_command(std::string(KF_INSPECT_EXE) + " --sd-image " + file("card.img") + " --json " + file("inspect.json"));
  EXPECT_EQ(inspect.status, 0) << inspect.out;
  const nlohmann::json j = json(file("inspect.json"));
  EXPECT_TRUE(j["agree"].get<bool>()) << j["disagreements"];
  const nlohmann::json& table = j["records"]["table"];
  EXPECT_EQ(table["device_magic"], 0x8732DFE6u);
  EXPECT_EQ(table["cmdline"], "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full");
  for (std::size_t id = 0; id < 15; ++id) EXPECT_EQ(table["entries"][id]["magic"], 0x8732DFE6u) << id;
  const std::vector<std::uint8_t> ptb = bytes("card.img", 4 * 512, 4096);
  EXPECT_EQ(le32(ptb, 0x88A), 0x8732DFE6u) << "from the first sector of ptb";
}

}  // namespace
}  // namespace kf::test
