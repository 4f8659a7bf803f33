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
  static const struct {
    const char* key;
    std::string BoardOptions::*field;
  } kTexts[] = {{"boot", &BoardOptions::boot}, {"sysconfig", &BoardOptions::sysconfig}, {"nand", &BoardOptions::nand},
                {"banks", &BoardOptions::banks}, {"seed", &BoardOptions::seed}, {"uart-input", &BoardOptions::uart_input}};
  static const struct {
    const char* key;
    std::vector<std::string> BoardOptions::*field;
  } kLists[] = {{"set-reg", &BoardOptions::set_regs}, {"fault", &BoardOptions::faults}};

  for (const auto& [key, value] : j.items()) {
    bool known = false;
    for (const auto& t : kTexts) {
      if (key == t.key) known = true, take(opts.*t.field, value, key);
    }
    for (const auto& l : kLists) {
      if (key == l.key) known = true, prepend(opts.*l.field, value, key);
    }
    if (key == "bad-blocks") {
      known = true;
      if (opts.bad_blocks.empty()) {
        for (const std::string& b : as_list(value, key)) opts.bad_blocks += (opts.bad_blocks.empty() ? "" : ",") + b;
      }
    }
    if (!known) throw std::runtime_error("scenario " + path + ": unknown key \"" + key + "\"");
  }
}

}  // namespace kf::emu
