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

// The arguments are appended as they stand to one command line, so a value that holds a space has
// to bring its own quotes, as ' 1000' does in the refused cases below.
Result run_sim(const std::string& args) { return run_command(std::string(KF_SIM_EXE) + " " + args); }

class SimCli : public ToolTest {};

// The rows of the README's option table of kilnflash-sim, "| `--name VALUE` | meaning |": name -> VALUE.
std::map<std::string, std::string> readme_options() {
  // The function walks the file once, from heading to table header to rows, and its result is
  // empty when the README, the heading or the table is not there. The comparison with the help
  // text then fails instead of passing on nothing.
  std::ifstream in(KF_README);
  std::string line;
  // The body is empty on purpose: the loop consumes lines up to and including the heading, so that
  // another option table earlier in the README is not taken for this one.
  while (std::getline(in, line) && line != "## Running the simulator") {
  }
  // rfind with position 0 tests whether the line begins with the text, so the other column titles
  // of the header row may change freely.
  while (std::getline(in, line) && line.rfind("| option |", 0) != 0) {
  }
  std::getline(in, line);  // |---|---|
  std::map<std::string, std::string> rows;
  // Group 1 is the option name and group 2 the value, empty for a switch without one. The value is
  // matched lazily up to the first backtick that a space and a bar follow, so a bar inside the
  // value does not end it.
  const std::regex row(R"(^\| `(--[a-z-]+) ?(.*?)` \|)");
  // The first line that is not an option row ends the table, so a blank line or a row written in
  // another form hides all rows after it.
  for (std::smatch m; std::getline(in, line) && std::regex_search(line, m, row);) {
    // A bar inside a Markdown table cell is written with a backslash before it. It is removed
    // here, so that a value such as A\|B is compared as A|B, the way the board options spell it.
    rows[m[1]] = std::regex_replace(m[2].str(), std::regex(R"(\\\|)"), "|");
  }
  return rows;
}

// The option names are compared as sets, so an option that is in the README but not in the help
// fails just as one the other way round. The value names are then checked for the board options
// alone, against their own table.
TEST_F(SimCli, TheReadmeTableHasTheOptionsOfHelpAndTheBoardOptionsAsDescribed) {
  const Result help = run_sim("--help");
  ASSERT_EQ(help.status, 0) << help.out;
  std::set<std::string> in_help;
  std::istringstream lines(help.out);
  // Only a line with exactly two spaces before the dashes introduces an option. Deeper indented
  // continuation lines may mention other options without being counted.
  const std::regex option_line(R"(^  (--[a-z][a-z-]*))");
  for (std::string line; std::getline(lines, line);) {
    // The help option is left out because the README's table is expected not to list it.
    if (std::smatch m; std::regex_search(line, m, option_line) && m[1] != "--help") in_help.insert(m[1]);
  }
  const auto readme = readme_options();
  std::set<std::string> in_readme;
  for (const auto& [name, value] : readme) in_readme.insert(name);
  EXPECT_EQ(in_readme, in_help);
  // With an empty option table the loop below would check nothing and still pass.
  ASSERT_FALSE(emu::board_options().empty());
  for (const emu::BoardOption& o : emu::board_options()) {
    const std::string name = std::string("--") + o.key;
    // The lookup is guarded because at() throws for a missing name. An option without a row is
    // reported as "(no row)" against the expected value name, and the loop goes on to the next
    // one.
    EXPECT_EQ(readme.count(name) ? readme.at(name) : "(no row)", o.value_name) << name;
    EXPECT_NE(help.out.find("  " + name + " " + o.value_name), std::string::npos) << name;
  }
}

// One scenario file that sets every key is merged into empty options and into options already
// filled as if from the command line. The two results show, for each kind, what the file supplies
// and what it may not override. A new board option is covered without a change here.
TEST_F(SimCli, EveryBoardOptionIsAScenarioKeyThatMergesByItsKind) {
  nlohmann::json file;
  for (const emu::BoardOption& o : emu::board_options()) {
    // The list holds a string and a number, so the merge also has to turn the number 2 into the
    // text "2".
    file[o.key] = o.kind == emu::OptionKind::value ? nlohmann::json("f") : nlohmann::json::array({"f1", 2});
  }
  std::ofstream(dir / "all.json") << file.dump();
  // An option's field is a variant of two member pointers, to a string or to a list of strings.
  // get_if returns a pointer to the member pointer, hence the two stars: one reaches the member
  // pointer, the other applies it to b.
  const auto text = [](const emu::BoardOptions& b, const emu::BoardOption& o) {
    if (const auto* t = std::get_if<std::string emu::BoardOptions::*>(&o.field)) return b.**t;
    std::string joined;
    for (const std::string& v : b.*std::get<std::vector<std::string> emu::BoardOptions::*>(o.field)) joined += v + ";";
    // Each list element gets a closing semicolon, so a list of f1 and 2 reads "f1;2;" and cannot
    // be confused with the single string "f1,2".
    return joined;
  };
  emu::BoardOptions from_file, with_command_line;
  for (const emu::BoardOption& o : emu::board_options()) {
    std::visit([&](auto field) {
      // The branch is decided at compile time, since assigning a string to a list field, or a list
      // to a string field, would not compile for the other alternative.
      if constexpr (std::is_same_v<decltype(field), std::string emu::BoardOptions::*>) {
        with_command_line.*field = "c";
      } else {
        with_command_line.*field = {"c"};
      }
    }, o.field);
  }
  // The scenario is merged after the command line's values are in place. The merge therefore has
  // to respect what it finds there and cannot simply assign.
  emu::merge_scenario_file((dir / "all.json").string(), from_file);
  emu::merge_scenario_file((dir / "all.json").string(), with_command_line);
  for (const emu::BoardOption& o : emu::board_options()) {
    SCOPED_TRACE(o.key);
    switch (o.kind) {
      case emu::OptionKind::value:
        EXPECT_EQ(text(from_file, o), "f");
        // A single value that is already set stays, and the file's "f" is dropped.
        EXPECT_EQ(text(with_command_line, o), "c");
        break;
      case emu::OptionKind::repeated:
        EXPECT_EQ(text(from_file, o), "f1;2;");
        // Repeated options add up: the file's entries come first and the command line's behind
        // them, so where a later entry overrides an earlier one, the command line wins.
        EXPECT_EQ(text(with_command_line, o), "f1;2;c;");
        break;
      case emu::OptionKind::comma_list:
        // A JSON array for a comma list becomes one string in the command line's own syntax.
        // Unlike a repeated option it is replaced as a whole when the command line gives one.
        EXPECT_EQ(text(from_file, o), "f1,2");
        EXPECT_EQ(text(with_command_line, o), "c");
        break;
    }
  }
}

// Without a call option the image runs its normal course to its end. The JSON report and the
// printed closing line are checked against each other, with the busy times taken from the report
// instead of being fixed here.
TEST_F(SimCli, DefaultRunEndsAtDoneWithStatusZero) {
  const Result r = run_sim(image_bin() + " --json " + (dir / "r.json").string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("kilnflash-sim: stopped at done"), std::string::npos) << r.out;
  const auto j = json(dir / "r.json");
  EXPECT_EQ(j["stop"], "done");
  EXPECT_EQ(j["mode"], "sys");
  EXPECT_GT(j["virtual_ns"].get<std::uint64_t>(), 0u);
  // The run programs the NAND flash and leaves the SD hosts alone.
  const auto nand = j["busy_ns"]["nand"].get<std::uint64_t>();
  EXPECT_GT(nand, 0u);
  EXPECT_EQ(j["flash_busy_ns"], nand);
  // The whole object is compared, so a further device in the report fails this line until it is
  // added here.
  EXPECT_EQ(j["busy_ns"], (nlohmann::json{{"nand", nand}, {"sd0", 0}, {"sd1", 0}})) << "every device has its account";
  // Integer division rounds the share down: 379 busy of 1000 ns gives 37%. The tool's printed
  // figure has to be rounded the same way to match.
  const std::string share = std::to_string(nand * 100 / j["virtual_ns"].get<std::uint64_t>()) + "%";
  // The text has nand directly after the bracket and nothing behind it, so the idle SD hosts must
  // not be listed in the closing line, although the JSON report gives them as 0.
  EXPECT_NE(r.out.find("flash busy " + share + " (nand " + share + "))\nkilnflash-sim: result: 6 programmed, 0 failed\n"),
            std::string::npos) << "the result block's summary follows the closing line\n" << r.out;
  EXPECT_EQ(j["result"]["magic"], true);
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
  // The single "return" field repeats the result of the last call.
  EXPECT_EQ(j["return"], 0xF);
}

// A --profile file: each section's title and instruction count, and its rows in order.
struct ProfileRow {
  // self counts the instructions spent in the routine itself, total also those of the routines it
  // calls, so self is never above total and only the self counts of a section can be added up.
  std::uint64_t self, total;
  std::string routine;
};
struct ProfileSection {
  std::string title;
  std::uint64_t instructions;
  std::vector<ProfileRow> rows;
};
// Lines that match neither pattern, such as column headings, are skipped, and so are rows before
// the first title. A change of the profile's format therefore shows up as missing sections or
// rows, not as an error here.
std::vector<ProfileSection> read_profile(const fs::path& file) {
  std::ifstream in(file);
  std::vector<ProfileSection> sections;
  // The title group is greedy and runs to the last colon that fits, so "call 1: set_part_dev: 500
  // instructions" yields the title "call 1: set_part_dev" and 500. In a row the percentage is
  // matched but not captured. The routine is everything after the two spaces, so its name may
  // contain spaces.
  const std::regex title(R"(^(.*): (\d+) instructions$)"), row(R"(^ +(\d+) +[0-9.]+% +(\d+)  (.+)$)");
  for (std::string line; std::getline(in, line);) {
    if (std::smatch m; std::regex_match(line, m, title)) {
      sections.push_back({m[1], std::stoull(m[2]), {}});
    } else if (std::regex_match(line, m, row) && !sections.empty()) {
      sections.back().rows.push_back({std::stoull(m[1]), std::stoull(m[2]), m[3]});
    }
  }
  return sections;
}

// The same calls run once without and once with the profile. The counts are then tied together at
// three levels: rows add up to their section, sections to the run, and the run equals the one
// without a profile.
TEST_F(SimCli, ProfileCountsInstructionsPerRoutineInTheBootAndEachCallWithoutChangingTheRun) {
  const std::string calls = " --quiet --call set_part_dev --call nand_dev_init --json ";
  ASSERT_EQ(run_sim(image_elf() + calls + (dir / "plain.json").string()).status, 0);
  const Result r = run_sim(image_elf() + calls + (dir / "r.json").string() + " --profile " + (dir / "p.txt").string());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto plain = json(dir / "plain.json"), j = json(dir / "r.json");
  EXPECT_EQ(j["instructions"], plain["instructions"]) << "the profile changes nothing of the run";
  EXPECT_EQ(j["virtual_ns"], plain["virtual_ns"]);

  const auto sections = read_profile(dir / "p.txt");
  // This has to stop the test on failure, since the sections are accessed by index from here on.
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].title, "boot to main");
  EXPECT_EQ(sections[1].title, "call 1: set_part_dev");
  EXPECT_EQ(sections[2].title, "call 2: nand_dev_init");
  std::uint64_t all = 0;
  for (const ProfileSection& s : sections) {
    all += s.instructions;
    std::uint64_t own = 0;
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
      own += s.rows[i].self;
      EXPECT_GE(s.rows[i].total, s.rows[i].self) << s.rows[i].routine;
      // A routine's total may not exceed its section even if it is entered many times or calls
      // itself, which would happen if nested entries were counted twice.
      EXPECT_LE(s.rows[i].total, s.instructions) << s.rows[i].routine;
      if (i > 0) {
        EXPECT_GE(s.rows[i - 1].self, s.rows[i].self) << "sorted by own count: " << s.rows[i].routine;
      }
    }
    EXPECT_EQ(own, s.instructions) << s.title << ": every instruction in one row";
  }
  // The boot section is part of the sum, so no instruction between the reset and the end of the
  // last call may fall outside the sections.
  EXPECT_EQ(all, j["instructions"].get<std::uint64_t>());
  // The called routine's count with its callees is the whole call; the routines it calls are in it.
  const auto row = [&](const ProfileSection& s, const std::string& routine) {
    for (const ProfileRow& x : s.rows) {
      if (x.routine == routine) return x;
    }
    // ADD_FAILURE does not end the test. The zeroed row returned after it lets the remaining
    // checks run, and they may then report follow-on failures.
    ADD_FAILURE() << "no row " << routine << " in " << s.title;
    return ProfileRow{};
  };
  EXPECT_EQ(row(sections[2], "kf::nand_dev_init").total, sections[2].instructions);
  const ProfileRow program = row(sections[2], "kf::nand_prog_pages");
  EXPECT_GT(program.total, program.self) << "it calls the cache maintenance and memcpy";
  // The bound is strict because nand_dev_init spends instructions of its own outside this routine.
  EXPECT_LT(program.total, sections[2].instructions);
}

// Without calls there is no boundary between boot and call, so the profile has one section that
// must hold the run's full instruction count.
TEST_F(SimCli, ProfileOfARunIsOneSection) {
  const Result r = run_sim(image_bin() + " --quiet --json " + (dir / "r.json").string() + " --profile " +
                           (dir / "p.txt").string());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto sections = read_profile(dir / "p.txt");
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].title, "run");
  EXPECT_EQ(sections[0].instructions, json(dir / "r.json")["instructions"].get<std::uint64_t>());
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
  // The closing line is printed even with the quiet option.
  EXPECT_NE(r.out.find("flash busy " + share + " (nand " + share + "))\n"), std::string::npos) << r.out;
}

TEST_F(SimCli, DumpMemWritesTheBytesOfEmulatedMemory) {
  const fs::path out = dir / "head.bin";
  const Result r = run_sim(image_bin() + " --quiet --dump-mem 0xC0100040 16 " + out.string());
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream in(out, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The size is checked first because the bytes are then accessed by index.
  ASSERT_EQ(bytes.size(), 16u);
  // Bytes 4 to 7 form one little-endian word, so byte 4 is its lowest byte and byte 7 its highest,
  // the 0xE1 of an ARM instruction that is executed unconditionally.
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 0x00u);  // first NOP word after the result address
  // The cast is needed where char is signed: 0xE1 would otherwise be compared as a negative number
  // and never match.
  EXPECT_EQ(static_cast<unsigned char>(bytes[7]), 0xE1u);
}

// The argument is a valid 32-bit number and passes the command line checks, so the failure arises
// in the emulated run. That gives status 1, while input refused before the run gives status 2.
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
  // A thousand instructions do not even cover the start of the image. Running out of the budget
  // counts as a failed run, although no handler was reached.
  const Result r = run_sim(image_bin() + " --max-instructions 1000 --json " + (dir / "r.json").string());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(json(dir / "r.json")["stop"], "budget");
}

// Writes bytes over a file at offset.
void patch(const fs::path& file, std::streamoff offset, const std::string& bytes) {
  // Opening for input as well as output keeps the file's contents. Output alone would truncate it
  // and leave only the patched bytes.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each case pairs a command line with a piece of the message it must produce. The files are all
// prepared before the first run, and none of the runs may leave an output behind.
TEST_F(SimCli, BadInputGetsOneLineAndStatusTwo) {
  const std::string missing = (dir / "none.bin").string();
  // The helper writes the file and returns the option that names it. It runs while the case table
  // is built, so every case needs a file name of its own, or a later text would replace an earlier
  // one.
  const auto scenario = [this](const std::string& name, const std::string& text) {
    std::ofstream((dir / name).string()) << text;
    return " --scenario " + (dir / name).string();
  };
  // Images that are not what they claim: a .bin cut short or changed beside its ELF, an ELF whose first
  // segment claims nearly 4 GiB of file bytes, and a FIFO, which must not be waited on.
  fs::copy_file(image_elf(), dir / "short.elf");
  // Image and ELF are copied under one stem because the simulator looks for the ELF beside the
  // .bin, as the alone.bin case at the end shows.
  fs::copy_file(image_bin(), dir / "short.bin");
  fs::resize_file(dir / "short.bin", 1000);
  fs::copy_file(image_elf(), dir / "changed.elf");
  fs::copy_file(image_bin(), dir / "changed.bin");
  // One changed byte leaves the size right, so only a comparison of the contents with the ELF can
  // find it.
  patch(dir / "changed.bin", 0x40, "\xA5");  // the result block's address word
  fs::copy_file(image_elf(), dir / "huge.elf");
  // An ELF32 header is 52 bytes long and p_filesz lies 16 bytes into a program header, so this
  // hits the first entry of a table that follows the header directly. The little-endian bytes give
  // 0xFFFFFF00. The length 4 is explicit because the first byte is zero and would end a C string.
  patch(dir / "huge.elf", 52 + 16, std::string("\x00\xFF\xFF\xFF", 4));  // p_filesz of the first program header
  // Nothing ever opens the writing end, so a plain open for reading would block and hang the test.
  // The file type has to be looked at before the open.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string out = (dir / "out.bin").string();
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
      {image_bin() + " --sd-card 2:sdhc", "--sd-card '2:sdhc': the host is 0 or 1"},
      {image_bin() + " --sd-card floppy", "--sd-card 'floppy'"},
      {image_bin() + " --sd-card sdhc --sd-size 3G5", "--sd-size '3G5'"},
      {image_bin() + " --sd-card sdsc --sd-size 1000", "not a whole number of 512-byte sectors"},
      {image_bin() + " --sd-card sdsc --sd-bus-lines 2", "--sd-bus-lines '2'"},
      {image_bin() + " --sd-card sdsc --sd-max-clock 0", "--sd-max-clock '0'"},
      {image_bin() + " --sd-card sdsc --sd-fault read:x,crc", "--sd-fault 'read:x,crc': sector 'x'"},
      {image_bin() + " --sd-card sdsc --sd-size 1:4G", "--sd-size: SD slot 1 has no card"},
      {image_bin() + " --sd-card 1:sdhc --sd-size 1:1G", "SD slot 1: SD card sdhc of 2097152 sectors"},
      {image_bin() + " --sd-card sdsc --sd-fault read:2097152,crc", "sector 2097152 is beyond the card's 2097152"},
      {image_bin() + " --scenario " + missing, "cannot read scenario"},
      {image_bin() + scenario("a.json", "{\"nand\": "), "not valid JSON"},
      {image_bin() + scenario("b.json", "[1]"), "one JSON object"},
      {image_bin() + scenario("c.json", "{\"nands\": 1}"), "unknown key \"nands\""},
      {image_bin() + scenario("d.json", "{\"banks\": -1}"), "\"banks\""},
      {image_bin() + scenario("e.json", "{\"sysconfig\": 0}") + " --boot sd", "exclude each other"},
      {dir.string(), "a directory, not a regular file"},
      {(dir / "fifo").string(), "not a regular file"},
      {(dir / "short.bin").string(), "has 1000 bytes, but"},
      {(dir / "changed.bin").string(), "does not hold the loadable bytes of"},
      {(dir / "huge.elf").string(), "is truncated"},
      {image_bin() + " --scenario " + dir.string(), "cannot read scenario"},
      {image_bin() + scenario("f.json", R"({"seed": 1, "fault": ["bad:3"], "seed": 2})"), "key \"seed\" is given twice"},
      {image_bin() + " --fault erase:3,after=1,after=2", "'after' is given twice"},
      // One number syntax: no sign, no spaces, no exponent, nothing past 64 bits.
      {image_bin() + " --max-instructions -1", "--max-instructions '-1'"},
      {image_bin() + " --max-instructions 18446744073709551616", "not a 64-bit number"},
      {image_bin() + " --max-instructions 2e10", "not a 64-bit number"},
      {image_bin() + " --max-instructions ' 1000'", "not a 64-bit number"},
      {image_bin() + " --call gpio_get +1", "not a 32-bit number"},
      // Refused before the run, so that nothing the run would leave is lost.
      {image_elf() + " --call flnand", "flnand is data"},
      {image_elf() + " --call kf::", "no symbol kf::"},
      {image_elf() + " --call rct_pll_init", "rct_pll_init names 2 routines"},
      {image_elf() + " --call gpio_get 1 --call gpio_get 1 2 3 4 5 6 7", "at most six arguments"},
      {image_bin() + " --dump-mem 0x70000000 0x20000000 " + out, "device registers (0x60000000 to 0x7fffffff)"},
      {image_bin() + " --dump-mem 0xFFFFFFF0 32 " + out, "32-bit address space"},
      {image_bin() + " --json " + out + " --dump-mem 0xC0100000 16", "three values"},
      {image_bin() + " --json " + out + " --nand-dump " + (dir / "no/folder.dump").string(), "there is no folder"},
      {image_bin() + " --nand-dump " + dir.string(), "--nand-dump " + dir.string() + ": a directory"},
  };
  for (const auto& c : cases) {
    expect_refused(run_sim(c.args), c.says, c.args);
  }
  // Several cases above name this path as an output next to an input that is refused, so one check
  // after the loop covers them together.
  EXPECT_FALSE(fs::exists(out)) << "an output of a refused run";
  // A .bin whose ELF is missing is refused: the symbols are needed.
  fs::copy_file(image_bin(), dir / "alone.bin");
  const Result r = run_sim((dir / "alone.bin").string());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("alone.elf"), std::string::npos) << r.out;
}

// The cases name one file in different ways: by the same path, a symbolic link, a hard link, or a
// path with dots in it. Inputs that are named only inside a scenario file are protected too.
TEST_F(SimCli, NoOutputReplacesAnInputOrAnotherOutputHoweverItIsNamed) {
  fs::copy_file(image_bin(), dir / "k.bin");
  fs::copy_file(image_elf(), dir / "k.elf");
  const std::string bin = (dir / "k.bin").string(), elf = (dir / "k.elf").string();
  fs::create_symlink("k.elf", dir / "link.elf");
  // A hard link has a path of its own that no normalising leads back to k.bin. Only the identity
  // of the file in the file system shows that they are the same.
  fs::create_hard_link(dir / "k.bin", dir / "hard.bin");
  // The folder has to exist for the paths through sub/.. to resolve.
  fs::create_directory(dir / "sub");
  std::ofstream(dir / "board.json") << R"({"seed": 1})";
  std::ofstream(dir / "in.txt") << "xy";
  std::ofstream(dir / "spi.json") << R"({"spi-device": ["1=)" + (dir / "in.txt").string() + R"("]})";
  const std::string dump = (dir / "n.dump").string();
  const std::string board = " --quiet --nand hy27us08281a --nand-dump " + dump;
  // This run creates the dump, so the cases below meet it as an existing file that is both loaded
  // and saved.
  ASSERT_EQ(run_sim(elf + board).status, 0);
  const std::string mem = " --dump-mem 0xC0100000 16 ";
  // The case with a.bin given twice differs from the others: that file does not exist yet, so
  // there is no identity to compare and the two spellings must be matched as paths.
  const struct {
    std::string args;
    std::string says;
  } cases[] = {
      {bin + " --console " + bin, "--console " + bin + " would overwrite the input image " + bin},
      {bin + " --json " + (dir / "link.elf").string(), "would overwrite the input ELF " + elf},
      {bin + mem + (dir / "hard.bin").string(), "would overwrite the input image " + bin},
      {bin + mem + bin, "would overwrite the input image"},
      {elf + board + " --console " + dump, "are the same file"},
      {elf + board + " --json " + (dir / "sub/../n.dump").string(), "are the same file"},
      {elf + board + mem + (dir / "./n.dump").string(), "are the same file"},
      {elf + mem + (dir / "a.bin").string() + mem + (dir / "sub/../a.bin").string(), "are the same file"},
      {elf + " --scenario " + (dir / "board.json").string() + " --json " + (dir / "board.json").string(),
       "would overwrite the input scenario"},
      {elf + " --uart-input " + (dir / "in.txt").string() + " --console " + (dir / "in.txt").string(),
       "would overwrite the input --uart-input"},
      {elf + " --scenario " + (dir / "spi.json").string() + " --json " + (dir / "in.txt").string(),
       "would overwrite the input --spi-device file"},
  };
  // The snapshot is taken after all preparation and serves every case, since each of them has to
  // leave the folder exactly as it was.
  const auto before = folder_state(dir);
  for (const auto& c : cases) {
    expect_refused(run_sim(c.args), c.says, c.args);
    EXPECT_TRUE(folder_state(dir) == before) << "a file was written, replaced or left behind: " << c.args;
  }
}

TEST_F(SimCli, OutputsReplaceTheirFilesWholeThroughLinksWithTheirModes) {
  // A dump and a memory dump, each named through a symbolic link, with files of the user's own beside
  // them that carry the names a careless temporary file would take.
  fs::create_directory(dir / "real");
  const std::string board = " --quiet --nand hy27us08281a --bad-blocks 7 --nand-dump " + (dir / "link.dump").string() +
                            " --dump-mem 0xC0100040 16 " + (dir / "link.bin").string();
  // Link targets are relative to the folder of the link. Both links dangle at first, so the first
  // run has to create the files behind them instead of failing or putting plain files in the
  // links' place.
  fs::create_symlink("real/n.dump", dir / "link.dump");
  fs::create_symlink("real/head.bin", dir / "link.bin");
  for (const char* own : {"real/n.dump.tmp", "link.dump.tmp", "real/head.bin.tmp"}) std::ofstream(dir / own) << "mine";
  ASSERT_EQ(run_sim(image_elf() + board).status, 0);
  // The part has 1024 blocks of 32 pages with 512 data and 16 spare bytes, which makes 17301504
  // bytes.
  EXPECT_EQ(fs::file_size(dir / "real/n.dump"), 1024u * 32 * (512 + 16));
  EXPECT_EQ(fs::file_size(dir / "real/head.bin"), 16u);
  // The mode becomes 0640, which a newly created file would not get under the usual 0644 default,
  // so a replacement that forgets to copy the mode is noticed.
  fs::permissions(dir / "real/n.dump", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The next run starts from that flash and writes the bad-block table into it.
  const auto before = folder_state(dir);
  ASSERT_EQ(run_sim(image_elf() + board + " --call set_part_dev --call nand_dev_init").status, 0);
  auto after = folder_state(dir);
  EXPECT_NE(std::get<0>(after["real/n.dump"]), std::get<0>(before.at("real/n.dump"))) << "replaced, not written in place";
  // The mask drops the file type bits of the mode and leaves the permission bits. The numbers are
  // octal.
  EXPECT_EQ(std::get<3>(after["real/n.dump"]) & 07777, 0640u) << "the mode is kept";
  for (const char* same : {"link.dump", "link.bin", "real/n.dump.tmp", "link.dump.tmp", "real/head.bin.tmp"}) {
    // Reading through the brackets adds an empty entry for a name that is gone, so a vanished file
    // shows as a difference here and does not throw.
    EXPECT_EQ(after[same], before.at(same)) << same;
  }
  // The two outputs are expected to change and are taken out of both snapshots. What remains must
  // be equal, which catches extra files as well as lost ones.
  after.erase("real/n.dump");
  after.erase("real/head.bin");
  auto expected = before;
  expected.erase("real/n.dump");
  expected.erase("real/head.bin");
  EXPECT_TRUE(after == expected) << "a temporary file was left behind";

  // A read-only dump is never replaced, by root either.
  fs::permissions(dir / "real/n.dump", fs::perms::owner_read | fs::perms::group_read);
  // Putting a new file in place of an old one needs write permission on the folder, not on the
  // file, and root passes permission checks anyway. The refusal therefore has to come from looking
  // at the file's mode.
  const auto read_only = folder_state(dir);
  const Result r = run_sim(image_elf() + board);
  EXPECT_EQ(r.status, 2) << r.out;
  // The message gives the path as the user typed it, the link, not the file behind it.
  EXPECT_NE(r.out.find("cannot write --nand-dump " + (dir / "link.dump").string() + ": the file is read-only"),
            std::string::npos) << r.out;
  EXPECT_TRUE(folder_state(dir) == read_only);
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
  // Only the difference between the two boot media is checked, not the value that stands for
  // either.
  EXPECT_NE(json(dir / "r.json")["return"], sd);
}

// The scenario sets the part, the bad blocks, a fault, the seed and the boot medium, while the
// command line repeats only the part and the fault. The bad blocks must therefore come through
// from the file unchanged.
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
  // Q names no file and is taken as the text itself. After the one character is read, the poll
  // returns 0 for the empty queue. The character literal is stored in the JSON value as its
  // number, 81.
  EXPECT_EQ(json(dir / "r.json")["returns"], (nlohmann::json{'Q', 0}));
  {
    // The inner block closes the stream, so the two bytes are on disk before the simulator opens
    // the file.
    std::ofstream f(dir / "in.txt", std::ios::binary);
    f << "xy";
  }
  r = run_sim(image_elf() + " --quiet --json " + (dir / "r.json").string() + " --uart-input " +
              (dir / "in.txt").string() + " --call uart_read --call uart_read --call uart_read");
  ASSERT_EQ(r.status, 0) << r.out;
  // The third read finds the queue empty and returns -1, which the report gives as an unsigned
  // 32-bit number.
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
  // The dump of 18 bytes spans both reads: three frames fill bytes 0 to 5, and the single frame of
  // chip select 4 goes to offset 0x10, bytes 16 and 17.
  const Result r = run_sim(image_elf() + " --quiet --scenario " + (dir / "board.json").string() + " --spi-device 3=" +
                           (dir / "answers.bin").string() + " --json " + (dir / "r.json").string() +
                           " --call spi_master_config 0 3 0 0x0F 1000000 --call spi_master_config 0 4 0 0x0F 1000000" +
                           read + " --dump-mem 0xC8000000 18 " + (dir / "got.bin").string());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto returns = json(dir / "r.json")["returns"];
  // The results are in call order, two configurations and then two reads, so the reads are at
  // index 2 and 3.
  ASSERT_EQ(returns.size(), 4u);
  EXPECT_EQ(returns[2], 0) << "the reads; the configuration calls return nothing";
  EXPECT_EQ(returns[3], 0);
  std::ifstream in(dir / "got.bin", std::ios::binary);
  const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The file's bytes 12 34 form the frame 0x1234, stored low byte first as 34 12, and 56 78
  // likewise becomes 78 56. The third frame has no bytes left in the file and reads 0xFFFF.
  EXPECT_EQ(got.substr(0, 6), std::string("\x34\x12\x78\x56\xFF\xFF", 6)) << "all ones past the end of the file";
  // The length is given because a C string of zeros would count as empty.
  EXPECT_EQ(got.substr(16, 2), std::string("\0\0", 2));
}

TEST_F(SimCli, NandDumpIsSavedLoadedAndNeverReplacedByOneOfAnotherSize) {
  const fs::path dump = dir / "nand.dump";
  // The part is chosen by its numeric ID here and by name in the next run. Both must lead to the
  // same part for the dump to load.
  Result r = run_sim(image_bin() + " --quiet --nand 0xECF10095 --bad-blocks 7 --nand-dump " + dump.string() +
                     " --json " + (dir / "r.json").string());
  ASSERT_EQ(r.status, 0) << r.out;
  // 1024 blocks of 64 pages of 2112 bytes make 138412032 bytes, spare areas included.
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

TEST_F(SimCli, SdSlotsAreReportedAndTheirImagesSavedLoadedAndNeverReplaced) {
  const fs::path image = dir / "card.img";
  std::ofstream(dir / "board.json") << R"({"sd-card": ["1:emmc"], "sd-size": "1:1G", "sd-fault": ["1:read:5,crc"]})";
  // A card option without a slot number means slot 0. The scenario describes slot 1 alone, so the
  // two sources have to be combined slot by slot: the command line's size for slot 0 may not push
  // out the file's size for slot 1.
  Result r = run_sim(image_bin() + " --quiet --scenario " + (dir / "board.json").string() +
                     " --sd-card 1:mmc --sd-card sdsc --sd-size 124416s --sd-bus-lines 1 --sd-image 0:" +
                     image.string() + " --json " + (dir / "r.json").string());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto sd = json(dir / "r.json")["sd"];
  ASSERT_EQ(sd.size(), 2u);
  EXPECT_EQ(sd[0]["base"], "0x60002000");
  EXPECT_EQ(sd[0]["card"]["kind"], "sdsc");
  EXPECT_EQ(sd[0]["card"]["sectors"], 124416);
  EXPECT_EQ(sd[0]["card"]["bus_lines"], 1);
  EXPECT_EQ(sd[1]["card"]["kind"], "mmc") << "the command line's card wins";
  EXPECT_EQ(sd[1]["card"]["bytes"], 1u << 30) << "the scenario's size stays";
  EXPECT_EQ(sd[1]["card"]["max_clock_hz"], 52000000);
  // The fault on sector 5 is set up but stays unused, because this run does not access the cards.
  // The list must be present and empty.
  EXPECT_EQ(sd[1]["faults_fired"], nlohmann::json::array());
  EXPECT_EQ(json(dir / "r.json")["busy_ns"]["sd0"], 0);
  EXPECT_EQ(fs::file_size(image), 124416u * 512) << "saved after the run";

  // The image loads back into a card of its size; a card of another size refuses it and leaves it alone.
  r = run_sim(image_bin() + " --quiet --sd-card sdsc --sd-size 124416s --sd-image " + image.string());
  EXPECT_EQ(r.status, 0) << r.out;
  // This card is 32 sectors, or 16384 bytes, larger than the saved image. Even so small a
  // difference has to be refused, not padded.
  r = run_sim(image_bin() + " --quiet --sd-card sdsc --sd-size 124448s --sd-image " + image.string());
  EXPECT_EQ(r.status, 2) << r.out;
  // 124416 sectors of 512 bytes are the 63700992 bytes in the message.
  EXPECT_NE(r.out.find("card.img has 63700992 bytes"), std::string::npos) << r.out;
  EXPECT_EQ(fs::file_size(image), 124416u * 512);
}

// The forms are searched for letter by letter, so a rewording of the help text, even of its
// spacing, has to be repeated here.
TEST_F(SimCli, HelpDocumentsTheSdFaultSyntax) {
  const Result help = run_sim("--help");
  ASSERT_EQ(help.status, 0);
  for (const char* form : {"--sd-fault [H:]SPEC", "cmd:N,timeout|crc|index", "read:S,flip=BYTE.BIT",
                           "busy:N,ms=T|forever", "ocr-busy:N|forever", "reset-stuck:MASK", "no-card"}) {
    EXPECT_NE(help.out.find(form), std::string::npos) << form;
  }
}

}  // namespace
}  // namespace kf::test
