// Reads kilnflash.elf with libelf: the PT_LOAD segments (or the .bin beside it, which must hold the same
// bytes) and the symbol table.
#include "emu/elf_image.h"

#include <cxxabi.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "kf/sim/files.h"

namespace kf::emu {

namespace {

// [[noreturn]] lets address_of and routine_address, which return a value, end in a call of this.
[[noreturn]] void fail(const std::string& msg) { throw std::runtime_error(msg); }

bool ends_with(const std::string& s, const std::string& tail) {
  // The size test must come first: it keeps the unsigned subtraction from wrapping when `s` is
  // shorter than `tail`.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A function's name without its own parameter list and qualifiers: "kf::f(int) const" is "kf::f". The
// list is the last parenthesised group, so a lambda or a static object inside f keeps the "f()::" that sets
// it apart from f. A clone ("kf::f(int) [clone .constprop.0]") keeps its whole name: it is not f.
std::string without_parameters(std::string name) {
  // Qualifiers can follow one another, and a pass tries each just once in this order, so passes
  // repeat until one trims nothing: "f() const &" loses " &" in the first pass and " const" in the
  // second.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (const char* q : {" const", " volatile", " &&", " &"}) {
      if (ends_with(name, q)) {
        name.resize(name.size() - std::strlen(q));
        trimmed = true;
      }
    }
  }
  if (name.empty() || name.back() != ')') return name;
  int depth = 0;
  // Walks back from the closing parenthesis to its partner, counting depth so that nested pairs
  // are skipped: "kf::g(void (*)(int))" is cut to "kf::g". If the parentheses do not balance, the
  // whole name is returned.
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == ')') ++depth;
    if (name[i] == '(' && --depth == 0) return name.substr(0, i);
  }
  return name;
}

// C names, and names that cannot be demangled, come back unchanged; name_at relies on that
// equality to recognise them. Only routines lose their parameter list.
std::string demangle(const std::string& raw, bool function) {
  if (raw.rfind("_Z", 0) != 0) return raw;
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, hence std::free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status),
                                                 &std::free);
  if (status != 0 || !out) return raw;
  return function ? without_parameters(out.get()) : std::string(out.get());
}

// Ends the libelf descriptor on every way out of load(), including the exceptions thrown by
// fail().
struct ElfHandle {
  Elf* elf = nullptr;
  ~ElfHandle() {
    if (elf) elf_end(elf);
  }
};

}  // namespace

std::string ElfImage::elf_path_of(const std::string& image_path) {
  return ends_with(image_path, ".bin") ? image_path.substr(0, image_path.size() - 4) + ".elf" : image_path;
}

ElfImage ElfImage::load(const std::string& image_path, std::uint32_t ram_base, std::uint32_t ram_size) {
  ElfImage img;
  const bool is_bin = ends_with(image_path, ".bin");
  img.elf_path_ = elf_path_of(image_path);

  // libelf requires this call before elf_begin.
  if (elf_version(EV_CURRENT) == EV_NONE) fail("libelf is unusable");
  // A failure to open the ELF beside a .bin gets a note on why that file is needed, since the user
  // named only the .bin.
  const std::unique_ptr<sim::InputFile> elf_file = [&] {
    try {
      return std::make_unique<sim::InputFile>(img.elf_path_, is_bin ? "ELF" : "image");
    } catch (const sim::FileError& e) {
      if (!is_bin) throw;
      throw sim::FileError(std::string(e.what()) + " (it holds the symbols of " + image_path + ")");
    }
  }();
  // Declared after elf_file and so destroyed before it: the descriptor is ended while its file is
  // still open.
  ElfHandle h;
  h.elf = elf_begin(elf_file->fd(), ELF_C_READ, nullptr);
  GElf_Ehdr ehdr;
  if (!h.elf || elf_kind(h.elf) != ELF_K_ELF || !gelf_getehdr(h.elf, &ehdr)) fail(img.elf_path_ + " is not an ELF file");
  if (ehdr.e_machine != EM_ARM || gelf_getclass(h.elf) != ELFCLASS32) fail(img.elf_path_ + " is not a 32-bit ARM image");

  // The loadable bytes: from the lowest PT_LOAD address to the end of the last segment's file bytes. Each
  // segment is checked against the file, and the span against DRAM, before anything is allocated.
  std::size_t nph = 0;
  elf_getphdrnum(h.elf, &nph);
  std::uint64_t lo = UINT64_MAX, hi = 0;
  std::vector<GElf_Phdr> loads;
  for (std::size_t i = 0; i < nph; ++i) {
    GElf_Phdr ph;
    // Segments without file bytes, such as pure .bss, are passed over and do not extend the image.
    if (!gelf_getphdr(h.elf, static_cast<int>(i), &ph) || ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    // The first test guarantees that the subtraction in the second cannot wrap, whatever the
    // header claims.
    if (ph.p_offset > elf_file->size() || ph.p_filesz > elf_file->size() - ph.p_offset) {
      fail(img.elf_path_ + " is truncated: a loadable segment lies beyond its " + std::to_string(elf_file->size()) +
           " bytes");
    }
    loads.push_back(ph);
    // The span is built from physical addresses, so load_addr_ is the lowest p_paddr, not a
    // virtual address.
    lo = std::min<std::uint64_t>(lo, ph.p_paddr);
    hi = std::max<std::uint64_t>(hi, ph.p_paddr + ph.p_filesz);
  }
  if (loads.empty()) fail(img.elf_path_ + " has no loadable segment");
  // The sum is taken in 64 bits because a RAM that ends at the top of the address space would wrap
  // to 0. This check also limits the buffer below to ram_size bytes.
  if (lo < ram_base || hi > std::uint64_t{ram_base} + ram_size) fail(image_path + " does not fit in DRAM at its load address");
  img.load_addr_ = static_cast<std::uint32_t>(lo);
  // Gaps between segments stay zero, and a .bin must hold the same zeros. Segments of 0x100 bytes
  // at 0xC0008000 and 0x80 bytes at 0xC0008200 give 0x280 bytes, 0x100 of them gap.
  std::vector<std::uint8_t> loadable(hi - lo, 0);
  for (const GElf_Phdr& ph : loads) elf_file->read_at(ph.p_offset, loadable.data() + (ph.p_paddr - lo), ph.p_filesz);

  if (is_bin) {
    // The .bin is what runs and the ELF names its symbols: both must come from one build.
    const sim::InputFile bin(image_path, "image");
    if (bin.size() != loadable.size()) {
      fail(image_path + " has " + std::to_string(bin.size()) + " bytes, but " + img.elf_path_ + " loads " +
           std::to_string(loadable.size()) + ": they are not of one build");
    }
    img.bytes_ = bin.read_all(loadable.size());
    if (img.bytes_ != loadable) {
      fail(image_path + " does not hold the loadable bytes of " + img.elf_path_ + ": they are not of one build");
    }
  } else {
    img.bytes_ = std::move(loadable);
  }

  // Section indexes from SHN_LORESERVE up are special values such as SHN_ABS, not sections, so a
  // symbol with one never counts as code here.
  const auto in_code = [&](std::size_t section) {
    GElf_Shdr sh;
    Elf_Scn* code = section < SHN_LORESERVE ? elf_getscn(h.elf, section) : nullptr;
    return code && gelf_getshdr(code, &sh) && (sh.sh_flags & SHF_EXECINSTR);
  };
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(h.elf, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    // An entry size of zero yields no symbols rather than a division by zero.
    const std::size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
    for (std::size_t i = 0; data && i < count; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
      const int type = GELF_ST_TYPE(sym.st_info);
      if (type == STT_SECTION || type == STT_FILE || sym.st_shndx == SHN_UNDEF) continue;
      const char* name = elf_strptr(h.elf, sh.sh_link, sym.st_name);
      if (!name || !*name || name[0] == '$') continue;  // mapping symbols $a/$d
      // Assembly labels may carry no type, so an untyped symbol is a routine when its section is
      // executable. The flag also decides whether demangle drops the parameter list.
      const bool routine = type == STT_FUNC || (type == STT_NOTYPE && in_code(sym.st_shndx));
      img.symbols_.push_back({name, demangle(name, routine), static_cast<std::uint32_t>(sym.st_value),
                              static_cast<std::uint32_t>(sym.st_size), routine});
    }
  }
  return img;
}

// An exact symbol-table name wins; only when there is none is the name tried under "kf::", so
// "mmu_init" finds "kf::mmu_init". Overloads all match, as their parameter lists are gone. The
// pointers lead into symbols_ and hold only while the image exists unchanged.
std::vector<const Symbol*> ElfImage::named(const std::string& name) const {
  std::vector<const Symbol*> out;
  for (const Symbol& s : symbols_) {
    if (s.raw == name) out.push_back(&s);
  }
  if (!out.empty()) return out;
  const std::string qualified = name.rfind("kf::", 0) == 0 ? name : "kf::" + name;
  for (const Symbol& s : symbols_) {
    if (s.demangled == qualified) out.push_back(&s);
  }
  return out;
}

// Among several matches the first in symbol-table order is taken without complaint;
// routine_address is the strict lookup.
std::optional<std::uint32_t> ElfImage::find(const std::string& name) const {
  const std::vector<const Symbol*> found = named(name);
  if (found.empty()) return std::nullopt;
  return found.front()->addr;
}

std::uint32_t ElfImage::address_of(const std::string& name) const {
  if (auto a = find(name)) return *a;
  fail("no symbol " + name + " in " + elf_path_);
}

std::uint32_t ElfImage::routine_address(const std::string& name) const {
  std::vector<std::uint32_t> entries;
  std::string raw_names;
  bool data = false;
  for (const Symbol* s : named(name)) {
    data |= !s->routine;
    // Symbols that share an address count as one routine, as the two symbols of a C++ constructor
    // often do. Only a second distinct address makes the name ambiguous, and the raw names
    // gathered here tell the user what to choose from.
    if (s->routine && std::find(entries.begin(), entries.end(), s->addr) == entries.end()) {
      entries.push_back(s->addr);
      raw_names += (raw_names.empty() ? "" : ", ") + s->raw;
    }
  }
  if (entries.size() == 1) return entries.front();
  if (entries.size() > 1) {
    fail(name + " names " + std::to_string(entries.size()) + " routines in " + elf_path_ +
         "; call one by its symbol name (" + raw_names + ")");
  }
  // Reached only when no routine matched; `data` separates a name of the wrong kind from an
  // unknown one.
  if (data) fail(name + " is data in " + elf_path_ + ", not a routine");
  fail("no symbol " + name + " in " + elf_path_);
}

std::string ElfImage::name_at(std::uint32_t addr) const {
  std::string best;
  for (const Symbol& s : symbols_) {
    if (s.addr != addr) continue;
    // Equal names mean an unmangled symbol, which is returned at once. Otherwise the first C++
    // name at the address is kept while the search goes on.
    if (s.raw == s.demangled) return s.raw;
    if (best.empty()) best = s.demangled;
  }
  return best;
}

}  // namespace kf::emu
