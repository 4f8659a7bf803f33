// sdmmc_command of the image on the emulated core, called through kilnflash-sim as a user calls it: on a
// host that nobody powered or clocked it times out after its limit in virtual time, and on a host set up
// for identification with an empty slot it fails at once with the command time-out error, and with a
// card it is answered. Each costs few instructions, since the SD host lets virtual time run on while the
// driver polls it.
#include <gtest/gtest.h>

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
};

TEST_F(SdmmcOnCore, CommandEightOnEachKindOfHost) {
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

}  // namespace
}  // namespace kf::test
