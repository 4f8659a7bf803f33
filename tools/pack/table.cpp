// The manifest, the layout of the images area and the sources that link it into the image.
#include "table.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "format.h"
#include "kf/sim/text.h"

namespace kf::tools {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kSeedMix = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMaxManifestBytes = 16u << 20;

std::uint32_t slot_of(const std::string& name) {
  for (std::uint32_t i = 0; i < kSlotNames.size(); ++i) {
    if (kSlotNames[i] == name) return i;
  }
  std::string known;
  for (std::string_view n : kSlotNames) known += (known.empty() ? "" : ", ") + std::string(n);
  throw PackError("unknown slot '" + name + "' (slots: " + known + ")");
}

// A manifest value that is a word: a JSON number or a string in decimal or 0x-hex.
std::string text_of(const json& v, const std::string& what) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) throw PackError(what + " " + v.dump() + " does not fit its unsigned field");
  throw PackError(what + " must be a number or a string, not " + v.dump());
}

void check_keys(const json& entry, const std::set<std::string>& allowed, const std::string& where) {
  for (const auto& [key, value] : entry.items()) {
    if (!allowed.count(key)) throw PackError(where + ": unknown key '" + key + "'");
  }
}

HeaderValues header_values(const json& e, std::uint32_t slot, const std::string& where) {
  HeaderValues v;
  if (!e.contains("version")) throw PackError(where + ": no version");
  if (!e.contains("date")) throw PackError(where + ": no date");
  v.ver_num = parse_version(text_of(e["version"], where + " version"), where + " version");
  v.ver_date = parse_date(text_of(e["date"], where + " date"), where + " date");
  auto word = [&](const char* key, std::uint32_t& out) {
    if (!e.contains(key)) return false;
    out = parse_word(text_of(e[key], where + " " + key), where + " " + key);
    return true;
  };
  word("mem_addr", v.mem_addr);
  word("flag", v.flag);
  bool variant = word("target_count", v.target_count);
  variant |= word("target_img_len", v.target_img_len);
  v.target_crc32_given = word("target_crc32", v.target_crc32);
  if ((variant || v.target_crc32_given) && slot != kSlotBst) {
    throw PackError(where + ": target_count, target_crc32 and target_img_len belong to the boot strap (slot bst)");
  }
  return v;
}

void check_fits(const std::string& where, std::uint32_t slot, std::uint64_t written) {
  if (written > kPartitionSizes[slot]) {
    throw PackError(where + ": " + std::to_string(written) + " bytes do not fit partition " +
                    std::string(kPartitionNames[slot]) + " of " + std::to_string(kPartitionSizes[slot]) + " bytes");
  }
}

// Checks a payload's size before it is read or made: the bytes that the utility would write from it, as
// far as its size and the header values tell (written_length() then has the last word).
void check_payload_fits(const std::string& where, std::uint32_t slot, std::uint64_t size, const HeaderValues& v) {
  try {
    check_payload_size(size);
  } catch (const PackError& err) {
    throw PackError(where + ": " + err.what());
  }
  const bool variant = slot == kSlotBst && size > kBootStrapMaxBytes && v.target_img_len != 0 &&
                       !(v.target_crc32_given && v.target_crc32 == 0);
  check_fits(where, slot, variant ? v.target_img_len : size);
}

std::string asm_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string depfile_path(const std::string& p) {
  std::string out;
  for (char c : p) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

std::uint32_t align_up(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

const PlacedImage* in_slot(const ImageSet& set, std::uint32_t slot) {
  for (const PlacedImage& p : set.images) {
    if (p.slot == slot) return &p;
  }
  return nullptr;
}

std::uint32_t images_end(const ImageSet& set) {
  std::uint32_t end = 0;
  for (const PlacedImage& p : set.images) end = std::max(end, p.begin + static_cast<std::uint32_t>(p.image.size()));
  return end;
}

// The table: image offsets relative to the images area, which the linker turns into offsets from the
// image base by adding __kf_images_offset.
std::string table_source(const ImageSet& set, const std::string& blob_path, const std::string& manifest) {
  std::ostringstream s;
  s << "@ The embedded firmware images and the image table behind them, written by kilnflash-pack from\n"
    << "@ " << manifest << ". Do not edit.\n\n"
    << "        .section .kf_images, \"aw\"\n"
    << "        .balign " << kImageAlign << "\n";
  for (const PlacedImage& p : set.images) {
    s << "@ " << kSlotNames[p.slot] << " at +" << sim::hex(p.begin) << ", " << p.image.size() << " bytes\n";
  }
  s << "        .incbin " << asm_string(blob_path) << "\n\n"
    << "        .section .kf_image_table, \"a\"\n"
    << "        .balign 4\n"
    << "        .global __END_FIRMWARE_IMAGE__\n"
    << "__END_FIRMWARE_IMAGE__:\n";
  for (const char* group : {"begin", "end"}) {
    const bool begin = group[0] == 'b';
    for (std::uint32_t slot = 0; slot < kSlotNames.size(); ++slot) {
      const std::string name = std::string(group) + "_" + std::string(kSlotNames[slot]) + "_image";
      s << "        .global " << name << "\n" << name << ":\n";
      if (const PlacedImage* p = in_slot(set, slot)) {
        const auto offset = begin ? p->begin : p->begin + static_cast<std::uint32_t>(p->image.size());
        s << "        .word __kf_images_offset + " << sim::hex(offset) << "\n";
      } else {
        s << "        .word 0\n";
      }
    }
    s << "        .fill " << kTableSlots - kSlotNames.size() << ", 4, 0\n";
  }
  s << "magic:\n        .word " << sim::hex(kTableMagic) << "\n";
  for (std::uint32_t id = 0; id < kPartitionNames.size(); ++id) {
    s << "size_" << kPartitionNames[id] << ":\n        .word " << sim::hex(kPartitionSizes[id]) << "\n";
  }
  s << "        .fill " << kTableSizeWords - kPartitionNames.size() << ", 4, 0\n";
  for (const TuningGroup& g : kTuningGroups) {
    for (const TuningWord& w : g.words) {
      s << "mp_" << w.partition << "_" << g.suffix << ":\n        .word " << w.value << "\n";
    }
    s << "        .fill " << kTableTuningWords - g.words.size() << ", 4, 0\n";
  }
  s << "cmdline:\n        .ascii " << asm_string(kCmdline) << "\n"
    << "        .fill " << kTableCmdlineBytes - kCmdline.size() << ", 1, 0\n"
    << "model_name:\n";
  return s.str();
}

std::string offset_symbols(const ImageSet& set) {
  std::ostringstream s;
  s << "/* Offsets of the embedded images from the image base, written by kilnflash-pack. */\n";
  for (const OffsetSymbols& o : kOffsetSymbols) {
    if (const PlacedImage* p = in_slot(set, o.slot)) {
      s << o.begin << " = __kf_images_offset + " << sim::hex(p->begin) << ";\n"
        << o.end << " = __kf_images_offset + " << sim::hex(p->begin + static_cast<std::uint32_t>(p->image.size()))
        << ";\n";
    }
  }
  return s.str();
}

}  // namespace

ImageSet load_manifest(const std::string& manifest_path, sim::FileSet& files) {
  ImageSet set;
  set.inputs.push_back(manifest_path);
  files.add_input(manifest_path, "manifest");
  const json m = sim::read_json_file(manifest_path, "manifest", kMaxManifestBytes);
  if (!m.is_object()) throw PackError(manifest_path + ": not a JSON object");
  check_keys(m, {"seed", "images"}, manifest_path);
  const std::uint64_t seed = m.contains("seed") ? parse_word(text_of(m["seed"], "seed"), "seed") : 0;
  if (!m.contains("images") || !m["images"].is_array()) throw PackError(manifest_path + ": no list 'images'");
  const fs::path base = fs::path(manifest_path).parent_path();
  auto resolve = [&](const json& v, const std::string& what) {
    if (!v.is_string()) throw PackError(what + " must be a file name");
    const fs::path p = fs::path(v.get<std::string>());
    return (p.is_absolute() ? p : base / p).lexically_normal().string();
  };

  for (const json& e : m["images"]) {
    if (!e.is_object() || !e.contains("slot") || !e["slot"].is_string()) {
      throw PackError(manifest_path + ": every image needs a \"slot\"");
    }
    const std::string slot_name = e["slot"].get<std::string>();
    const std::uint32_t slot = slot_of(slot_name);
    const std::string where = "slot " + slot_name;
    if (slot == kSlotPtb) throw PackError(where + ": takes no image, the utility builds the partition table itself");
    if (in_slot(set, slot)) throw PackError(where + " is listed twice");
    const int sources = static_cast<int>(e.contains("payload")) + e.contains("sample") + e.contains("image");
    if (sources != 1) throw PackError(where + ": give exactly one of \"payload\", \"sample\" and \"image\"");

    Bytes image;
    if (e.contains("image")) {
      check_keys(e, {"slot", "image"}, where);
      const std::string path = resolve(e["image"], where + " image");
      set.inputs.push_back(path);
      files.add_input(path, where + " image");
      const sim::InputFile in(path, "image");
      if (slot != kSlotBst && in.size() > kHeaderBytes) check_fits(where, slot, in.size() - kHeaderBytes);
      image = in.read_all(kHeaderBytes + std::uint64_t{UINT32_MAX});
      check_image(image, path);
    } else {
      check_keys(e, {"slot", "payload", "sample", "version", "date", "mem_addr", "flag", "target_count",
                     "target_crc32", "target_img_len"},
                 where);
      const HeaderValues values = header_values(e, slot, where);
      Bytes payload;
      if (e.contains("payload")) {
        const std::string path = resolve(e["payload"], where + " payload");
        set.inputs.push_back(path);
        files.add_input(path, where + " payload");
        const sim::InputFile in(path, "payload");
        check_payload_fits(where, slot, in.size(), values);
        payload = in.read_all(in.size());
      } else {
        const std::uint32_t size = parse_word(text_of(e["sample"], where + " sample"), where + " sample");
        check_payload_fits(where, slot, size, values);
        payload = sample_payload(size, seed ^ (slot + 1) * kSeedMix);
      }
      try {
        image = make_image(values, payload);
      } catch (const PackError& err) {
        throw PackError(where + ": " + err.what());
      }
    }
    check_fits(where, slot, written_length(image, slot == kSlotBst));
    set.images.push_back({slot, 0, std::move(image)});
  }

  std::sort(set.images.begin(), set.images.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
  std::uint32_t at = 0;
  for (PlacedImage& p : set.images) {
    p.begin = align_up(at, kImageAlign);
    at = p.begin + static_cast<std::uint32_t>(p.image.size());
  }
  return set;
}

TableOutputs plan_table_outputs(sim::FileSet& files, const std::string& dir, const std::string& depfile) {
  TableOutputs out;
  fs::path folder = fs::absolute(dir).lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();  // "out/"
  out.dir = folder.string();
  out.blob = &files.add_output(out.dir + "/images.bin", "output", true);
  out.source = &files.add_output(out.dir + "/images.S", "output", true);
  out.symbols = &files.add_output(out.dir + "/images.ld", "output", true);
  if (!depfile.empty()) out.depfile = &files.add_output(depfile, "--depfile", true);
  return out;
}

void write_image_set(const ImageSet& set, const TableOutputs& out) {
  const std::string blob_path = out.dir + "/images.bin";
  const std::string source_path = out.dir + "/images.S";

  // The table must start on a word boundary, so the area ends on one.
  Bytes blob(align_up(images_end(set), 4), 0);
  for (const PlacedImage& p : set.images) std::copy(p.image.begin(), p.image.end(), blob.begin() + p.begin);
  out.blob->write(blob.data(), blob.size());
  out.source->write(table_source(set, blob_path, set.inputs.front()));
  out.symbols->write(offset_symbols(set));
  if (out.depfile) {
    std::string deps = depfile_path(source_path) + ":";
    for (const std::string& in : set.inputs) {
      deps += ' ';
      deps += depfile_path(fs::absolute(in).lexically_normal().string());
    }
    out.depfile->write(deps + "\n");
  }
}

}  // namespace kf::tools
