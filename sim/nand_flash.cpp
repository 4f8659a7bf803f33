// NAND chip model: storage, faults, busy times, counters and raw dumps.
#include "kf/sim/nand_flash.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "kf/sim/files.h"

namespace kf::sim {

// Keeps the contents of a NAND part sparsely: a block gets an entry when something is first stored
// in it, an erase drops the entry, and whatever has no entry reads as 0xFF. Erase, program and
// read check their bank and range, charge their time through busy(), and then apply the listed
// faults before the randomly drawn ones. Erase and program leave their result in the bank's
// failed_ flag, which read_status reports until the next reset, erase or program of that bank.
// Dumps and peek or poke reach the same storage without time or faults.
const char* nand_op_name(NandOp op) {
  static constexpr const char* kNames[kNandOpCount] = {"reset",         "read_id",       "read_status",
                                                       "block_erase",   "page_program",  "spare_program",
                                                       "page_read",     "spare_read"};
  return kNames[static_cast<std::size_t>(op)];
}

// Sorts the scenario's faults into one list per operation and throws std::invalid_argument for a
// position outside the part. Factory bad blocks come from three sources, the explicit list, the
// bad-block faults and the random draw, and are merged before any mark is written.
NandFlash::NandFlash(const NandScenario& sc, Clock& clock)
    : part_(sc.part),
      timing_(sc.timing),
      clock_(clock),
      busy_account_(clock.open_busy_account("nand")),
      erases_(part_.total_blocks(), 0), rng_(sc.seed) {
  const NandGeometry& g = part_.geometry;
  const auto outside = [&](const std::string& what, const std::string& why) {
    throw std::invalid_argument(what + ": " + why);
  };
  const auto check_block = [&](const std::string& what, std::uint32_t block) {
    if (block >= part_.total_blocks())
      outside(what, "block " + std::to_string(block) + " is beyond the part's " +
                        std::to_string(part_.total_blocks()) + " blocks");
  };
  for (std::uint32_t b : sc.bad_blocks) check_block("bad block", b);
  std::vector<std::uint32_t> bad(sc.bad_blocks);
  for (const Fault& f : sc.faults) {
    const std::string what = "fault '" + f.spec + "'";
    // A random fault names no block, so there is no position to check.
    if (f.kind != FaultKind::random) check_block(what, f.block);
    if ((f.kind == FaultKind::program_fail || f.kind == FaultKind::read_flip) && f.page >= g.block_pages)
      outside(what, "page " + std::to_string(f.page) + " is beyond the part's " + std::to_string(g.block_pages) +
                        " pages per block");
    switch (f.kind) {
      case FaultKind::bad_block: bad.push_back(f.block); break;
      case FaultKind::erase_fail: erase_faults_.push_back({f}); break;
      case FaultKind::program_fail: program_faults_.push_back({f}); break;
      case FaultKind::read_flip: {
        // The byte counts from the start of its own area: with 2048 + 64 byte pages, main byte 64
        // is accepted but spare byte 64 is refused.
        const std::uint32_t area = f.spare ? g.spare_bytes : g.main_bytes;
        if (f.byte >= area)
          outside(what, "byte " + std::to_string(f.byte) + " is beyond the " + std::to_string(area) +
                            (f.spare ? " spare" : " main") + " bytes of a page");
        flips_.push_back({f});
        break;
      }
      case FaultKind::random:
        // Only rates above 0 are taken over, so several random faults add up: one that sets erase
        // and a later one that sets flip leave both active. For the same kind the later nonzero
        // rate wins.
        if (f.rates.bad > 0) rates_.bad = f.rates.bad;
        if (f.rates.erase > 0) rates_.erase = f.rates.erase;
        if (f.rates.program > 0) rates_.program = f.rates.program;
        if (f.rates.flip > 0) rates_.flip = f.rates.flip;
        break;
    }
  }
  // These draws come first in the random stream, one per block in ascending order, so a seed and
  // rate give the same bad blocks on the same part whatever is done with the chip later.
  for (std::uint32_t b = 0; rates_.bad > 0 && b < part_.total_blocks(); ++b) {
    if (draw(rates_.bad)) bad.push_back(b);
  }
  // erase() looks blocks up here with a binary search, which needs the order; a block that is both
  // listed and drawn must appear once.
  std::sort(bad.begin(), bad.end());
  bad.erase(std::unique(bad.begin(), bad.end()), bad.end());
  factory_bad_ = std::move(bad);
  mark_factory_bad();
}

// Clears marker bits in the first two pages of each factory bad block. The marker column is
// absolute within the page: 2048 + 0 for large pages, 512 + 5 for small ones. It writes through
// page_data, so the marks do not count as programs.
void NandFlash::mark_factory_bad() {
  const std::uint32_t marker = part_.geometry.main_bytes + spare_layout(part_.geometry.main_bytes).marker_byte;
  for (std::uint32_t b : factory_bad_) {
    for (std::uint32_t page = 0; page < 2 && page < part_.geometry.block_pages; ++page) {
      page_data(b, page)[marker] &= kFactoryMark;
    }
  }
}

// splitmix64: a small generator whose stream depends on nothing but the seed.
std::uint64_t NandFlash::next_random() {
  // The unsigned additions and multiplications are meant to wrap modulo 2^64.
  rng_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = rng_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Draws only for a rate above 0, so that a scenario without random faults consumes nothing of the stream.
bool NandFlash::draw(double rate) {
  // The top 53 bits scaled by 2^-53 give a value from 0 up to but not including 1, so a rate of 1
  // hits on each draw.
  return rate > 0 && static_cast<double>(next_random() >> 11) * 0x1.0p-53 < rate;
}

void NandFlash::check_bank(unsigned bank) const {
  if (bank >= part_.geometry.banks) throw std::logic_error("nand: bank " + std::to_string(bank) + " is not fitted");
}

// Turns a page number within a bank into a block number over all banks. With 1024 blocks of 64
// pages, page 130 of bank 1 lies in block 1 * 1024 + 130 / 64 = 1026.
std::uint32_t NandFlash::global_block(unsigned bank, std::uint32_t page) const {
  const NandGeometry& g = part_.geometry;
  if (page >= g.block_pages * g.bank_blocks) throw std::logic_error("nand: page beyond the bank");
  return bank * g.bank_blocks + page / g.block_pages;
}

// Creates the entry on first use. Its page buffers stay empty, which stands for erased, until
// page_data fills one.
NandFlash::Block& NandFlash::block_data(std::uint32_t block) {
  Block& b = blocks_[block];
  if (b.pages.empty()) {
    b.pages.resize(part_.geometry.block_pages);
    b.programs.resize(part_.geometry.block_pages, 0);
  }
  return b;
}

// Gives writable storage for one page; a page without a buffer starts as all ones, the erased
// state, so that ANDing data into it works.
std::uint8_t* NandFlash::page_data(std::uint32_t block, std::uint32_t page) {
  std::vector<std::uint8_t>& p = block_data(block).pages[page];
  if (p.empty()) p.assign(part_.page_bytes(), 0xFF);
  return p.data();
}

// Operation totals and the clock are advanced together here, so an operation that bypasses this
// call shows up in neither.
void NandFlash::busy(NandOp op, std::uint64_t ns, std::uint64_t bytes) {
  OpTotals& t = totals_[static_cast<std::size_t>(op)];
  ++t.count;
  t.bytes += bytes;
  t.busy_ns += ns;
  clock_.advance_busy(busy_account_, ns);
}

std::uint64_t NandFlash::busy_ns() const {
  std::uint64_t sum = 0;
  for (const OpTotals& t : totals_) sum += t.busy_ns;
  return sum;
}

// Callers charge the operation's busy time first, so the event carries the clock's time after that
// charge.
void NandFlash::fire(FaultKind kind, std::uint32_t block, std::uint32_t page, std::string what,
                     const std::string& spec) {
  fired_.push_back({clock_.now_ns(), kind, block, page, std::move(what), spec});
}

void NandFlash::reset(unsigned bank) {
  check_bank(bank);
  failed_[bank] = false;
  busy(NandOp::reset, timing_.reset_ns, 0);
}

std::uint32_t NandFlash::read_id(unsigned bank) {
  check_bank(bank);
  busy(NandOp::read_id, 4 * timing_.byte_ns, 4);
  return part_.id;
}

// Reading the status does not clear the failure flag, so repeated reads agree.
std::uint8_t NandFlash::read_status(unsigned bank, bool write_protected) {
  check_bank(bank);
  busy(NandOp::read_status, timing_.byte_ns, 1);
  return kStatusReady | (write_protected ? 0 : kStatusWritable) | (failed_[bank] ? kStatusFail : 0);
}

// A chip whose write-protect input is low refuses to program or erase and reports a failure.
bool NandFlash::refuse_write_protected(unsigned bank) {
  // The result is false so that callers can return it directly. They do so before busy() and
  // before the fault counters, hence a refused command takes no time and does not use up an
  // after=N allowance.
  ++wp_refusals_;
  failed_[bank] = true;
  return false;
}

bool NandFlash::erase(unsigned bank, std::uint32_t block, bool write_protected) {
  check_bank(bank);
  const std::uint32_t b = bank * part_.geometry.bank_blocks + block;
  if (block >= part_.geometry.bank_blocks) throw std::logic_error("nand: block beyond the bank");
  if (write_protected) return refuse_write_protected(bank);
  // Attempts are counted, failed ones included. With after=1 the first erase has before = 0 and
  // passes, the second has before = 1 and fails.
  const std::uint32_t before = erases_[b]++;
  busy(NandOp::erase, timing_.block_erase_ns, 0);
  bool fail = false;
  // No early exit: every listed fault that matches is recorded, even though one is enough to fail
  // the erase.
  for (CountedFault& cf : erase_faults_) {
    if (cf.fault.block != b || before < cf.fault.after.value_or(0)) continue;
    fire(FaultKind::erase_fail, b, 0, "erase of block " + std::to_string(b) + " failed (erase " +
                                          std::to_string(before + 1) + ")", cf.fault.spec);
    fail = true;
  }
  if (!fail && draw(rates_.erase)) {
    fire(FaultKind::erase_fail, b, 0, "erase of block " + std::to_string(b) + " failed (drawn)", "random");
    fail = true;
  }
  failed_[bank] = fail;
  if (fail) return false;  // a failed erase leaves the block as it was
  // The erase still succeeds and removes the factory marks with the rest of the block; the counter
  // is what keeps a trace of it.
  if (std::binary_search(factory_bad_.begin(), factory_bad_.end(), b)) ++factory_bad_erases_;
  // Without an entry the pages read as 0xFF again and their program counts restart at 0.
  blocks_.erase(b);
  return true;
}

// The page counts within the bank, and the column runs over main and spare bytes together, so one
// call may cover both areas.
bool NandFlash::program(unsigned bank, std::uint32_t page, std::uint32_t column, const std::uint8_t* data,
                        std::uint32_t len, bool write_protected) {
  check_bank(bank);
  const std::uint32_t b = global_block(bank, page);
  const std::uint32_t in_block = page % part_.geometry.block_pages;
  if (column + len > part_.page_bytes()) throw std::logic_error("nand: program beyond the page");
  if (write_protected) return refuse_write_protected(bank);
  // The starting column alone decides the kind: a program that begins in the main area and runs
  // into the spare counts as a main program.
  const NandOp op = column < part_.geometry.main_bytes ? NandOp::program_main : NandOp::program_spare;
  busy(op, timing_.page_program_ns + len * timing_.byte_ns, len);
  bool fail = false;
  for (CountedFault& cf : program_faults_) {
    if (cf.fault.block != b || cf.fault.page != in_block) continue;
    // Each fault counts the programs of its own page, and only after the position matched. The
    // count survives erases, unlike the partial-program count below.
    const std::uint32_t before = cf.operations++;
    if (before < cf.fault.after.value_or(0)) continue;
    fire(FaultKind::program_fail, b, in_block,
         "program of block " + std::to_string(b) + " page " + std::to_string(in_block) + " failed (program " +
             std::to_string(before + 1) + ")",
         cf.fault.spec);
    fail = true;
  }
  if (!fail && draw(rates_.program)) {
    fire(FaultKind::program_fail, b, in_block,
         "program of block " + std::to_string(b) + " page " + std::to_string(in_block) + " failed (drawn)", "random");
    fail = true;
  }
  failed_[bank] = fail;
  if (fail) return false;  // a failed program leaves the page as it was

  std::uint32_t& programs = block_data(b).programs[in_block];
  // Going over the limit is recorded but does not fail the program, and the data is still stored.
  if (++programs > part_.partial_programs)
    violations_.push_back({clock_.now_ns(), b, in_block, programs, part_.partial_programs});
  // All-ones data cannot change a page, so no buffer is allocated. This comes after the count
  // because such a program still uses up one of the page's partial programs.
  if (std::all_of(data, data + len, [](std::uint8_t v) { return v == 0xFF; })) return true;
  std::uint8_t* p = page_data(b, in_block) + column;
  // Programming can only clear bits: 0x3C programmed over 0xF0 leaves 0x30. Only an erase brings
  // ones back.
  for (std::uint32_t i = 0; i < len; ++i) p[i] &= data[i];
  return true;
}

void NandFlash::read(unsigned bank, std::uint32_t page, std::uint32_t column, std::uint8_t* out, std::uint32_t len) {
  check_bank(bank);
  const std::uint32_t b = global_block(bank, page);
  const std::uint32_t in_block = page % part_.geometry.block_pages;
  const std::uint32_t main = part_.geometry.main_bytes;
  if (column + len > part_.page_bytes()) throw std::logic_error("nand: read beyond the page");
  busy(column < main ? NandOp::read_main : NandOp::read_spare, timing_.page_read_ns + len * timing_.byte_ns, len);

  // Looks up with find instead of block_data, so that reading an erased block does not create an
  // entry.
  auto it = blocks_.find(b);
  const std::vector<std::uint8_t>* stored = it == blocks_.end() ? nullptr : &it->second.pages[in_block];
  if (stored && !stored->empty()) {
    std::copy_n(stored->data() + column, len, out);
  } else {
    std::fill_n(out, len, 0xFF);
  }

  const auto flip = [&](std::uint32_t pos, unsigned bit, const std::string& spec) {
    // The position is absolute within the page while the buffer starts at the column. Only the
    // delivered copy is changed, so the stored byte stays intact for later reads.
    out[pos - column] ^= static_cast<std::uint8_t>(1u << bit);
    const bool spare = pos >= main;
    fire(FaultKind::read_flip, b, in_block,
         "read of block " + std::to_string(b) + " page " + std::to_string(in_block) + " flipped " +
             (spare ? "spare" : "main") + " byte " + std::to_string(spare ? pos - main : pos) + " bit " +
             std::to_string(bit),
         spec);
  };
  for (CountedFault& cf : flips_) {
    const Fault& f = cf.fault;
    const std::uint32_t pos = (f.spare ? main : 0) + f.byte;
    // A one-time flip is spent only by a read that covers its byte; reads of other columns of the
    // page leave it armed.
    if (f.block != b || f.page != in_block || pos < column || pos >= column + len || cf.spent) continue;
    flip(pos, f.bit, f.spec);
    cf.spent = f.once;
  }
  // A hit takes a second number for the place: the low 3 bits choose the bit and the rest the
  // byte. For r = 43 and len = 512 that is bit 3 of byte 5. The test of len also prevents a
  // division by zero.
  if (len && draw(rates_.flip)) {
    const std::uint64_t r = next_random();
    flip(column + static_cast<std::uint32_t>((r >> 3) % len), static_cast<unsigned>(r & 7), "random");
  }
}

// The block is numbered over all banks, and the page must be below the part's pages per block.
std::vector<std::uint8_t> NandFlash::peek(std::uint32_t block, std::uint32_t page) const {
  auto it = blocks_.find(block);
  if (it == blocks_.end() || it->second.pages[page].empty()) return std::vector<std::uint8_t>(part_.page_bytes(), 0xFF);
  return it->second.pages[page];
}

// Overwrites instead of ANDing, so it can turn zeros back into ones, and it leaves the program
// count alone.
void NandFlash::poke(std::uint32_t block, std::uint32_t page, std::uint32_t column,
                     const std::vector<std::uint8_t>& bytes) {
  if (block >= part_.total_blocks() || page >= part_.geometry.block_pages || column + bytes.size() > part_.page_bytes())
    throw std::out_of_range("nand: poke outside the part");
  std::copy(bytes.begin(), bytes.end(), page_data(block, page) + column);
}

std::uint32_t NandFlash::programs_since_erase(std::uint32_t block, std::uint32_t page) const {
  auto it = blocks_.find(block);
  return it == blocks_.end() ? 0 : it->second.programs[page];
}

void NandFlash::load_dump(const std::string& path) {
  const InputFile in(path, "NAND dump");
  // Checked before the storage is cleared, so a dump of the wrong size leaves the current contents
  // in place.
  if (in.size() != part_.dump_bytes())
    throw std::runtime_error("NAND dump " + path + " has " + std::to_string(in.size()) + " bytes, but the part needs " +
                             std::to_string(part_.dump_bytes()) + " (" + dump_shape(part_.geometry) + ")");
  blocks_.clear();
  std::vector<std::uint8_t> page(part_.page_bytes());
  std::uint64_t at = 0;
  for (std::uint32_t b = 0; b < part_.total_blocks(); ++b) {
    for (std::uint32_t p = 0; p < part_.geometry.block_pages; ++p, at += page.size()) {
      in.read_at(at, page.data(), page.size());
      // Blank pages get no buffer and keep a program count of 0. Others count as programmed once,
      // since a dump holds contents but no history.
      if (std::all_of(page.begin(), page.end(), [](std::uint8_t v) { return v == 0xFF; })) continue;
      Block& blk = block_data(b);
      blk.pages[p] = page;
      blk.programs[p] = 1;
    }
  }
  // Clearing the storage dropped the scenario's factory marks, so they are applied again on top of
  // the loaded contents.
  mark_factory_bad();
}

void NandFlash::write_dump(OutputFile& out) const {
  // One erased block's worth of bytes, which serves both for a whole block without an entry and
  // for single pages without a buffer.
  const std::vector<std::uint8_t> blank(std::size_t{part_.page_bytes()} * part_.geometry.block_pages, 0xFF);
  for (std::uint32_t b = 0; b < part_.total_blocks(); ++b) {
    auto it = blocks_.find(b);
    if (it == blocks_.end()) {
      out.write(blank.data(), blank.size());
      continue;
    }
    for (const std::vector<std::uint8_t>& p : it->second.pages) out.write(p.empty() ? blank.data() : p.data(), part_.page_bytes());
  }
}

void NandFlash::save_dump(const std::string& path) const {
  OutputFile out(path, "NAND dump");
  if (out.exists()) {
    struct stat st {};
    const bool sized = ::stat(path.c_str(), &st) == 0;
    // An existing file is replaced only if it has exactly the size of this part's dump; a size
    // that cannot be determined is refused too.
    if (!sized || static_cast<std::uint64_t>(st.st_size) != part_.dump_bytes())
      throw std::runtime_error("NAND dump " + path + " exists with " +
                               (sized ? std::to_string(st.st_size) : std::string("unknown")) + " bytes, not the part's " +
                               std::to_string(part_.dump_bytes()) + "; not overwritten");
  }
  // The commit comes last, after the whole dump has been written.
  write_dump(out);
  out.commit();
}

}  // namespace kf::sim
