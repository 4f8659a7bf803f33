// kilnflash-inspect: what a run left on the NAND flash, read from the raw dump that kilnflash-sim saves, or
// on a card, read from an image of its sectors. Exit status 0 when everything agrees, 1 when the
// inspection found a disagreement, 2 for a bad option or a file that cannot be used.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "emu/elf_image.h"
#include "kf/sim/files.h"
#include "kf/sim/nand_options.h"
#include "kf/sim/nand_parts.h"
#include "tools/inspect/dump.h"
#include "tools/inspect/inspection.h"

// Inspects one medium per run: it checks the option combinations, registers the input and output
// paths with one FileSet, reads the optional image, then hands either a card image or a NAND dump
// to its inspection. Both branches fill the same report, which is printed, written as JSON when
// asked for, and finally turned into the exit status. The option errors and the errors of the work
// itself are caught by separate try blocks, but both end in status 2, so that 1 is left for a
// disagreement.
int main(int argc, char** argv) {
  CLI::App app{"kilnflash-inspect: check what a run left on the NAND flash (from a raw dump) or on a card"};
  std::string dump_path, card_path, image_path, nand, banks, json_file;
  app.add_option("DUMP", dump_path, "raw NAND dump (main then spare bytes of every page), as kilnflash-sim saves it");
  app.add_option("--sd-image", card_path, "a card's sectors from sector 0, instead of a NAND dump")->type_name("FILE");
  app.add_option("--image", image_path,
                 "the image the run programmed (kilnflash.bin with kilnflash.elf beside it, the ELF itself, or a "
                 ".bin alone): its images are held against the partition table and the payloads")
      ->type_name("FILE");
  app.add_option("--nand", nand,
                 "the NAND part of the dump: an ID word (such as 0xECD35195) or a device-table record name (such "
                 "as k9f1g08u0b); default the firmware's default part");
  app.add_option("--banks", banks, "banks in the dump, 1 to 4 (default the part's)");
  bool by_markers = false;
  app.add_flag("--by-markers", by_markers,
               "place and read the partitions by the blocks' markers alone, not by the bad-block table (for a "
               "flash whose table is stale); the table is still checked");
  app.add_option("--json", json_file, "also write the findings as JSON to FILE")->type_name("FILE");

  try {
    app.parse(argc, argv);
    // Equal emptiness means that both inputs were given or neither was; exactly one of them
    // passes.
    if (dump_path.empty() == card_path.empty()) {
      throw CLI::ValidationError("DUMP", "give either a NAND dump DUMP or --sd-image FILE");
    }
    if (!card_path.empty() && (!nand.empty() || !banks.empty())) {
      throw CLI::ValidationError("--sd-image", "--nand and --banks describe a NAND dump, not a card image");
    }
    if (!card_path.empty() && by_markers) {
      throw CLI::ValidationError("--by-markers", "reads a NAND dump's blocks, not a card image");
    }
  } catch (const CLI::CallForHelp& e) {
    // CLI11 throws the help request as a class derived from ParseError, so this handler has to
    // stand before the general one; otherwise asking for help would end in status 2.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The validation errors thrown above arrive here as well. Returning 2 replaces the codes CLI11
    // would choose through app.exit.
    std::cerr << "kilnflash-inspect: " << e.what() << "\n";
    return 2;
  }

  try {
    kf::sim::FileSet files;
    // A null pointer stands for no JSON output and is tested again before the write.
    kf::sim::OutputFile* json = json_file.empty() ? nullptr : &files.add_output(json_file, "--json");
    if (!dump_path.empty()) files.add_input(dump_path, "dump");
    if (!card_path.empty()) files.add_input(card_path, "card image");
    if (!image_path.empty()) {
      files.add_input(image_path, "--image");
      const std::string elf = kf::emu::ElfImage::elf_path_of(image_path);
      // When the image is itself the ELF both paths are equal, and it is not registered twice. An
      // ELF that does not exist is passed over, since a .bin alone is accepted.
      if (elf != image_path && std::filesystem::exists(elf)) files.add_input(elf, "ELF");
    }
    std::optional<kf::tools::ImageFile> image;
    if (!image_path.empty()) image = kf::tools::read_image_file(image_path);

    kf::tools::Inspection report;
    if (!card_path.empty()) {
      const kf::tools::CardImage card(card_path);
      report = kf::tools::inspect_card(card, image ? &*image : nullptr);
    } else {
      // Stays empty without --banks, which is distinct from any number the user could give.
      std::optional<unsigned> bank_count;
      if (!banks.empty()) bank_count = kf::sim::parse_banks(banks);
      const kf::sim::PartDescription part =
          kf::sim::select_part(nand, bank_count, kf::sim::nand_part_table(), kf::sim::nand_default_part());
      const kf::tools::NandDump dump(dump_path, part);
      report = kf::tools::inspect_nand(dump, image ? &*image : nullptr, by_markers);
    }
    kf::tools::print_inspection(report, std::cout);
    if (json) json->write(kf::tools::inspection_json_text(report));
    // Runs before the status is chosen, so a report with disagreements is committed too; an
    // exception further up skips it.
    files.commit();
    return report.agrees() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "kilnflash-inspect: " << e.what() << "\n";
    return 2;
  }
}
