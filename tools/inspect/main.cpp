// kilnflash-inspect: what a run left on the NAND flash, read from the raw dump that kilnflash-sim saves.
// Exit status 0 when the flash is consistent, 1 when the inspection found something wrong, 2 for a bad
// option or a dump that cannot be read.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>

#include "kf/sim/files.h"
#include "kf/sim/nand_options.h"
#include "kf/sim/nand_parts.h"
#include "tools/inspect/bad_blocks.h"
#include "tools/inspect/dump.h"

int main(int argc, char** argv) {
  CLI::App app{"kilnflash-inspect: check what a run left on the NAND flash, from a raw dump"};
  std::string dump_path, nand, banks, json_file;
  app.add_option("DUMP", dump_path, "raw NAND dump (main then spare bytes of every page), as kilnflash-sim saves it")
      ->required();
  app.add_option("--nand", nand,
                 "the NAND part of the dump: an ID word (such as 0xECD35195) or a device-table record name (such "
                 "as k9f1g08u0b); default the firmware's default part");
  app.add_option("--banks", banks, "banks in the dump, 1 to 4 (default the part's)");
  app.add_option("--json", json_file, "also write the findings as JSON to FILE")->type_name("FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "kilnflash-inspect: " << e.what() << "\n";
    return 2;
  }

  try {
    std::optional<unsigned> bank_count;
    if (!banks.empty()) bank_count = kf::sim::parse_banks(banks);
    const kf::sim::PartDescription part =
        kf::sim::select_part(nand, bank_count, kf::sim::nand_part_table(), kf::sim::nand_default_part());
    kf::sim::FileSet files;
    kf::sim::OutputFile* json = json_file.empty() ? nullptr : &files.add_output(json_file, "--json");
    files.add_input(dump_path, "dump");
    const kf::tools::NandDump dump(dump_path, part);
    const kf::tools::BadBlockReport report = kf::tools::inspect_bad_blocks(dump);
    kf::tools::print_bad_blocks(report, std::cout);
    if (json) json->write(kf::tools::bad_blocks_json(report).dump(2) + "\n");
    files.commit();
    return report.consistent() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "kilnflash-inspect: " << e.what() << "\n";
    return 2;
  }
}
