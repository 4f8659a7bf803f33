// kilnflash-sim's scenario file: the JSON read with its repeated keys refused, merged into the board
// options, parsed into the scenario by every option's parser, and the simulated board built from it.
// Input: the file. Bad input is refused with the one-line errors of the readers and parsers
// (std::runtime_error, std::invalid_argument); any other exception fails. A board whose SPI devices
// read files is not built: the fuzzer's file names are not its to open.
#include <stdexcept>

#include "emu/board_options.h"
#include "emu/board_scenario.h"
#include "fuzz/fuzz_input.h"
#include "kf/sim/soc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kf;
  const std::string path = fuzz::scratch_path("scenario.json");
  fuzz::write_file(path, data, size);
  try {
    emu::BoardOptions board;
    emu::merge_scenario_file(path, board);
    const sim::Scenario scenario = emu::build_scenario(board);
    for (const auto& [cs, device] : scenario.spi_devices) {
      if (device.kind == sim::SpiDevice::Kind::file) return 0;
    }
    sim::HostMemory memory;
    const sim::Soc soc(memory, scenario);
  } catch (const std::invalid_argument&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
