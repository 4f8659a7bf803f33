// kilnflash-sim: runs kilnflash.bin on the simulated SoC, or calls routines of it, and reports how the
// run ended.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/board_options.h"
#include "emu/machine.h"
#include "emu/nand_parts.h"
#include "kf/sim/nand_options.h"
#include "kf/sim/nand_report.h"

namespace {

using kf::emu::Machine;
using kf::emu::Stop;
using kf::emu::StopKind;

std::uint32_t parse_word(const std::string& text, const char* what) {
  std::size_t used = 0;
  unsigned long long v = 0;
  try {
    v = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty() || v > 0xFFFFFFFFull || text[0] == '-') {
    throw std::invalid_argument(std::string(what) + " '" + text + "' is not a 32-bit number (decimal or 0x-hex)");
  }
  return static_cast<std::uint32_t>(v);
}

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// The share of the run's virtual time that the flash devices were busy, in whole percent: all of them
// together, then each device that was busy at all, e.g. "flash busy 12% (nand 2%, sd0 10%)".
std::string busy_shares(const kf::sim::Clock& clock) {
  const auto percent = [&](std::uint64_t ns) {
    return std::to_string(clock.now_ns() ? ns * 100 / clock.now_ns() : 0) + "%";
  };
  std::string each;
  for (const auto& a : clock.busy_accounts()) {
    if (a.ns) each += (each.empty() ? " (" : ", ") + a.device + " " + percent(a.ns);
  }
  return "flash busy " + percent(clock.busy_ns()) + (each.empty() ? "" : each + ")");
}

struct DumpRequest {
  std::uint32_t addr;
  std::uint32_t len;
  std::string file;
};

std::string describe(const Stop& s) {
  switch (s.kind) {
    case StopKind::done: return "stopped at done";
    case StopKind::returned: return "returned";
    case StopKind::exception: return "stopped in the " + s.handler + " handler at " + hex(s.pc);
    case StopKind::budget: return "ran out of instruction budget at " + hex(s.pc);
    case StopKind::fault: return "emulator fault at " + hex(s.pc) + ": " + s.detail;
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kilnflash-sim: run the kilnflash image on the simulated SoC"};
  std::string image;
  std::uint64_t max_instructions = kf::emu::kDefaultBudget;
  std::string console_file, json_file;
  bool quiet = false;
  std::vector<std::vector<std::string>> calls;
  std::vector<std::vector<std::string>> dumps;
  kf::emu::BoardOptions board;
  std::string nand_dump, scenario_file;

  app.add_option("IMAGE", image, "kilnflash.bin (with kilnflash.elf beside it) or kilnflash.elf")->required();
  app.add_option("--max-instructions", max_instructions, "instruction budget of the run (default 2e10)");
  app.add_option("--console", console_file, "also write the console output to FILE");
  app.add_option("--json", json_file, "write a JSON report of the run to FILE");
  app.add_flag("--quiet", quiet, "do not stream the console to standard output");
  app.add_option("--call", calls,
                 "call routine NAME (as written in the code, with or without kf::) with up to six arguments "
                 "(decimal or 0x-hex) in place of main; repeatable, the calls run one after the other")
      ->expected(1, 7)
      ->type_name("NAME [ARG...]");
  app.add_option("--dump-mem", dumps, "write LEN bytes of emulated memory at ADDR to FILE when the run ends; repeatable")
      ->expected(3)
      ->type_name("ADDR LEN FILE");

  auto* boot_opt = app.add_option("--boot", board.boot, "boot medium: nand (default), sd or spi")->type_name("MEDIUM");
  app.add_option("--sysconfig", board.sysconfig, "system configuration word (the boot type) at reset")
      ->type_name("WORD")
      ->excludes(boot_opt);
  app.add_option("--set-reg", board.set_regs, "give a modelled device register its value before the run; repeatable")
      ->type_name("ADDR=VALUE");
  app.add_option("--uart-input", board.uart_input,
                 "bytes for the console's receive queue: the contents of FILE when such a file exists, else TEXT "
                 "as given")
      ->type_name("TEXT|FILE");
  app.add_option("--nand", board.nand,
                 "the NAND part fitted: an ID word (such as 0xECD35195) or a device-table record name (such as "
                 "k9f1g08u0b); default the firmware's default part");
  app.add_option("--banks", board.banks, "how many NAND banks answer, 1 to 4 (default the part's)");
  app.add_option("--bad-blocks", board.bad_blocks, "factory-bad blocks B,B,... numbered over all banks");
  app.add_option("--fault", board.faults, std::string("a NAND fault; repeatable. ") + kf::sim::kFaultSpecHelp)
      ->type_name("SPEC");
  app.add_option("--seed", board.seed, "seed of the random fault stream (default 0)");
  app.add_option("--nand-dump", nand_dump,
                 "raw NAND dump: loaded before the run when it exists, saved after it (otherwise the flash starts "
                 "blank and is not saved)")
      ->type_name("FILE");

  app.add_option("--scenario", scenario_file,
                 "a scenario file: a JSON object with any of the board options above as keys (without the dashes); "
                 "options on the command line win")
      ->type_name("FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "kilnflash-sim: " << e.what() << "\n";
    return 2;
  }

  std::vector<DumpRequest> dump_requests;
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> call_list;
  kf::sim::Scenario scenario;
  try {
    if (!scenario_file.empty()) kf::emu::merge_scenario_file(scenario_file, board);
    if (!board.boot.empty() && !board.sysconfig.empty()) {
      throw std::invalid_argument("--boot and --sysconfig exclude each other");
    }
    if (!board.boot.empty() && !scenario.set_boot(board.boot)) {
      throw std::invalid_argument("--boot '" + board.boot + "': expected nand, sd or spi");
    }
    if (!board.sysconfig.empty()) scenario.sysconfig = parse_word(board.sysconfig, "--sysconfig");
    for (const std::string& r : board.set_regs) {
      if (!scenario.add_set_reg(r)) {
        throw std::invalid_argument("--set-reg '" + r + "': expected ADDR=VALUE, decimal or 0x-hex");
      }
    }
    std::optional<unsigned> bank_count;
    if (!board.banks.empty()) bank_count = kf::sim::parse_banks(board.banks);
    scenario.nand.part = kf::sim::select_part(board.nand, bank_count, kf::emu::nand_part_table(), kf::emu::nand_default_part());
    if (!board.bad_blocks.empty()) scenario.nand.bad_blocks = kf::sim::parse_block_list(board.bad_blocks);
    for (const std::string& f : board.faults) scenario.nand.faults.push_back(kf::sim::parse_fault_spec(f));
    if (!board.seed.empty()) scenario.nand.seed = kf::sim::parse_seed(board.seed);
    for (const auto& d : dumps) {
      dump_requests.push_back({parse_word(d.at(0), "--dump-mem address"), parse_word(d.at(1), "--dump-mem length"),
                               d.at(2)});
    }
    for (const auto& c : calls) {
      std::vector<std::uint32_t> args;
      for (std::size_t i = 1; i < c.size(); ++i) args.push_back(parse_word(c[i], "--call argument"));
      call_list.emplace_back(c.at(0), args);
    }
  } catch (const std::exception& e) {
    std::cerr << "kilnflash-sim: " << e.what() << "\n";
    return 2;
  }

  std::unique_ptr<Machine> machine;
  try {
    machine = std::make_unique<Machine>(image, scenario);
    for (const auto& c : call_list) machine->image().address_of(c.first);
    if (!nand_dump.empty() && std::filesystem::exists(nand_dump)) machine->soc().nand.load_dump(nand_dump);
    if (const std::string& uart_input = board.uart_input; !uart_input.empty()) {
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
  } catch (const std::exception& e) {
    std::cerr << "kilnflash-sim: " << e.what() << "\n";
    return 2;
  }

  std::ofstream console;
  if (!console_file.empty()) {
    console.open(console_file, std::ios::binary);
    if (!console) {
      std::cerr << "kilnflash-sim: cannot write " << console_file << "\n";
      return 2;
    }
  }
  bool line_open = false;
  machine->soc().uart.set_sink([&](char c) {
    if (!quiet) {
      std::cout.put(c);
      line_open = c != '\n';
    }
    if (console) console.put(c);
  });

  nlohmann::json report;
  Stop stop;
  bool ok = false;
  try {
    if (call_list.empty()) {
      stop = machine->run(max_instructions);
      ok = stop.kind == StopKind::done;
    } else {
      nlohmann::json returns = nlohmann::json::array();
      ok = true;
      for (const auto& [name, args] : call_list) {
        std::uint32_t ret = 0;
        stop = machine->call(name, args, &ret, max_instructions);
        if (stop.kind != StopKind::returned) {
          ok = false;
          break;
        }
        returns.push_back(ret);
        if (!quiet || call_list.size() > 1) {
          if (line_open) std::cout << "\n";
          line_open = false;
        }
        std::cout << name << " returned " << hex(ret) << " (" << static_cast<std::int32_t>(ret) << ")\n";
        report["return"] = ret;
      }
      report["returns"] = returns;
    }
  } catch (const std::exception& e) {
    std::cerr << "kilnflash-sim: " << e.what() << "\n";
    return 2;
  }

  for (const DumpRequest& d : dump_requests) {
    std::vector<std::uint8_t> bytes(d.len);
    try {
      machine->read(d.addr, bytes.data(), bytes.size());
    } catch (const std::exception& e) {
      std::cerr << "kilnflash-sim: --dump-mem " << hex(d.addr) << ": " << e.what() << "\n";
      return 2;
    }
    const std::string tmp = d.file + ".tmp";
    std::ofstream out(tmp, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out || std::rename(tmp.c_str(), d.file.c_str()) != 0) {
      std::remove(tmp.c_str());
      std::cerr << "kilnflash-sim: cannot write " << d.file << "\n";
      return 2;
    }
  }

  if (!nand_dump.empty()) {
    try {
      machine->soc().nand.save_dump(nand_dump);
    } catch (const std::exception& e) {
      std::cerr << "kilnflash-sim: " << e.what() << "\n";
      return 2;
    }
  }

  auto& bus = machine->soc().bus;
  if (!bus.unclaimed().empty()) {
    std::cerr << "kilnflash-sim: " << bus.unclaimed().size() << " access(es) to device addresses no model claims:\n"
              << bus.describe_unclaimed();
  }

  if (line_open) std::cout << "\n";
  std::cout << "kilnflash-sim: " << describe(stop) << " (mode " << kf::emu::mode_name(stop.cpsr) << ", "
            << machine->instructions() << " instructions, virtual time " << machine->virtual_ns() / 1000
            << " us, " << busy_shares(machine->soc().clock) << ")\n";

  if (!json_file.empty()) {
    report["stop"] = kf::emu::stop_name(stop.kind);
    if (stop.kind == StopKind::exception) report["handler"] = stop.handler;
    if (stop.kind == StopKind::fault) report["fault"] = stop.detail;
    report["pc"] = stop.pc;
    report["mode"] = kf::emu::mode_name(stop.cpsr);
    report["virtual_ns"] = machine->virtual_ns();
    report["flash_busy_ns"] = machine->soc().clock.busy_ns();
    report["busy_ns"] = nlohmann::json::object();
    for (const auto& a : machine->soc().clock.busy_accounts()) report["busy_ns"][a.device] = a.ns;
    report["instructions"] = machine->instructions();
    nlohmann::json unclaimed = nlohmann::json::array();
    for (const auto& a : bus.unclaimed()) {
      unclaimed.push_back({{"addr", a.addr}, {"width", a.width}, {"write", a.write}, {"value", a.value}});
    }
    report["unclaimed"] = unclaimed;
    report["nand"] = kf::sim::nand_report(machine->soc().nand, machine->soc().fio, machine->soc().dma);
    std::ofstream out(json_file);
    out << report.dump(2) << "\n";
    if (!out) {
      std::cerr << "kilnflash-sim: cannot write " << json_file << "\n";
      return 2;
    }
  }
  return ok ? 0 : 1;
}
