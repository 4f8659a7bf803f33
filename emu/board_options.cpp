// Scenario files of kilnflash-sim.
#include "emu/board_options.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace kf::emu {

namespace {

std::string as_text(const nlohmann::json& v, const std::string& key) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  throw std::runtime_error("scenario: \"" + key + "\" must be a string or an unsigned number");
}

std::vector<std::string> as_list(const nlohmann::json& v, const std::string& key) {
  std::vector<std::string> out;
  if (!v.is_array()) {
    out.push_back(as_text(v, key));
    return out;
  }
  for (const auto& item : v) out.push_back(as_text(item, key));
  return out;
}

void take(std::string& opt, const nlohmann::json& v, const std::string& key) {
  if (opt.empty()) opt = as_text(v, key);
}

void prepend(std::vector<std::string>& opt, const nlohmann::json& v, const std::string& key) {
  std::vector<std::string> items = as_list(v, key);
  items.insert(items.end(), opt.begin(), opt.end());
  opt = std::move(items);
}

}  // namespace

void merge_scenario_file(const std::string& path, BoardOptions& opts) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read scenario " + path);
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(in);
  } catch (const nlohmann::json::parse_error& e) {
    throw std::runtime_error("scenario " + path + " is not valid JSON (byte " + std::to_string(e.byte) + ")");
  }
  if (!j.is_object()) throw std::runtime_error("scenario " + path + " must hold one JSON object");
  for (const auto& [key, value] : j.items()) {
    if (key == "boot") {
      take(opts.boot, value, key);
    } else if (key == "sysconfig") {
      take(opts.sysconfig, value, key);
    } else if (key == "set-reg") {
      prepend(opts.set_regs, value, key);
    } else if (key == "nand") {
      take(opts.nand, value, key);
    } else if (key == "banks") {
      take(opts.banks, value, key);
    } else if (key == "bad-blocks") {
      if (opts.bad_blocks.empty()) {
        std::string list;
        for (const std::string& b : as_list(value, key)) list += (list.empty() ? "" : ",") + b;
        opts.bad_blocks = list;
      }
    } else if (key == "fault") {
      prepend(opts.faults, value, key);
    } else if (key == "seed") {
      take(opts.seed, value, key);
    } else if (key == "uart-input") {
      take(opts.uart_input, value, key);
    } else {
      throw std::runtime_error("scenario " + path + ": unknown key \"" + key + "\"");
    }
  }
}

}  // namespace kf::emu
