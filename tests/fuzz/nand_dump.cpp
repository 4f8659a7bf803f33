// The two readers of a raw NAND dump file: the inspector's page reader and the chip model's loader, with
// the model's writer behind it. Input: a geometry (page size from bit 0 of one byte, then pages per
// block, blocks per bank and banks, one byte each, taken modulo small limits), a byte whose bit 0 asks
// for a file of exactly the part's dump size (the input cut or erased bytes added), then the file's bytes.
// A file of the part's size must read back page for page as it stands through both readers and be
// written back byte for byte; a file of another size must be refused by both with their one-line errors.
#include <stdexcept>

#include "fuzz/fuzz_input.h"
#include "kf/sim/clock.h"
#include "kf/sim/files.h"
#include "kf/sim/nand_flash.h"
#include "tools/inspect/dump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kf;
  fuzz::Input in(data, size);
  sim::NandGeometry g;
  g.main_bytes = in.u8() & 1 ? 2048 : 512;
  g.spare_bytes = g.main_bytes / 32;
  g.block_pages = 1 + in.u8() % 8;
  g.bank_blocks = 1 + in.u8() % 8;
  g.banks = 1 + in.u8() % 4;
  sim::NandScenario scenario;
  scenario.part = sim::make_part(0xECF10095, g);
  const bool sized = in.u8() & 1;
  fuzz::Bytes file = in.rest();
  if (sized) file.resize(scenario.part.dump_bytes(), 0xFF);
  const std::string path = fuzz::scratch_path("nand.dump");
  fuzz::write_file(path, file);
  const bool fits = file.size() == scenario.part.dump_bytes();

  sim::Clock clock;
  sim::NandFlash flash(scenario, clock);
  try {
    flash.load_dump(path);
    if (!fits) fuzz::finding("the model loaded a dump of the wrong size");
  } catch (const std::runtime_error&) {
    if (fits) throw;
  }
  std::optional<tools::NandDump> from_file;
  try {
    from_file.emplace(path, scenario.part);
    if (!fits) fuzz::finding("the inspector took a dump of the wrong size");
  } catch (const tools::InspectError&) {
    if (fits) throw;
  }
  if (!fits) return 0;

  const tools::NandDump from_model(flash);
  const std::uint32_t page_bytes = scenario.part.page_bytes();
  for (std::uint32_t b = 0; b < scenario.part.total_blocks(); ++b) {
    for (std::uint32_t p = 0; p < g.block_pages; ++p) {
      const std::size_t at = (std::size_t{b} * g.block_pages + p) * page_bytes;
      const fuzz::Bytes want(file.begin() + static_cast<std::ptrdiff_t>(at),
                             file.begin() + static_cast<std::ptrdiff_t>(at + page_bytes));
      if (from_file->page(b, p) != want) fuzz::finding("the inspector read another page");
      if (from_model.page(b, p) != want) fuzz::finding("the model loaded another page");
      const fuzz::Bytes spare(want.begin() + g.main_bytes, want.end());
      if (from_file->spare(b, p) != spare || from_model.spare(b, p) != spare) fuzz::finding("another spare area");
    }
  }
  const std::string copy = fuzz::scratch_path("copy.dump");
  {
    sim::OutputFile out(copy, "NAND dump");
    flash.write_dump(out);
    out.commit();
  }
  if (fuzz::read_file(copy) != file) fuzz::finding("the model wrote back another dump");
  return 0;
}
