// Scenario defaults and the helpers that fill a scenario from command-line words.
#include "kf/sim/scenario.h"

#include "kf/sim/text.h"

namespace kf::sim {

// PLL rows and dividers at reset. Every PLL is powered and running on the 24 MHz reference (source
// selects 0); fractions are 0 and pre-scalers 1:
//   PLL 0     ctrl 0x0F000000 (x16), post-scaler 4             96 MHz
//   PLL 1     ctrl 0x08000000 (x9),  post-scaler 8             27 MHz (HDMI id 11: 216 MHz, divider bits 0)
//   PLL 2     ctrl 0x0B000000 (x12), post-scaler 12            24 MHz (288 MHz without post-scaler)
//   PLL 3     ctrl 0x0F000000 (x16), post-scaler 2            192 MHz
//   PLL 4/5   ctrl 0x0B000000 (x12), no post-scaler           144 / 288 MHz
//   PLL 6     ctrl 0x16000000 (x23), post-scaler 1            core and AHB 276 MHz, APB 138 MHz,
//                                                             552 MHz without post-scaler
//   PLL 9     ctrl 0x09000000 (x10), post-scaler 1            240 MHz
//   dividers  UART (0) 1: 24 MHz; SSI (3) and second SSI (4) 10: 13.8 MHz; SD (8) 12: 46 MHz; the
//             others 0 (stopped); divider 5 selects the APB clock.
std::map<std::uint32_t, std::uint32_t> default_rct_regs() {
  return {
      // PLL 0: ctrl, pre-scaler, post-scaler
      {0x0C0, 0x0F000000}, {0x0C8, 1}, {0x0CC, 4},
      // PLL 1
      {0x014, 0x08000000}, {0x01C, 1}, {0x0A0, 8},
      // PLL 2
      {0x024, 0x0B000000}, {0x04C, 1}, {0x030, 12},
      // PLL 3
      {0x0E4, 0x0F000000}, {0x1F4, 2},
      // PLL 4/5
      {0x0DC, 0x0B000000},
      // PLL 6: core, APB, AHB
      {0x000, 0x16000000}, {0x118, 1},
      // PLL 9
      {0x054, 0x09000000}, {0x060, 1}, {0x05C, 1},
      // dividers 0, 3, 4 and 8
      {0x038, 1}, {0x03C, 10}, {0x0EC, 10}, {0x00C, 12},
  };
}

bool Scenario::set_boot(std::string_view medium) {
  if (medium == "nand") {
    sysconfig = kSysconfigNandBoot;
  } else if (medium == "sd") {
    sysconfig = kSysconfigSdBoot;
  } else if (medium == "spi") {
    sysconfig = kSysconfigSpiBoot;
  } else {
    return false;
  }
  return true;
}

bool Scenario::add_set_reg(std::string_view assignment) {
  const auto eq = assignment.find('=');
  if (eq == std::string_view::npos) return false;
  const auto addr = parse_number(assignment.substr(0, eq), UINT32_MAX);
  const auto value = parse_number(assignment.substr(eq + 1), UINT32_MAX);
  if (!addr || !value) return false;
  set_regs[static_cast<std::uint32_t>(*addr)] = static_cast<std::uint32_t>(*value);
  return true;
}

bool Scenario::add_spi_device(std::string_view spec) {
  const auto eq = spec.find('=');
  if (eq == std::string_view::npos) return false;
  const auto cs = parse_number(spec.substr(0, eq), 7);
  if (!cs) return false;
  const std::string_view what = spec.substr(eq + 1);
  if (what.empty()) return false;
  SpiDevice device;
  if (what == "echo") {
    device.kind = SpiDevice::Kind::echo;
  } else if (what == "zero") {
    device.kind = SpiDevice::Kind::zero;
  } else {
    device.kind = SpiDevice::Kind::file;
    device.file = std::string(what);
  }
  spi_devices[static_cast<unsigned>(*cs)] = device;
  return true;
}

}  // namespace kf::sim
