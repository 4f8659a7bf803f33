// Reads kilnflash.elf with libelf: the PT_LOAD segments (or the .bin beside it) and the symbol table.
#include "emu/elf_image.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace kf::emu {

namespace {

[[noreturn]] void fail(const std::string& msg) { throw std::runtime_error(msg); }

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string demangle(const std::string& raw) {
  if (raw.rfind("_Z", 0) != 0) return raw;
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status),
                                                 &std::free);
  if (status != 0 || !out) return raw;
  std::string name(out.get());
  if (auto paren = name.find('('); paren != std::string::npos) name.resize(paren);
  return name;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) fail("cannot read " + path);
  const std::streamsize size = in.tellg();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) fail("cannot read " + path);
  return bytes;
}

struct ElfHandle {
  int fd = -1;
  Elf* elf = nullptr;
  ~ElfHandle() {
    if (elf) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};

}  // namespace

ElfImage ElfImage::load(const std::string& image_path) {
  ElfImage img;
  const bool is_bin = ends_with(image_path, ".bin");
  img.elf_path_ = is_bin ? image_path.substr(0, image_path.size() - 4) + ".elf" : image_path;

  if (elf_version(EV_CURRENT) == EV_NONE) fail("libelf is unusable");
  ElfHandle h;
  h.fd = open(img.elf_path_.c_str(), O_RDONLY);
  if (h.fd < 0) {
    fail(is_bin ? "cannot read " + img.elf_path_ + " (the symbols of " + image_path + ")"
                : "cannot read " + image_path);
  }
  h.elf = elf_begin(h.fd, ELF_C_READ, nullptr);
  GElf_Ehdr ehdr;
  if (!h.elf || elf_kind(h.elf) != ELF_K_ELF || !gelf_getehdr(h.elf, &ehdr)) fail(img.elf_path_ + " is not an ELF file");
  if (ehdr.e_machine != EM_ARM || gelf_getclass(h.elf) != ELFCLASS32) fail(img.elf_path_ + " is not a 32-bit ARM image");

  // The loadable bytes: from the lowest PT_LOAD address to the end of the last segment's file bytes.
  std::size_t nph = 0;
  elf_getphdrnum(h.elf, &nph);
  std::uint64_t lo = UINT64_MAX, hi = 0;
  std::vector<GElf_Phdr> loads;
  for (std::size_t i = 0; i < nph; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(h.elf, static_cast<int>(i), &ph) || ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    loads.push_back(ph);
    lo = std::min<std::uint64_t>(lo, ph.p_paddr);
    hi = std::max<std::uint64_t>(hi, ph.p_paddr + ph.p_filesz);
  }
  if (loads.empty()) fail(img.elf_path_ + " has no loadable segment");
  img.load_addr_ = static_cast<std::uint32_t>(lo);

  if (is_bin) {
    img.bytes_ = read_file(image_path);
    if (img.bytes_.empty()) fail(image_path + " is empty");
  } else {
    img.bytes_.assign(hi - lo, 0);
    const std::vector<std::uint8_t> file = read_file(image_path);
    for (const GElf_Phdr& ph : loads) {
      if (ph.p_offset + ph.p_filesz > file.size()) fail(image_path + " is truncated");
      std::copy_n(file.begin() + static_cast<long>(ph.p_offset), ph.p_filesz, img.bytes_.begin() + (ph.p_paddr - lo));
    }
  }

  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(h.elf, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    const std::size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
    for (std::size_t i = 0; data && i < count; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
      const int type = GELF_ST_TYPE(sym.st_info);
      if (type == STT_SECTION || type == STT_FILE || sym.st_shndx == SHN_UNDEF) continue;
      const char* name = elf_strptr(h.elf, sh.sh_link, sym.st_name);
      if (!name || !*name || name[0] == '$') continue;  // mapping symbols $a/$d
      img.symbols_.push_back({name, demangle(name), static_cast<std::uint32_t>(sym.st_value),
                              static_cast<std::uint32_t>(sym.st_size), type == STT_FUNC});
    }
  }
  return img;
}

std::optional<std::uint32_t> ElfImage::find(const std::string& name) const {
  for (const Symbol& s : symbols_) {
    if (s.raw == name) return s.addr;
  }
  const std::string qualified = name.rfind("kf::", 0) == 0 ? name : "kf::" + name;
  for (const Symbol& s : symbols_) {
    if (s.demangled == qualified) return s.addr;
  }
  return std::nullopt;
}

std::uint32_t ElfImage::address_of(const std::string& name) const {
  if (auto a = find(name)) return *a;
  fail("no symbol " + name + " in " + elf_path_);
}

std::string ElfImage::name_at(std::uint32_t addr) const {
  std::string best;
  for (const Symbol& s : symbols_) {
    if (s.addr != addr) continue;
    if (s.raw == s.demangled) return s.raw;
    if (best.empty()) best = s.demangled;
  }
  return best;
}

}  // namespace kf::emu
