// The SD/MMC driver of the image on the emulated core, called through kilnflash-sim as a user calls it.
// sdmmc_command: on a host that nobody powered or clocked it times out after its limit in virtual time,
// and on a host set up for identification with an empty slot it fails at once with the command time-out
// error, and with a card it is answered. sdmmc_init identifies an SDHC card and an eMMC card on either
// host, and 2 MiB go from a card image into memory, back onto the card elsewhere and into memory again.
// Each costs few instructions, since the SD host and timer 3 let virtual time run on while the driver
// polls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kf_test/machine_fixture.h"
#include "kf_test/tool_fixture.h"

namespace kf::test {
namespace {

class SdmmcOnCore : public ToolTest {};

struct Case {
  const char* name;
  const char* calls;
  std::vector<std::int32_t> returns;
  const char* console;
  std::uint64_t min_ns, max_ns;  // virtual time of the whole run
};

const Case kCases[] = {
    {"HostNeverPoweredOrClocked", " --call sdmmc_command 0x081A 0x1AA 1000", {-1},
     "sdmmc_command( 0x0000081a ) timeout\r\n", 1000000000, 1010000000},
    {"HostSetUpWithoutACard",
     " --call sdmmc_select_host 3 --call sdmmc_host_setup --call sdmmc_command 0x081A 0x1AA 1000", {0, 0, -2},
     "sdmmc_command( 0x0000081a ) [ 0x00000001 , 0x00008000 ] failed\r\n", 0, 10000000},
    // The card answers at the identification clock, 400 kHz / 256: 104 clocks, 67 ms.
    {"HostSetUpWithAnSdhcCard",
     " --sd-card sdhc --call sdmmc_select_host 3 --call sdmmc_host_setup --call sdmmc_command 0x081A 0x1AA 1000",
     {0, 0, 0}, "", 66000000, 70000000},
    // Identification at 400 kHz / 256 takes about 1.3 s for an SD card; an MMC card runs it at 48 MHz / 256.
    {"SdhcIdentifiedOnHost0", " --boot sd --sd-card sdhc --sd-size 8G --call sdmmc_init 3 0 --call sdmmc_get_total_sectors",
     {0, 16777216}, "", 1000000000, 2000000000},
    {"EmmcIdentifiedOnHost1", " --sd-card 1:emmc --call sdmmc_init 4 0 --call sdmmc_get_total_sectors", {0, 8388608},
     "sdmmc_command( 0x0000081a ) [ 0x00000001 , 0x00008000 ] failed\r\n"
     "sdmmc_command( 0x0000371a ) [ 0x00000001 , 0x00008000 ] failed\r\n",
     100000000, 500000000},
};

TEST_F(SdmmcOnCore, CommandsAndIdentificationOnEachKindOfHost) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string json_file = (dir / (std::string(c.name) + ".json")).string();
    const std::string console_file = (dir / (std::string(c.name) + ".txt")).string();
    const CommandResult r = run_command(std::string(KF_SIM_EXE) + " " + image_bin() + " --json " + json_file +
                                        " --console " + console_file + c.calls);
    EXPECT_EQ(r.status, 0) << r.out;
    const nlohmann::json j = json(json_file);
    std::vector<std::int32_t> returns;
    for (const auto& v : j["returns"]) returns.push_back(static_cast<std::int32_t>(v.get<std::uint32_t>()));
    EXPECT_EQ(returns, c.returns);
    std::ifstream in(console_file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.console);
    EXPECT_GE(j["virtual_ns"].get<std::uint64_t>(), c.min_ns);
    EXPECT_LE(j["virtual_ns"].get<std::uint64_t>(), c.max_ns);
    EXPECT_LT(j["instructions"].get<std::uint64_t>(), 10000000u) << "boot and the calls";
  }
}

std::uint8_t pattern(std::uint64_t sector, std::uint32_t byte) {
  return static_cast<std::uint8_t>(sector * 131 + byte * 7 + (byte >> 8) + 1);
}

TEST_F(SdmmcOnCore, TwoMebibytesGoThroughMemoryAndBackOntoTheCardImage) {
  constexpr std::uint64_t kCardBytes = 8ull << 30;
  constexpr std::uint32_t kSectors = 4096;  // 2 MiB
  constexpr std::uint32_t kSector = 512;
  // A card image with 2 MiB of data at sector 0, the rest a hole.
  const std::string image = (dir / "card.img").string();
  {
    std::ofstream out(image, std::ios::binary);
    std::vector<char> data(std::size_t{kSectors} * kSector);
    for (std::uint32_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(pattern(i / kSector, i % kSector));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  std::filesystem::resize_file(image, kCardBytes);
  const std::string back = (dir / "back.bin").string();
  const std::string json_file = (dir / "run.json").string();
  // Free DRAM behind everything the image uses: the data at 0xC4000000, read back to 0xC4400000.
  const CommandResult r = run_command(
      std::string(KF_SIM_EXE) + " " + image_bin() + " --quiet --sd-card sdhc --sd-size 8G --sd-image " + image +
      " --json " + json_file + " --call sdmmc_init 3 0 --call sdmmc_read_sector 0 4096 0xC4000000" +
      " --call sdmmc_write_sector 8192 4096 0xC4000000 --call sdmmc_read_sector 8192 4096 0xC4400000" +
      " --dump-mem 0xC4400000 0x200000 " + back);
  ASSERT_EQ(r.status, 0) << r.out;
  const nlohmann::json j = json(json_file);
  EXPECT_EQ(j["returns"], nlohmann::json::array({0, 0, 0, 0}));
  EXPECT_EQ(j["sd"][0]["blocks_written"], kSectors);
  EXPECT_TRUE(j["sd"][0]["protocol_errors"].empty());
  EXPECT_LT(j["instructions"].get<std::uint64_t>(), 100000000u);

  std::ifstream saved(image, std::ios::binary);
  std::ifstream read_back(back, std::ios::binary);
  std::vector<char> at0(std::size_t{kSectors} * kSector), at8192(at0.size()), mem(at0.size());
  saved.read(at0.data(), static_cast<std::streamsize>(at0.size()));
  saved.seekg(8192ll * kSector);
  saved.read(at8192.data(), static_cast<std::streamsize>(at8192.size()));
  read_back.read(mem.data(), static_cast<std::streamsize>(mem.size()));
  ASSERT_TRUE(saved && read_back);
  for (std::size_t i = 0; i < at0.size(); ++i) {
    const auto want = static_cast<char>(pattern(i / kSector, static_cast<std::uint32_t>(i % kSector)));
    ASSERT_EQ(at8192[i], want) << "saved image, byte " << i << " of sector 8192 on";
    ASSERT_EQ(mem[i], want) << "memory read back, byte " << i;
  }
  EXPECT_EQ(at0, at8192) << "the source sectors kept";
  EXPECT_EQ(std::filesystem::file_size(image), kCardBytes);
}

}  // namespace
}  // namespace kf::test
