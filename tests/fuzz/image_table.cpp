// The main run's walk over the image table on the host build of the firmware, from the clock set-up to the
// report, on a new board with a blank flash each time. The fuzzer gives the table's begin and end words and
// the image area they point into: headers and payloads.
//   boot    one byte: bits 1..0 pick a NAND (0, 1), sector-medium (2) or SPI (3) boot
//   table   begin and end words of slots 0 to 14; a begin is taken modulo the area's length + 1
//   area    the rest: the image area from the image base, which ends behind it
// Held on every input: main returns 0 and prints its closing line; the result block has its magic, no
// failed partition (the flash has no faults) and, for each slot but ptb, the low 24 bits of the extent when
// it is above 0, else 0; the image area is unchanged but for the boot strap header's crc32 and img_len;
// no device access goes astray and no page takes more programs than the part allows.
#include <algorithm>
#include <cstring>
#include <memory>

#include "bld/partition.h"
#include "flprog/firmfl.h"
#include "flprog/kilnflash.h"
#include "flprog/result.h"
#include "flprog/validate.h"
#include "fuzz/fuzz_input.h"
#include "kf/cp15.h"
#include "kf/outside.h"
#include "kf/psr.h"
#include "kf/sim/soc.h"
#include "kf_test/images.h"
#include "kf_test/nand_power_on.h"
#include "sm/sm.h"

namespace {

using namespace kf;

constexpr std::uint32_t kSlots = 15;
constexpr std::uint32_t kLengthMask = 0x00FFFFFF;
const char* const kBoots[] = {"nand", "nand", "sd", "spi"};

struct Board {
  explicit Board(const char* boot) {
    sim::Scenario s;
    s.set_boot(boot);
    soc = std::make_unique<sim::Soc>(memory, s);
    soc->bus.install();
    cp15::state() = cp15::State{};
    psr::state() = psr::State{};
    host::install_outside_table({});
    test::reset_nand_state();
    std::fill(std::begin(g_part_dev), std::end(g_part_dev), 0u);
    G_smdev = sm_dev_info{};
    std::memset(__kilnflash_result, 0xA5, 0x10000);
    std::memset(&fw_prog_log, 0x5A, sizeof fw_prog_log);
  }
  sim::HostMemory memory;
  std::unique_ptr<sim::Soc> soc;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::size_t used = 0;  // bytes of the area that an earlier input wrote
  fuzz::Input in(data, size);
  const char* boot = kBoots[in.u8() & 3];
  std::uint32_t begin[kSlots], end[kSlots];
  for (std::uint32_t s = 0; s < kSlots; ++s) {
    begin[s] = in.u32();
    end[s] = in.u32();
  }
  const fuzz::Bytes area = in.rest();

  Board board(boot);
  std::uint8_t* base = test::images_start();
  std::memset(base, 0, used + IMAGE_HEADER_SIZE);
  std::copy(area.begin(), area.end(), base);
  used = area.size();
  image_table& table = __END_FIRMWARE_IMAGE__;
  std::memset(&table, 0, sizeof table);
  for (std::uint32_t s = 0; s < kSlots; ++s) {
    begin[s] = static_cast<std::uint32_t>(begin[s] % (area.size() + 1));
    table.begin[s] = begin[s];
    table.end[s] = end[s];
  }
  const void* area_end = flprog_set_image_area_end(base + area.size());

  if (main() != 0) fuzz::finding("main returned another value than 0");
  flprog_set_image_area_end(area_end);

  const std::string& console = board.soc->uart.transcript();
  const result_block& result = flprog_result_block();
  if (std::string(boot) == "spi") {
    if (!std::all_of(__kilnflash_result, __kilnflash_result + sizeof(result_block), [](std::uint8_t v) { return v == 0; })) {
      fuzz::finding("a run without flash left a result");
    }
  } else {
    const std::string closing = "\r\n\t- Program Terminated -\r\n";
    if (console.size() < closing.size() || console.compare(console.size() - closing.size(), closing.size(), closing) != 0) {
      fuzz::finding("the run did not end with its closing line");
    }
    if (result.magic != RESULT_MAGIC) fuzz::finding("no result magic");
    if (result.failed_mask != 0) fuzz::finding("a failed partition on a flash without faults");
    for (std::uint32_t s = 0; s < kSlots; ++s) {
      const auto extent = static_cast<std::int32_t>(end[s] - begin[s]);
      const std::uint32_t length = s != PART_PTB && extent > 0 ? static_cast<std::uint32_t>(extent) & kLengthMask : 0;
      if ((result.part_result[s] & kLengthMask) != length || (s == PART_PTB && result.part_result[s] != 0) ||
          (extent <= 0 && result.part_result[s] != 0)) {
        fuzz::finding("result word of slot " + std::to_string(s));
      }
    }
  }
  // Only the boot strap header's crc32 and img_len may change, when a NAND boot chooses its variant.
  for (std::size_t i = 0; i < area.size(); ++i) {
    const bool bst_word = std::string(boot) == "nand" && static_cast<std::int32_t>(end[0] - begin[0]) > 0 &&
                          i >= begin[0] && (i - begin[0] < 4 || (i - begin[0] >= 12 && i - begin[0] < 16));
    if (base[i] != area[i] && !bst_word) fuzz::finding("the run changed byte " + std::to_string(i) + " of the images");
  }
  if (!board.soc->bus.unclaimed().empty()) fuzz::finding(board.soc->bus.describe_unclaimed());
  if (!board.soc->nand.partial_program_violations().empty()) fuzz::finding("a page programmed too often");
  return 0;
}
