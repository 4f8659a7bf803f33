// kilnflash-sim: runs kilnflash.bin on the simulated SoC, or calls routines of it, and reports how the
// run ended.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/board_options.h"
#include "emu/board_scenario.h"
#include "emu/machine.h"
#include "emu/run_report.h"
#include "kf/sim/text.h"

namespace {

using kf::emu::Machine;
using kf::emu::Stop;
using kf::emu::StopKind;
using kf::sim::hex;

// The command line as given.
struct Options {
  std::string image;
  std::uint64_t max_instructions = kf::emu::kDefaultBudget;
  std::string console_file, json_file;
  bool quiet = false;
  std::vector<std::vector<std::string>> calls;
  std::vector<std::vector<std::string>> dumps;
  kf::emu::BoardOptions board;
  std::string nand_dump, scenario_file;
};

void add_options(CLI::App& app, Options& o) {
  app.add_option("IMAGE", o.image, "kilnflash.bin (with kilnflash.elf beside it) or kilnflash.elf")->required();
  app.add_option("--max-instructions", o.max_instructions, "instruction budget of the run (default 2e10)");
  app.add_option("--console", o.console_file, "also write the console output to FILE");
  app.add_option("--json", o.json_file, "write a JSON report of the run to FILE");
  app.add_flag("--quiet", o.quiet, "do not stream the console to standard output");
  app.add_option("--call", o.calls,
                 "call routine NAME (as written in the code, with or without kf::) with up to six arguments "
                 "(decimal or 0x-hex) in place of main; repeatable, the calls run one after the other")
      ->expected(1, 7)
      ->type_name("NAME [ARG...]");
  app.add_option("--dump-mem", o.dumps,
                 "write LEN bytes of emulated memory at ADDR to FILE when the run ends; repeatable")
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

struct DumpRequest {
  std::uint32_t addr;
  std::uint32_t len;
  std::string file;
};

// What the options ask for, parsed: the board, the calls and the memory dumps.
struct Plan {
  kf::sim::Scenario scenario;
  std::vector<Call> calls;
  std::vector<DumpRequest> dumps;
};

Plan make_plan(Options& o) {
  using kf::emu::parse_word;
  if (!o.scenario_file.empty()) kf::emu::merge_scenario_file(o.scenario_file, o.board);
  Plan plan{kf::emu::build_scenario(o.board), {}, {}};
  for (const auto& d : o.dumps) {
    plan.dumps.push_back({parse_word(d.at(0), "--dump-mem address"), parse_word(d.at(1), "--dump-mem length"), d.at(2)});
  }
  for (const auto& c : o.calls) {
    Call call{c.at(0), {}};
    for (std::size_t i = 1; i < c.size(); ++i) call.args.push_back(parse_word(c[i], "--call argument"));
    plan.calls.push_back(std::move(call));
  }
  return plan;
}

// The machine with the image loaded, the called routines found, and the flash and console input in place.
std::unique_ptr<Machine> make_machine(const Options& o, const Plan& plan) {
  auto machine = std::make_unique<Machine>(o.image, plan.scenario);
  for (const Call& c : plan.calls) machine->image().address_of(c.name);
  if (!o.nand_dump.empty() && std::filesystem::exists(o.nand_dump)) machine->soc().nand.load_dump(o.nand_dump);
  if (const std::string& uart_input = o.board.uart_input; !uart_input.empty()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(uart_input, ec)) {
      std::ifstream in(uart_input, std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!in && !in.eof()) throw std::runtime_error("cannot read " + uart_input);
      machine->soc().uart.queue_input(bytes);
    } else {
      machine->soc().uart.queue_input(uart_input);
    }
  }
  return machine;
}

// Where the console goes: standard output unless quiet, and the console file.
class Console {
 public:
  explicit Console(const Options& o) : quiet_(o.quiet) {
    if (o.console_file.empty()) return;
    file_.open(o.console_file, std::ios::binary);
    if (!file_) throw std::runtime_error("cannot write " + o.console_file);
  }

  void put(char c) {
    if (!quiet_) {
      std::cout.put(c);
      line_open_ = c != '\n';
    }
    if (file_) file_.put(c);
  }

  // Ends a console line that the image left open, before a line of the simulator's own.
  void end_line() {
    if (line_open_) std::cout << "\n";
    line_open_ = false;
  }

  bool quiet() const { return quiet_; }

 private:
  bool quiet_;
  bool line_open_ = false;
  std::ofstream file_;
};

// Runs the calls one after the other up to the first that does not return; prints each returned value.
Stop make_calls(Machine& machine, const Options& o, const Plan& plan, Console& console,
                std::vector<std::uint32_t>& returns) {
  Stop stop;
  for (const Call& c : plan.calls) {
    std::uint32_t ret = 0;
    stop = machine.call(c.name, c.args, &ret, o.max_instructions);
    if (stop.kind != StopKind::returned) break;
    returns.push_back(ret);
    if (!console.quiet() || plan.calls.size() > 1) console.end_line();
    std::cout << c.name << " returned " << hex(ret) << " (" << static_cast<std::int32_t>(ret) << ")\n";
  }
  return stop;
}

void save_memory_dumps(Machine& machine, const std::vector<DumpRequest>& dumps) {
  for (const DumpRequest& d : dumps) {
    std::vector<std::uint8_t> bytes(d.len);
    try {
      machine.read(d.addr, bytes.data(), bytes.size());
    } catch (const std::exception& e) {
      throw std::runtime_error("--dump-mem " + hex(d.addr) + ": " + e.what());
    }
    const std::string tmp = d.file + ".tmp";
    std::ofstream out(tmp, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out || std::rename(tmp.c_str(), d.file.c_str()) != 0) {
      std::remove(tmp.c_str());
      throw std::runtime_error("cannot write " + d.file);
    }
  }
}

// Everything after the command line: exit status 0 for a run that ended at done or whose calls all
// returned, 1 for any other end; a bad value or file throws.
int simulate(Options& o) {
  const Plan plan = make_plan(o);
  const std::unique_ptr<Machine> machine = make_machine(o, plan);
  Console console(o);
  machine->soc().uart.set_sink([&](char c) { console.put(c); });

  std::vector<std::uint32_t> returns;
  const bool calls = !plan.calls.empty();
  const Stop stop = calls ? make_calls(*machine, o, plan, console, returns) : machine->run(o.max_instructions);
  const bool ok = stop.kind == (calls ? StopKind::returned : StopKind::done);

  save_memory_dumps(*machine, plan.dumps);
  if (!o.nand_dump.empty()) machine->soc().nand.save_dump(o.nand_dump);
  auto& bus = machine->soc().bus;
  if (!bus.unclaimed().empty()) {
    std::cerr << "kilnflash-sim: " << bus.unclaimed().size() << " access(es) to device addresses no model claims:\n"
              << bus.describe_unclaimed();
  }
  console.end_line();
  std::cout << "kilnflash-sim: " << kf::emu::run_summary(*machine, stop) << "\n";
  if (!o.json_file.empty()) {
    kf::emu::write_run_report(o.json_file, kf::emu::run_report(*machine, stop, calls ? &returns : nullptr));
  }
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
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "kilnflash-sim: " << e.what() << "\n";
    return 2;
  }
  try {
    return simulate(options);
  } catch (const std::exception& e) {
    std::cerr << "kilnflash-sim: " << e.what() << "\n";
    return 2;
  }
}
