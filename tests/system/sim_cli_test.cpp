// kilnflash-sim as a user runs it: exit status, the closing line, the JSON report, calls and dumps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "emu/board_options.h"
#include "kf_test/machine_fixture.h"
#include "kf_test/tool_fixture.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

using Result = CommandResult;

Result run_sim(const std::string& args) { return run_command(std::string(KF_SIM_EXE) + " " + args); }

class SimCli : public ToolTest {};

// The rows of the README's option table of kilnflash-sim, "| `--name VALUE` | meaning |": name -> VALUE.
std::map<std::string, std::string> readme_options() {
  std::ifstream in(KF_README);
  std::string line;
  while (std::getline(in, line) && line != "## Running the simulator") {
  }
  while (std::getline(in, line) && line.rfind("| option |", 0) != 0) {
  }
  std::getline(in, line);  // |---|---|
  std::map<std::string, std::string> rows;
  const std::regex row(R"(^\| `(--[a-z-]+) ?(.*?)` \|)");
  for (std::smatch m; std::getline(in, line) && std::regex_search(line, m, row);) {
    rows[m[1]] = std::regex_replace(m[2].str(), std::regex(R"(\\\|)"), "|");
  }
  return rows;
}

TEST_F(SimCli, TheReadmeTableHasTheOptionsOfHelpAndTheBoardOptionsAsDescribed) {
  const Result help = run_sim("--help");
  ASSERT_EQ(help.status, 0) << help.out;
  std::set<std::string> in_help;
  std::istringstream lines(help.out);
  const std::regex option_line(R"(^  (--[a-z][a-z-]*))");
  for (std::string line; std::getline(lines, line);) {
    if (std::smatch m; std::regex_search(line, m, option_line) && m[1] != "--help") in_help.insert(m[1]);
  }
  const auto readme = readme_options();
  std::set<std::string> in_readme;
  for (const auto& [name, value] : readme) in_readme.insert(name);
  EXPECT_EQ(in_readme, in_help);
  ASSERT_FALSE(emu::board_options().empty());
  for (const emu::BoardOption& o : emu::board_options()) {
    const std::string name = std::string("--") + o.key;
    EXPECT_EQ(readme.count(name) ? readme.at(name) : "(no row)", o.value_name) << name;
    EXPECT_NE(help.out.find("  " + name + " " + o.value_name), std::string::npos) << name;
  }
}

TEST_F(SimCli, EveryBoardOptionIsAScenarioKeyThatMergesByItsKind) {
  nlohmann::json file;
  for (const emu::BoardOption& o : emu::board_options()) {
    file[o.key] = o.kind == emu::OptionKind::value ? nlohmann::json("f") : nlohmann::json::array({"f1", 2});
  }
  std::ofstream(dir / "all.json") << file.dump();
  const auto text = [](const emu::BoardOptions& b, const emu::BoardOption& o) {
    if (const auto* t = std::get_if<std::string emu::BoardOptions::*>(&o.field)) return b.**t;
    std::string joined;
    for (const std::string& v : b.*std::get<std::vector<std::string> emu::BoardOptions::*>(o.field)) joined += v + ";";
    return joined;
  };
  emu::BoardOptions from_file, with_command_line;
  for (const emu::BoardOption& o : emu::board_options()) {
    std::visit([&](auto field) {
      if constexpr (std::is_same_v<decltype(field), std::string emu::BoardOptions::*>) {
        with_command_line.*field = "c";
      } else {
        with_command_line.*field = {"c"};
      }
    }, o.field);
  }
  emu::merge_scenario_file((dir / "all.json").string(), from_file);
  emu::merge_scenario_file((dir / "all.json").string(), with_command_line);
  for (const emu::BoardOption& o : emu::board_options()) {
    SCOPED_TRACE(o.key);
    switch (o.kind) {
      case emu::OptionKind::value:
        EXPECT_EQ(text(from_file, o), "f");
        EXPECT_EQ(text(with_command_line, o), "c");
        break;
      case emu::OptionKind::repeated:
        EXPECT_EQ(text(from_file, o), "f1;2;");
        EXPECT_EQ(text(with_command_line, o), "f1;2;c;");
        break;
      case emu::OptionKind::comma_list:
        EXPECT_EQ(text(from_file, o), "f1,2");
        EXPECT_EQ(text(with_command_line, o), "c");
        break;
    }
  }
}

TEST_F(SimCli, DefaultRunEndsAtDoneWithStatusZero) {
  const Result r = run_sim(image_bin() + " --json " + (dir / "r.json").string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("kilnflash-sim: stopped at done"), std::string::npos) << r.out;
  const auto j = json(dir / "r.json");
  EXPECT_EQ(j["stop"], "done");
  EXPECT_EQ(j["mode"], "sys");
  EXPECT_GT(j["virtual_ns"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(j["flash_busy_ns"], 0u) << "a run that touches no flash";
  EXPECT_EQ(j["busy_ns"], (nlohmann::json{{"nand", 0}}));
  EXPECT_NE(r.out.find(", flash busy 0%)\n"), std::string::npos) << "no device was busy: no shares" << r.out;
  EXPECT_TRUE(j["unclaimed"].empty());
}

TEST_F(SimCli, CallsRunInOrderAndReportTheirResults) {
  // gpio_get reads the defaults that the reset code loaded: line 40 high, line 43 low.
  const Result r = run_sim(image_elf() + " --json " + (dir / "r.json").string() +
                           " --call gpio_get 40 --call kf::gpio_get 0x2B --call unlock_i_cache_ways 0x1F");
  EXPECT_EQ(r.status, 0) << r.out;
  const auto j = json(dir / "r.json");
  EXPECT_EQ(j["stop"], "returned");
  EXPECT_EQ(j["returns"], (nlohmann::json{1, 0, 0xF}));
  EXPECT_EQ(j["return"], 0xF);
}

TEST_F(SimCli, BusyTimeIsReportedPerDevice) {
  const Result r = run_sim(image_elf() + " --quiet --json " + (dir / "r.json").string() +
                           " --call set_part_dev --call nand_dev_init");
  EXPECT_EQ(r.status, 0) << r.out;
  const auto j = json(dir / "r.json");
  const auto nand = j["busy_ns"]["nand"].get<std::uint64_t>();
  EXPECT_GT(nand, 0u) << "the bad-block table was written";
  EXPECT_EQ(j["flash_busy_ns"], nand) << "all devices together";
  const std::string share = std::to_string(nand * 100 / j["virtual_ns"].get<std::uint64_t>()) + "%";
  EXPECT_NE(r.out.find("flash busy " + share + " (nand " + share + "))\n"), std::string::npos) << r.out;
}

TEST_F(SimCli, DumpMemWritesTheBytesOfEmulatedMemory) {
  const fs::path out = dir / "head.bin";
  const Result r = run_sim(image_bin() + " --quiet --dump-mem 0xC0100040 16 " + out.string());
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream in(out, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 0x00u);  // first NOP word after the result address
  EXPECT_EQ(static_cast<unsigned char>(bytes[7]), 0xE1u);
}

TEST_F(SimCli, ARunThatEndsInAHandlerFailsAndNamesIt) {
  // A line number far above 127 makes gpio_get read outside every mapping.
  const Result r = run_sim(image_elf() + " --json " + (dir / "r.json").string() + " --call gpio_get 0x20000000");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("data_abort"), std::string::npos) << r.out;
  const auto j = json(dir / "r.json");
  EXPECT_EQ(j["stop"], "exception");
  EXPECT_EQ(j["handler"], "data_abort");
  EXPECT_EQ(j["mode"], "abt");
}

TEST_F(SimCli, BudgetStopIsReported) {
  const Result r = run_sim(image_bin() + " --max-instructions 1000 --json " + (dir / "r.json").string());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(json(dir / "r.json")["stop"], "budget");
}

TEST_F(SimCli, BadInputGetsOneLineAndStatusTwo) {
  const std::string missing = (dir / "none.bin").string();
  const auto scenario = [this](const std::string& name, const std::string& text) {
    std::ofstream((dir / name).string()) << text;
    return " --scenario " + (dir / name).string();
  };
  const struct {
    std::string args;
    std::string says;
  } cases[] = {
      {missing, "cannot read"},
      {image_bin() + " --no-such-option", "kilnflash-sim:"},
      {image_bin() + " --max-instructions lots", "kilnflash-sim:"},
      {image_bin() + " --call no_such_routine", "no symbol no_such_routine"},
      {image_bin() + " --call gpio_get 12x", "not a 32-bit number"},
      {image_bin() + " --call gpio_get 1 2 3 4 5 6 7", "kilnflash-sim:"},
      {image_bin() + " --dump-mem 0xC0100000 4", "kilnflash-sim:"},
      {image_bin() + " --nand no_such_part", "--nand"},
      {image_bin() + " --banks 5", "--banks"},
      {image_bin() + " --bad-blocks 1,x", "--bad-blocks"},
      {image_bin() + " --fault melt:3", "--fault"},
      {image_bin() + " --seed -1", "--seed"},
      {image_bin() + " --boot usb", "--boot"},
      {image_bin() + " --boot sd --sysconfig 0x10", "kilnflash-sim:"},
      {image_bin() + " --set-reg 0x70170034", "--set-reg"},
      {image_bin() + " --set-reg 0x50000000=1", "set-reg 0x50000000"},
      {image_bin() + " --spi-device 8=echo", "--spi-device '8=echo'"},
      {image_bin() + " --spi-device echo", "--spi-device"},
      {image_bin() + " --spi-device 2=" + missing, "spi-device 2: cannot read " + missing},
      {image_bin() + " --scenario " + missing, "cannot read scenario"},
      {image_bin() + scenario("a.json", "{\"nand\": "), "not valid JSON"},
      {image_bin() + scenario("b.json", "[1]"), "one JSON object"},
      {image_bin() + scenario("c.json", "{\"nands\": 1}"), "unknown key \"nands\""},
      {image_bin() + scenario("d.json", "{\"banks\": -1}"), "\"banks\""},
      {image_bin() + scenario("e.json", "{\"sysconfig\": 0}") + " --boot sd", "exclude each other"},
  };
  for (const auto& c : cases) {
    const Result r = run_sim(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.args << "\n" << r.out;
  }
  // A .bin whose ELF is missing is refused: the symbols are needed.
  fs::copy_file(image_bin(), dir / "alone.bin");
  const Result r = run_sim((dir / "alone.bin").string());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("alone.elf"), std::string::npos) << r.out;
}

TEST_F(SimCli, BootMediumAndRegisterValuesReachTheModels) {
  // The clock layer's boot type and register reads see what the options set.
  Result r = run_sim(image_elf() + " --json " + (dir / "r.json").string() +
                     " --set-reg 0x70009000=0x80000000 --call gpio_get 31");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(json(dir / "r.json")["return"], 0) << "gpio_init loads the data default over the preset";
  r = run_sim(image_elf() + " --json " + (dir / "r.json").string() + " --boot sd --call kor_mini_get_boot_type" +
              " --call kor_mini_get_boot_type");
  EXPECT_EQ(r.status, 0) << r.out;
  const auto sd = json(dir / "r.json")["return"];
  r = run_sim(image_elf() + " --json " + (dir / "r.json").string() + " --boot nand --call kor_mini_get_boot_type");
  EXPECT_NE(json(dir / "r.json")["return"], sd);
}

TEST_F(SimCli, AScenarioFileGivesTheBoardAndTheCommandLineWins) {
  std::ofstream(dir / "board.json") << R"({"nand": "k9f2g08u0c", "bad-blocks": [3, 5], "fault": ["erase:12"],
                                           "seed": 7, "boot": "sd"})";
  const Result r = run_sim(image_bin() + " --quiet --scenario " + (dir / "board.json").string() +
                           " --nand k9f1g08u0b --fault erase:13 --json " + (dir / "r.json").string());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto j = json(dir / "r.json");
  EXPECT_EQ(j["nand"]["part"]["name"], "k9f1g08u0b");
  EXPECT_EQ(j["nand"]["factory_bad_blocks"], (nlohmann::json{3, 5}));
}

TEST_F(SimCli, UartInputFeedsTheReceiveQueueFromTextOrFile) {
  Result r = run_sim(image_elf() + " --quiet --json " + (dir / "r.json").string() +
                     " --uart-input Q --call uart_read --call uart_poll");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(json(dir / "r.json")["returns"], (nlohmann::json{'Q', 0}));
  {
    std::ofstream f(dir / "in.txt", std::ios::binary);
    f << "xy";
  }
  r = run_sim(image_elf() + " --quiet --json " + (dir / "r.json").string() + " --uart-input " +
              (dir / "in.txt").string() + " --call uart_read --call uart_read --call uart_read");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(json(dir / "r.json")["returns"], (nlohmann::json{'x', 'y', 0xFFFFFFFFu}));
}

TEST_F(SimCli, SpiDevicesAnswerOnTheirChipSelectsFromOptionsAndScenario) {
  {
    std::ofstream f(dir / "answers.bin", std::ios::binary);
    f.write("\x12\x34\x56\x78", 4);
  }
  std::ofstream(dir / "board.json") << R"({"spi-device": ["3=echo", "4=zero"]})";
  // Chip select 3: the file given on the command line wins over the scenario's echo device; 16-bit frames
  // land in memory as little-endian halfwords.
  const std::string read = " --call spi_master_read 0 3 0xC8000000 3 --call spi_master_read 0 4 0xC8000010 1";
  const Result r = run_sim(image_elf() + " --quiet --scenario " + (dir / "board.json").string() + " --spi-device 3=" +
                           (dir / "answers.bin").string() + " --json " + (dir / "r.json").string() +
                           " --call spi_master_config 0 3 0 0x0F 1000000 --call spi_master_config 0 4 0 0x0F 1000000" +
                           read + " --dump-mem 0xC8000000 18 " + (dir / "got.bin").string());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto returns = json(dir / "r.json")["returns"];
  ASSERT_EQ(returns.size(), 4u);
  EXPECT_EQ(returns[2], 0) << "the reads; the configuration calls return nothing";
  EXPECT_EQ(returns[3], 0);
  std::ifstream in(dir / "got.bin", std::ios::binary);
  const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(got.substr(0, 6), std::string("\x34\x12\x78\x56\xFF\xFF", 6)) << "all ones past the end of the file";
  EXPECT_EQ(got.substr(16, 2), std::string("\0\0", 2));
}

TEST_F(SimCli, NandDumpIsSavedLoadedAndNeverReplacedByOneOfAnotherSize) {
  const fs::path dump = dir / "nand.dump";
  Result r = run_sim(image_bin() + " --quiet --nand 0xECF10095 --bad-blocks 7 --nand-dump " + dump.string() +
                     " --json " + (dir / "r.json").string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fs::file_size(dump), 1024u * 64 * (2048 + 64));
  EXPECT_EQ(json(dir / "r.json")["nand"]["part"]["name"], "k9f1g08u0b");

  // The same dump loads back for the same part; a part of another size refuses it and leaves it alone.
  r = run_sim(image_bin() + " --quiet --nand k9f1g08u0b --nand-dump " + dump.string());
  EXPECT_EQ(r.status, 0) << r.out;
  r = run_sim(image_bin() + " --quiet --nand k9f2g08u0c --nand-dump " + dump.string());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("nand.dump"), std::string::npos) << r.out;
  EXPECT_EQ(fs::file_size(dump), 1024u * 64 * (2048 + 64));
}

}  // namespace
}  // namespace kf::test
