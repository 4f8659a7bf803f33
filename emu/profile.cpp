// Instructions per routine, from the block hook of the run loop. A call is seen when a block starts at a
// routine's first instruction; it ends when a block starts at the return address that the link register
// held then, so a routine's count with its callees covers everything between the two (tail calls
// included, since they leave the link register as it was).
#include "emu/profile.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace kf::emu {

namespace {

constexpr std::size_t kMaxDepth = 1u << 16;  // a deeper stack is a run gone wrong; its calls stop counting

// One routine per address: a sized symbol before a label, a C name before a C++ one.
bool preferred(const Symbol& a, const Symbol& b) {
  if ((a.size != 0) != (b.size != 0)) return a.size != 0;
  if ((a.raw == a.demangled) != (b.raw == b.demangled)) return a.raw == a.demangled;
  return a.raw < b.raw;
}

}  // namespace

Profile::Profile(const ElfImage& image) {
  std::vector<const Symbol*> symbols;
  for (const Symbol& s : image.symbols()) {
    if (s.routine) symbols.push_back(&s);
  }
  std::sort(symbols.begin(), symbols.end(), [](const Symbol* a, const Symbol* b) {
    return a->addr != b->addr ? a->addr < b->addr : preferred(*a, *b);
  });
  symbols.erase(std::unique(symbols.begin(), symbols.end(),
                            [](const Symbol* a, const Symbol* b) { return a->addr == b->addr; }),
                symbols.end());
  std::map<std::string, int> uses;
  for (const Symbol* s : symbols) ++uses[s->demangled];
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const Symbol& s = *symbols[i];
    // A label runs to the next routine; overloads, which share a name without parameters, keep their
    // symbol names.
    const std::uint32_t next = i + 1 < symbols.size() ? symbols[i + 1]->addr : s.addr + 4;
    routines_.push_back({s.addr, s.size ? s.addr + s.size : next, uses[s.demangled] > 1 ? s.raw : s.demangled});
  }
  active_.assign(routines_.size() + 1, 0);
}

std::uint32_t Profile::routine_at(std::uint32_t addr) {
  const auto cached = block_routine_.find(addr);
  if (cached != block_routine_.end()) return cached->second;
  const auto after = std::upper_bound(routines_.begin(), routines_.end(), addr,
                                      [](std::uint32_t a, const Routine& r) { return a < r.addr; });
  std::uint32_t index = static_cast<std::uint32_t>(routines_.size());
  if (after != routines_.begin() && addr < std::prev(after)->end) {
    index = static_cast<std::uint32_t>(std::prev(after) - routines_.begin());
  }
  block_routine_.emplace(addr, index);
  return index;
}

void Profile::begin_section(std::string title) {
  end_section();
  Section s;
  s.title = std::move(title);
  s.self.assign(routines_.size() + 1, 0);
  s.total.assign(routines_.size() + 1, 0);
  sections_.push_back(std::move(s));
}

void Profile::pop() {
  const Frame f = stack_.back();
  stack_.pop_back();
  // Only the outermost frame of a recursive routine counts, so that no instruction counts twice.
  if (--active_[f.routine] == 0) {
    Section& s = sections_.back();
    s.total[f.routine] += s.instructions - f.at;
  }
}

void Profile::end_section() {
  while (!stack_.empty()) pop();
}

void Profile::block(std::uint32_t addr, std::uint64_t instructions, uc_struct* uc) {
  if (sections_.empty()) begin_section("run");
  while (!stack_.empty() && stack_.back().ret == addr) pop();
  const std::uint32_t r = routine_at(addr);
  if (r < routines_.size() && addr == routines_[r].addr) {
    std::uint32_t lr = 0;
    uc_reg_read(uc, UC_ARM_REG_LR, &lr);
    // A loop back to a routine's first instruction is no new call.
    const bool again = !stack_.empty() && stack_.back().routine == r && stack_.back().ret == lr;
    if (!again && stack_.size() < kMaxDepth) {
      ++active_[r];
      stack_.push_back({r, lr, sections_.back().instructions});
    }
  }
  Section& s = sections_.back();
  s.instructions += instructions;
  s.self[r] += instructions;
}

std::string Profile::table() {
  end_section();
  std::string out;
  char line[160];
  for (const Section& s : sections_) {
    std::snprintf(line, sizeof line, "%s: %llu instructions\n", s.title.c_str(),
                  static_cast<unsigned long long>(s.instructions));
    out += line;
    out += "  instructions   share  with callees  routine\n";
    std::vector<std::uint32_t> rows;
    for (std::uint32_t i = 0; i < s.self.size(); ++i) {
      if (s.self[i] || s.total[i]) rows.push_back(i);
    }
    const auto name = [&](std::uint32_t i) { return i < routines_.size() ? routines_[i].name : "(outside every routine)"; };
    std::sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
      return s.self[a] != s.self[b] ? s.self[a] > s.self[b] : name(a) < name(b);
    });
    for (std::uint32_t i : rows) {
      const double share = s.instructions ? 100.0 * static_cast<double>(s.self[i]) / static_cast<double>(s.instructions) : 0;
      std::snprintf(line, sizeof line, "  %12llu  %5.1f%%  %12llu  ", static_cast<unsigned long long>(s.self[i]), share,
                    static_cast<unsigned long long>(std::max(s.total[i], s.self[i])));
      out += line + name(i) + "\n";
    }
    out += "\n";
  }
  return out;
}

}  // namespace kf::emu
