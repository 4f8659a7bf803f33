// kilnflash-sim: runs kilnflash.bin on the simulated SoC, or calls routines of it, and reports how the
// run ended.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/board_options.h"
#include "emu/board_scenario.h"
#include "emu/machine.h"
#include "emu/run_report.h"
#include "kf/sim/files.h"
#include "kf/sim/soc.h"
#include "kf/sim/text.h"

namespace {

using kf::emu::Machine;
using kf::emu::Stop;
using kf::emu::StopKind;
using kf::sim::hex;

// The command line as given.
struct Options {
  std::string image;
  // Kept as text so that make_plan can accept decimal or 0x-hex and name the option when the value
  // is bad; empty leaves the plan's default budget.
  std::string max_instructions;
  std::string console_file, json_file, profile_file;
  bool quiet = false;
  // One inner vector per --call: the routine name first, then its arguments, still unparsed.
  std::vector<std::vector<std::string>> calls;
  std::vector<std::vector<std::string>> dumps;
  // Not final after parsing: make_plan merges the scenario file into it, which is why make_plan
  // and simulate take Options by non-const reference.
  kf::emu::BoardOptions board;
  std::string nand_dump, scenario_file;
};

// Matches what Machine::call can pass, the fifth and sixth argument going on the stack.
constexpr std::size_t kMaxCallArgs = 6;
constexpr std::uint64_t kMaxUartInputBytes = 64u << 20;
// 1 MiB, the buffer size for memory dumps, so that a dump of nearly 4 GiB needs no more host
// memory than a small one.
constexpr std::size_t kDumpChunk = 1u << 20;

// The parser writes straight into the fields of o when it runs, so o has to live at least as long
// as the parse; main keeps both in one scope.
void add_options(CLI::App& app, Options& o) {
  app.add_option("IMAGE", o.image, "kilnflash.bin (with kilnflash.elf beside it) or kilnflash.elf")->required();
  app.add_option("--max-instructions", o.max_instructions, "instruction budget of the run (default 20000000000)")
      ->type_name("N");
  app.add_option("--console", o.console_file, "also write the console output to FILE")->type_name("FILE");
  app.add_option("--json", o.json_file, "write a JSON report of the run to FILE")->type_name("FILE");
  app.add_option("--profile", o.profile_file,
                 "write the instructions that each routine of the image ran, alone and with its callees, to FILE: "
                 "a table for the run, or for the boot and each call")
      ->type_name("FILE");
  app.add_flag("--quiet", o.quiet, "do not stream the console to standard output");
  app.add_option("--call", o.calls,
                 "call routine NAME (as written in the code, with or without kf::) with up to six arguments "
                 "(decimal or 0x-hex) in place of main; repeatable, the calls run one after the other")
      ->expected(1, 1 + kMaxCallArgs)
      ->type_name("NAME [ARG...]");
  app.add_option("--dump-mem", o.dumps,
                 "write LEN bytes of emulated memory at ADDR to FILE when the run ends (memory only, not device "
                 "registers); repeatable")
      ->expected(3)
      ->type_name("ADDR LEN FILE");
  kf::emu::add_board_options(app, o.board);
  app.add_option("--nand-dump", o.nand_dump,
                 "raw NAND dump: loaded before the run when it exists, saved after it (otherwise the flash starts "
                 "blank and is not saved)")
      ->type_name("FILE");
  app.add_option("--scenario", o.scenario_file,
                 "a scenario file: a JSON object with any of the board options above as keys (without the dashes); "
                 "options on the command line win")
      ->type_name("FILE");
}

struct Call {
  std::string name;
  std::vector<std::uint32_t> args;
};

// A --dump-mem request whose range make_plan has already checked, so the copy loop can add offsets
// to addr without wrapping.
struct DumpRequest {
  std::uint32_t addr;
  std::uint32_t len;
  std::string path;
  // Null until plan_files registers the path; points to an entry of the plan's FileSet.
  kf::sim::OutputFile* file;
};

// What the options ask for, parsed and checked: the budget, the board, the calls, and every file the run
// reads or writes.
struct Plan {
  std::uint64_t budget = kf::emu::kDefaultBudget;
  kf::sim::Scenario scenario;
  std::vector<Call> calls;
  std::vector<DumpRequest> dumps;
  // The pointers below and those in dumps come from this set, so they are good only while the plan
  // lives.
  kf::sim::FileSet files;
  // Here and in the pointers that follow, null means that the option was not given, and simulate
  // skips that output.
  kf::sim::OutputFile* console = nullptr;
  kf::sim::OutputFile* json = nullptr;
  kf::sim::OutputFile* profile = nullptr;
  kf::sim::OutputFile* nand_dump = nullptr;
  // Indexed by SD host: slot h pairs with scenario.sd[h] and with the host whose index() is h.
  // Null where the scenario names no image.
  std::array<kf::sim::OutputFile*, 2> sd_images{};  // read before the run when they exist, written after it
};

// Needs plan.dumps complete, because it stores a file pointer in each request; a request added
// later would keep its null pointer.
void plan_files(const Options& o, Plan& plan) {
  kf::sim::FileSet& files = plan.files;
  if (!o.console_file.empty()) plan.console = &files.add_output(o.console_file, "--console");
  if (!o.json_file.empty()) plan.json = &files.add_output(o.json_file, "--json");
  if (!o.profile_file.empty()) plan.profile = &files.add_output(o.profile_file, "--profile");
  if (!o.nand_dump.empty()) plan.nand_dump = &files.add_output(o.nand_dump, "--nand-dump");
  for (DumpRequest& d : plan.dumps) d.file = &files.add_output(d.path, "--dump-mem");
  files.add_input(o.image, "image");
  // When the user names the ELF itself, both paths are equal and it is registered once, as the
  // image.
  if (const std::string elf = kf::emu::ElfImage::elf_path_of(o.image); elf != o.image) files.add_input(elf, "ELF");
  if (!o.scenario_file.empty()) files.add_input(o.scenario_file, "scenario");
}

// The files that the board options name, from the command line or the scenario file.
void plan_board_files(const Options& o, Plan& plan) {
  // The overload with an error code does not throw, so input text that is no usable path simply
  // counts as not a file.
  std::error_code ec;
  if (std::filesystem::is_regular_file(o.board.uart_input, ec)) plan.files.add_input(o.board.uart_input, "--uart-input");
  for (const auto& [cs, device] : plan.scenario.spi_devices) {
    if (device.kind == kf::sim::SpiDevice::Kind::file) plan.files.add_input(device.file, "--spi-device file");
  }
  for (std::size_t h = 0; h < plan.sd_images.size(); ++h) {
    if (const std::string& image = plan.scenario.sd[h].image; !image.empty())
      plan.sd_images[h] = &plan.files.add_output(image, "--sd-image");
  }
}

// Every value is parsed and every file checked here, before anything runs: an error found after the run
// would lose what the run left.
void make_plan(Options& o, Plan& plan) {
  using kf::emu::parse_word;
  // An empty string means the option was absent, so the default budget stays.
  if (!o.max_instructions.empty()) {
    const auto budget = kf::sim::parse_number(o.max_instructions);
    if (!budget) {
      throw std::invalid_argument("--max-instructions '" + o.max_instructions +
                                  "' is not a 64-bit number (decimal or 0x-hex)");
    }
    plan.budget = *budget;
  }
  for (const auto& d : o.dumps) {
    if (d.size() != 3) throw std::invalid_argument("--dump-mem takes three values: ADDR LEN FILE");
    const DumpRequest r{parse_word(d[0], "--dump-mem address"), parse_word(d[1], "--dump-mem length"), d[2], nullptr};
    const std::string range = "--dump-mem " + d[0] + " " + d[1] + ": the range ";
    // The sum is taken in 64 bits, since in 32 bits it could wrap and pass. Address 0xfffff000
    // with length 0x1000 gives exactly 0x100000000 and is accepted; length 0x1001 is refused.
    if (std::uint64_t{r.addr} + r.len > std::uint64_t{1} << 32) {
      throw std::invalid_argument(range + "passes the end of the 32-bit address space");
    }
    // Reading a device register can change the device, so a range that touches the registers is
    // refused before the run instead of being cut short.
    if (!kf::emu::plain_memory(r.addr, r.len)) {
      throw std::invalid_argument(range + "reaches the device registers (" + hex(kf::sim::kDeviceBase) + " to " +
                                  hex(kf::sim::kDeviceBase + kf::sim::kDeviceSize - 1) + "), which are not dumped");
    }
    plan.dumps.push_back(r);
  }
  for (const auto& c : o.calls) {
    // The empty check comes first because c[0] is read below; the upper limit is seven strings, a
    // name and six arguments.
    if (c.empty() || c.size() > 1 + kMaxCallArgs) {
      throw std::invalid_argument("--call takes a routine and at most six arguments");
    }
    Call call{c[0], {}};
    for (std::size_t i = 1; i < c.size(); ++i) call.args.push_back(parse_word(c[i], "--call argument"));
    plan.calls.push_back(std::move(call));
  }
  // Comes after the loop over o.dumps, whose requests receive their files here, and registers the
  // scenario file before the next step reads it.
  plan_files(o, plan);
  // The merge has to precede build_scenario, which sees only o.board, and plan_board_files comes
  // last because it takes the SPI and SD file names from the finished scenario.
  if (!o.scenario_file.empty()) kf::emu::merge_scenario_file(o.scenario_file, o.board);
  plan.scenario = kf::emu::build_scenario(o.board);
  plan_board_files(o, plan);
}

// The machine with the image loaded, the called routines found, and the flash and console input in place.
std::unique_ptr<Machine> make_machine(const Options& o, const Plan& plan) {
  auto machine = std::make_unique<Machine>(o.image, plan.scenario);
  for (const Call& c : plan.calls) {
    try {
      // Called only for its exception: a name that it rejects ends the program here, before
      // earlier calls in the list have run. The address is dropped, as make_calls passes the name
      // again.
      machine->image().routine_address(c.name);
    } catch (const std::exception& e) {
      throw std::invalid_argument(std::string("--call: ") + e.what());
    }
  }
  // A missing dump file is no error: the flash then starts blank and the file is created from its
  // contents after the run.
  if (plan.nand_dump && plan.nand_dump->exists()) machine->soc().nand.load_dump(o.nand_dump);
  for (kf::sim::SdHost& host : machine->soc().sd) {
    // An image path without an existing file loads nothing here, but simulate still writes the
    // card to it afterwards.
    if (const kf::sim::OutputFile* image = plan.sd_images[host.index()]; image && image->exists())
      host.card().load_image(image->path());
  }
  if (const std::string& uart_input = o.board.uart_input; !uart_input.empty()) {
    std::error_code ec;
    // The same test as in plan_board_files decides between the two meanings of --uart-input: the
    // contents of a file, or the text itself.
    if (std::filesystem::is_regular_file(uart_input, ec)) {
      const std::vector<std::uint8_t> bytes = kf::sim::InputFile(uart_input, "--uart-input").read_all(kMaxUartInputBytes);
      // Built from the byte range, not from a C string, so zero bytes in the file reach the UART
      // too.
      machine->soc().uart.queue_input(std::string(bytes.begin(), bytes.end()));
    } else {
      machine->soc().uart.queue_input(uart_input);
    }
  }
  return machine;
}

// Where the console goes: standard output unless quiet, and the console file.
class Console {
 public:
  Console(bool quiet, kf::sim::OutputFile* file) : quiet_(quiet), file_(file) {}

  void put(char c) {
    if (!quiet_) {
      std::cout.put(c);
      // A carriage return leaves the line open, so end_line still moves past a progress line. With
      // quiet set this is never updated and end_line prints nothing.
      line_open_ = c != '\n';
      // Each line shows when the image ends it, a progress line (ended by a carriage return) too.
      if (c == '\n' || c == '\r') std::cout.flush();
    }
    // Written whether or not the console is quiet; the newline that end_line adds goes to standard
    // output alone.
    if (file_) file_->write(&c, 1);
  }

  // Ends a console line that the image left open, before a line of the simulator's own.
  void end_line() {
    if (line_open_) std::cout << "\n";
    line_open_ = false;
  }

  bool quiet() const { return quiet_; }

 private:
  bool quiet_;
  kf::sim::OutputFile* file_;
  bool line_open_ = false;
};

// Runs the calls one after the other up to the first that does not return; prints each returned value.
// A profile takes the boot and each call as sections of their own.
Stop make_calls(Machine& machine, const Plan& plan, Console& console, std::vector<std::uint32_t>& returns,
                kf::emu::Profile* profile) {
  // Starts as a fault and is returned unchanged if there is nothing to call; simulate comes here
  // only with at least one call.
  Stop stop;
  if (profile) {
    // Booting under a section of its own keeps the boot's instructions out of the first call's
    // table. If the boot ends in any other way than by returning, no call is made.
    profile->begin_section("boot to main");
    stop = machine.boot_to_main(plan.budget);
    if (stop.kind != StopKind::returned) return stop;
  }
  for (std::size_t i = 0; i < plan.calls.size(); ++i) {
    const Call& c = plan.calls[i];
    if (profile) {
      std::string title = "call ";
      title += std::to_string(i + 1);
      title += ": ";
      title += c.name;
      for (std::uint32_t a : c.args) title.append(" ").append(hex(a));
      // Opening a section closes the one before it, so each call's counts start from zero.
      profile->begin_section(std::move(title));
    }
    std::uint32_t ret = 0;
    stop = machine.call(c.name, c.args, &ret, plan.budget);
    // The failed call adds no value: if the third of four calls faults, returns holds two entries
    // and stop describes the third.
    if (stop.kind != StopKind::returned) break;
    returns.push_back(ret);
    if (!console.quiet() || plan.calls.size() > 1) console.end_line();
    // The same 32 bits are shown twice, unsigned in hex and as a signed number: 0xffffffff is
    // followed by (-1), which makes negative error codes readable.
    std::cout << c.name << " returned " << hex(ret) << " (" << static_cast<std::int32_t>(ret) << ")\n";
  }
  return stop;
}

void write_memory_dumps(Machine& machine, const std::vector<DumpRequest>& dumps) {
  std::vector<std::uint8_t> chunk(kDumpChunk);
  for (const DumpRequest& d : dumps) {
    // Copies in steps of at most kDumpChunk: a length of 0x280000 takes two steps of 0x100000 and
    // one of 0x80000. A length of zero writes no bytes.
    for (std::uint64_t done = 0; done < d.len;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kDumpChunk, d.len - done));
      machine.read(static_cast<std::uint32_t>(d.addr + done), chunk.data(), n);
      d.file->write(chunk.data(), n);
      done += n;
    }
  }
}

// Everything after the command line: exit status 0 for a run that ended at done or whose calls all
// returned, 1 for any other end; a bad value or file throws.
int simulate(Options& o) {
  // Declared first so that it is destroyed last: the console and the output steps below hold
  // pointers into its file set.
  Plan plan;
  make_plan(o, plan);
  const std::unique_ptr<Machine> machine = make_machine(o, plan);
  Console console(o.quiet, plan.console);
  // The sink refers to the local console, so the machine must not run after simulate returns. It
  // is set before the first instruction so that no output is missed.
  machine->soc().uart.set_sink([&](char c) { console.put(c); });
  std::unique_ptr<kf::emu::Profile> profile;
  if (plan.profile) {
    profile = std::make_unique<kf::emu::Profile>(machine->image());
    // Attached before any run, so the boot is counted as well.
    machine->set_profile(profile.get());
  }

  std::vector<std::uint32_t> returns;
  const bool calls = !plan.calls.empty();
  const Stop stop = calls ? make_calls(*machine, plan, console, returns, profile.get()) : machine->run(plan.budget);
  // The two modes succeed differently: a whole run must reach done, while calls must end with the
  // last one returned.
  const bool ok = stop.kind == (calls ? StopKind::returned : StopKind::done);

  // From here on the outputs are written even when the run failed, so the memory, flash and cards
  // of a faulted run can be examined.
  write_memory_dumps(*machine, plan.dumps);
  if (plan.nand_dump) machine->soc().nand.write_dump(*plan.nand_dump);
  for (const kf::sim::SdHost& host : machine->soc().sd) {
    if (kf::sim::OutputFile* image = plan.sd_images[host.index()]) host.card().write_image(*image);
  }
  // table() closes the open section first, which gives routines that were still active at the stop
  // their totals.
  if (plan.profile) plan.profile->write(profile->table());
  // A null list tells the report that the image ran as a whole, as opposed to calls of which none
  // returned.
  if (plan.json) kf::emu::write_run_report(*plan.json, kf::emu::run_report(*machine, stop, calls ? &returns : nullptr));
  auto& bus = machine->soc().bus;
  if (!bus.unclaimed().empty()) {
    std::cerr << "kilnflash-sim: " << bus.unclaimed().size() << " access(es) to device addresses no model claims:\n"
              << bus.describe_unclaimed();
  }
  console.end_line();
  std::cout << "kilnflash-sim: " << kf::emu::run_summary(*machine, stop) << "\n";
  if (const auto result = kf::emu::read_result_block(*machine, stop)) {
    std::cout << "kilnflash-sim: " << kf::emu::result_summary(*result) << "\n";
  }
  std::cout.flush();
  // Comes last, so an exception in any step above leaves without committing. A run that merely
  // ended badly does commit, and then yields status 1.
  plan.files.commit();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kilnflash-sim: run the kilnflash image on the simulated SoC"};
  Options options;
  add_options(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // CallForHelp derives from ParseError, so its handler has to stand first; exit prints the help
    // and returns 0.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "kilnflash-sim: " << e.what() << "\n";
    // Bad usage and exceptions from simulate both give 2, which keeps them apart from 1, a run
    // that took place but ended wrongly.
    return 2;
  }
  try {
    return simulate(options);
  } catch (const std::exception& e) {
    std::cerr << "kilnflash-sim: " << e.what() << "\n";
    return 2;
  }
}
