// kilnflash-pack: packs firmware images (256-byte header and payload) and the image table that the
// kilnflash image carries behind its code.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "image.h"
#include "kf/sim/files.h"
#include "table.h"

namespace {

using namespace kf::tools;

// Values stay as text until pack_image() parses them, so its errors can name the option. The "0"
// defaults take the same path; target_crc32 starts empty because empty means not given.
struct ImageOptions {
  std::string payload, output, version, date;
  std::string mem_addr = "0", flag = "0", target_count = "0", target_crc32, target_img_len = "0";
};

// Parses every value before any file is registered or opened, and commits only after the complete
// image was built and written. An exception on the way skips the commit.
void pack_image(const ImageOptions& o) {
  HeaderValues v;
  v.ver_num = parse_version(o.version, "--version");
  v.ver_date = parse_date(o.date, "--date");
  v.mem_addr = parse_word(o.mem_addr, "--mem-addr");
  v.flag = parse_word(o.flag, "--flag");
  v.target_count = parse_word(o.target_count, "--target-count");
  v.target_img_len = parse_word(o.target_img_len, "--target-img-len");
  // Presence is judged by the text, so an explicit "0" counts as given and is checked by
  // make_image() instead of being replaced by the computed CRC.
  v.target_crc32_given = !o.target_crc32.empty();
  if (v.target_crc32_given) v.target_crc32 = parse_word(o.target_crc32, "--target-crc32");
  kf::sim::FileSet files;
  kf::sim::OutputFile& out = files.add_output(o.output, "output");
  files.add_input(o.payload, "payload");
  const kf::sim::InputFile payload(o.payload, "payload");
  // Refuses an oversized payload by its file size, before its bytes are read into memory.
  check_payload_size(payload.size());
  const Bytes image = make_image(v, payload.read_all(payload.size()));
  out.write(image.data(), image.size());
  files.commit();
}

// The outputs are planned first, so the file set already holds them when load_manifest() adds each
// input it finds. The commit comes last, after all outputs were written.
void pack_table(const std::string& manifest, const std::string& out_dir, const std::string& depfile) {
  kf::sim::FileSet files;
  const TableOutputs out = plan_table_outputs(files, out_dir, depfile);
  write_image_set(load_manifest(manifest, files), out);
  files.commit();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kilnflash-pack: pack firmware images and the image table for the kilnflash image"};
  // Exactly one subcommand must be given, which is why the plain else below can stand for "table".
  app.require_subcommand(1);

  // The options bind to these variables by reference and are filled by app.parse(), so they must
  // live at least until then.
  ImageOptions io;
  CLI::App* image = app.add_subcommand("image", "write one image: the 256-byte header and the payload");
  image->add_option("--payload", io.payload, "the payload file")->required();
  image->add_option("-o,--output", io.output, "the image file to write")->required();
  image->add_option("--version", io.version, "version, MAJOR.MINOR (for example 1.3) or a 32-bit word")->required();
  image->add_option("--date", io.date, "date, YEAR/MONTH/DAY (for example 2017/1/11) or a 32-bit word")->required();
  image->add_option("--mem-addr", io.mem_addr, "load address of the payload (default 0)");
  image->add_option("--flag", io.flag, "flag word: bit 3 spare data behind each page, bit 4 erase add and adc");
  image->add_option("--target-count", io.target_count, "boot strap only: number of variants in the payload");
  image->add_option("--target-img-len", io.target_img_len, "boot strap only: length of variant 0");
  image->add_option("--target-crc32", io.target_crc32,
                    "boot strap only: CRC-32 of variant 0 (default: computed from --target-img-len bytes)");

  std::string manifest, out_dir, depfile;
  CLI::App* table = app.add_subcommand(
      "table", "pack the images a manifest lists and write images.bin, images.S and images.ld into a folder");
  table->add_option("MANIFEST", manifest, "JSON manifest of the images")->required();
  table->add_option("-o,--output", out_dir, "folder for the outputs")->required();
  table->add_option("--depfile", depfile, "also write the inputs as a make-style dependency file");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The message is printed here rather than through app.exit(), which would return CLI11's own
    // error codes instead of 2.
    std::cerr << "kilnflash-pack: " << e.what() << "\n";
    return 2;
  }

  // Every failure is bad input (a value, a file, or an output that cannot be written): status 2.
  try {
    if (image->parsed()) {
      pack_image(io);
    } else {
      pack_table(manifest, out_dir, depfile);
    }
  } catch (const std::exception& e) {
    std::cerr << "kilnflash-pack: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
