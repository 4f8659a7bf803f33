// Cache maintenance: which CP15 operations each range, whole-cache and lockdown call issues, in order.
#include <cstdint>
#include <vector>

#include "bld/armcache.h"
#include "bld/cache.h"
#include "kf_test/soc_fixture.h"

namespace kf {
namespace {

using cp15::Event;
using cp15::Op;
using Log = std::vector<Event>;

// Each test runs cache routines against the recorded CP15 state and compares the whole event log
// with an expected one, so an extra, missing or reordered operation fails as surely as a wrong
// address. Expected logs are put together from per-line runs, a trailing drain and the lockdown
// sequence. The log is shared state: range cases only clear it before a call, while the other
// tables reset the whole state and then load the register value they start from. In the routine
// names, "flush" means invalidate and "clean_flush" means clean and invalidate.
constexpr std::uint32_t kBuf = 0xC0200000;

// `count` line events from `first` upwards, each made of `ops` in that order.
Log lines(std::uint32_t first, unsigned count, std::initializer_list<Op> ops) {
  Log log;
  for (unsigned i = 0; i < count; ++i) {
    // The operations alternate line by line instead of making one pass each: two lines with
    // {clean_inv, inv_i} give D0, I0, D1, I1. `first` is not rounded, so callers pass the line
    // start they expect even when the routine gets an address inside the line.
    for (Op op : ops) log.push_back({op, first + 32 * i});
  }
  return log;
}

// Takes the log by value, so the events are appended to a copy that can be built and extended in
// one expression.
Log then(Log log, std::initializer_list<Event> more) {
  log.insert(log.end(), more);
  return log;
}

const Event kDrain{Op::drain_write_buffer, 0};

using RangeOp = void (*)(std::uint32_t, std::uint32_t);

// `start` and `len` go to the routine unchanged, in bytes; `want` is the complete log, and an
// empty one demands that no CP15 operation happens.
struct RangeCase {
  const char* name;
  RangeOp op;
  std::uint32_t start, len;
  Log want;
};

class CacheOps : public test::SocTest {
 protected:
  void run_range_cases(const std::vector<RangeCase>& cases) {
    for (const RangeCase& c : cases) {
      SCOPED_TRACE(c.name);
      // Without this the events of the previous case would stay in front of this one's and the
      // comparison would fail.
      cp15::state().log.clear();
      c.op(c.start, c.len);
      EXPECT_EQ(cp15::state().log, c.want);
    }
  }
};

// A range is widened to line boundaries: two bytes at kBuf + 0x1F touch offsets 0x1F and 0x20,
// hence two lines. A length of zero still handles the line that holds the start.
TEST_F(CacheOps, WidenedRangesHandleEveryTouchedLineAndAtLeastTheFirst) {
  const Op clean = Op::clean_dcache_line, clean_inv = Op::clean_invalidate_dcache_line;
  // The cases fix the switch to a whole-cache operation between 0xFFFF and 0x10000 bytes, judged
  // by length and not by lines touched: 0xFFFF bytes from kBuf + 0x10 end at offset 0x1000E, in
  // the 2049th line, and are still walked. The _region variants neither switch nor drain, so 64
  // KiB there is 2048 line operations. Where both caches are handled, the data line goes first, so
  // that a later instruction fetch can find the cleaned data in memory.
  run_range_cases({
      {"clean, empty range: the start's line, then a drain", clean_d_cache, kBuf, 0,
       then(lines(kBuf, 1, {clean}), {kDrain})},
      {"clean, empty range off a line start", clean_d_cache, kBuf + 0x14, 0, then(lines(kBuf, 1, {clean}), {kDrain})},
      {"clean+invalidate, empty range", clean_flush_d_cache, kBuf + 0x40, 0,
       then(lines(kBuf + 0x40, 1, {clean_inv}), {kDrain})},
      {"clean, two bytes across a line end", clean_d_cache, kBuf + 0x1F, 2, then(lines(kBuf, 2, {clean}), {kDrain})},
      {"clean, one whole aligned line", clean_d_cache, kBuf, 32, then(lines(kBuf, 1, {clean}), {kDrain})},
      {"clean+invalidate, 0xFFFF bytes still walk lines", clean_flush_d_cache, kBuf, 0xFFFF,
       then(lines(kBuf, 2048, {clean_inv}), {kDrain})},
      {"clean, 0xFFFF bytes off a line start walk 2049 lines", clean_d_cache, kBuf + 0x10, 0xFFFF,
       then(lines(kBuf, 2049, {clean}), {kDrain})},
      {"clean, 64 KiB cleans the whole cache", clean_d_cache, kBuf + 0x10, 0x10000,
       {{Op::clean_dcache, 0}, kDrain}},
      {"clean+invalidate, 64 KiB does the whole cache", clean_flush_d_cache, kBuf, 0x10000,
       {{Op::clean_invalidate_dcache, 0}, kDrain}},
      {"clean+invalidate, far beyond 64 KiB", clean_flush_d_cache, kBuf, 0x00800000,
       {{Op::clean_invalidate_dcache, 0}, kDrain}},
      {"clean region, two bytes across a line end, no drain", clean_d_cache_region, kBuf + 0x1F, 2,
       lines(kBuf, 2, {clean})},
      {"clean region, empty range", clean_d_cache_region, kBuf + 0x20, 0, lines(kBuf + 0x20, 1, {clean})},
      {"clean+invalidate region, 64 KiB walks lines", clean_flush_d_cache_region, kBuf, 0x10000,
       lines(kBuf, 2048, {clean_inv})},
      {"all caches region: data line, then instruction line", clean_flush_all_cache_region, kBuf + 0x30, 0x20,
       lines(kBuf + 0x20, 2, {clean_inv, Op::invalidate_icache_line})},
      {"all caches region, empty range", clean_flush_all_cache_region, kBuf, 0,
       lines(kBuf, 1, {clean_inv, Op::invalidate_icache_line})},
  });
}

// Pure invalidation discards dirty data lines without writing them back, so rounding an empty
// range up to one line could lose a neighbour's data; zero length must therefore log nothing.
// These ranges all start on a line, giving len / 32 lines (0x200 bytes are 16), with no drain and
// no whole-cache shortcut at 64 KiB.
TEST_F(CacheOps, ExactRangesHandleOneLinePer32BytesAndNothingForZero) {
  const Op inv_d = Op::invalidate_dcache_line, inv_i = Op::invalidate_icache_line;
  run_range_cases({
      {"invalidate, empty range", flush_d_cache, kBuf, 0, {}},
      {"invalidate a 512-byte buffer", flush_d_cache, kBuf, 0x200, lines(kBuf, 16, {inv_d})},
      {"invalidate 64 KiB walks lines", flush_d_cache, kBuf, 0x10000, lines(kBuf, 2048, {inv_d})},
      {"invalidate region", flush_d_cache_region, kBuf + 0x40, 0x40, lines(kBuf + 0x40, 2, {inv_d})},
      {"invalidate region, empty range", flush_d_cache_region, kBuf, 0, {}},
      {"instruction region", flush_i_cache_region, kBuf, 0x60, lines(kBuf, 3, {inv_i})},
      {"instruction region, empty range", flush_i_cache_region, kBuf, 0, {}},
      {"all caches: instruction line, then data line", flush_all_cache_region, kBuf, 0x40,
       lines(kBuf, 2, {inv_i, inv_d})},
      {"all caches, empty range", flush_all_cache_region, kBuf, 0, {}},
  });
}

// `sctlr_before` and `sctlr_after` are equal for maintenance operations, which must leave the
// control register alone; just the enable and disable calls change it.
struct WholeCase {
  const char* name;
  void (*op)();
  std::uint32_t sctlr_before;
  Log want;
  std::uint32_t sctlr_after;
};

// The switches are read-modify-write: the instruction cache is bit 12 (0x5227D to 0x5327D), the
// data cache and write buffer are bits 2 and 3 together (0x53271 to 0x5327D), and the other bits
// must survive. The whole-cache cleans issue no drain of their own, so a caller that needs the
// data in memory has to drain separately.
TEST_F(CacheOps, WholeCacheOperationsAndSwitchesDoOnlyTheirOwnStep) {
  const WholeCase cases[] = {
      {"instruction cache on", _enable_icache, 0x0005227D,
       {{Op::read_sctlr, 0x0005227D}, {Op::write_sctlr, 0x0005327D}}, 0x0005327D},
      {"instruction cache off", _disable_icache, 0x0005327D,
       {{Op::read_sctlr, 0x0005327D}, {Op::write_sctlr, 0x0005227D}}, 0x0005227D},
      {"data cache and write buffer on", _enable_dcache, 0x00053271,
       {{Op::read_sctlr, 0x00053271}, {Op::write_sctlr, 0x0005327D}}, 0x0005327D},
      {"data cache and write buffer off", _disable_dcache, 0x0005327D,
       {{Op::read_sctlr, 0x0005327D}, {Op::write_sctlr, 0x00053271}}, 0x00053271},
      {"invalidate instruction cache", _flush_i_cache, 0x0005327D, {{Op::invalidate_icache, 0}}, 0x0005327D},
      {"invalidate data cache", _flush_d_cache, 0x0005327D, {{Op::invalidate_dcache, 0}}, 0x0005327D},
      {"clean data cache", _clean_d_cache, 0x0005327D, {{Op::clean_dcache, 0}}, 0x0005327D},
      {"clean and invalidate data cache", _clean_flush_d_cache, 0x0005327D, {{Op::clean_invalidate_dcache, 0}},
       0x0005327D},
      {"clean and invalidate both caches, data first", _clean_flush_all_cache, 0x0005327D,
       {{Op::clean_invalidate_dcache, 0}, {Op::invalidate_icache, 0}}, 0x0005327D},
      {"drain write buffer", _drain_write_buffer, 0x0005327D, {kDrain}, 0x0005327D},
      {"drain write buffer (range module)", drain_write_buffer, 0x0005327D, {kDrain}, 0x0005327D},
  };
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset has to come before the register is set, since it replaces the whole state, log
    // included.
    cp15::state() = cp15::State{};
    cp15::state().sctlr = c.sctlr_before;
    c.op();
    EXPECT_EQ(cp15::state().log, c.want);
    EXPECT_EQ(cp15::state().sctlr, c.sctlr_after);
  }
}

// `result` is -1 for a range too long for one way, 8 when none of ways 0 to 2 is free, and
// otherwise the bit of the chosen way: 1, 2 or 4.
struct LockCase {
  const char* name;
  std::uint32_t lockdown_before;
  std::uint32_t address, len;
  int result;
  Log want;
  std::uint32_t lockdown_after;
};

// Also serves alone as the full log of calls that look for a free way and then write nothing.
Log read_lockdown(std::uint32_t v) { return {{Op::read_icache_lockdown, v}}; }

// The lockdown sequence that loads `count` lines from `first` into the way `way` and locks it.
Log load_way(std::uint32_t read, std::uint32_t way, std::uint32_t first, unsigned count, std::uint32_t locked) {
  Log log = read_lockdown(read);
  // `way` is a bit, not an index. Its complement leaves just that way open to allocation, so the
  // prefetched lines can land nowhere else: for way bit 2 the value is 0xFFFFFFFD.
  log.push_back({Op::write_icache_lockdown, ~way});
  const Log prefetches = lines(first, count, {Op::prefetch_icache_line});
  log.insert(log.end(), prefetches.begin(), prefetches.end());
  // The final value is the one read, with the new way's bit and bits 4 to 31 set, so earlier locks
  // return: 0xFFFFFFF1 with way bit 2 gives 0xFFFFFFF3.
  log.push_back({Op::write_icache_lockdown, locked});
  return log;
}

// The length check comes before any register access, hence the empty logs for -1. A way holds 128
// lines of 32 bytes; 4 KiB from code + 1 reaches offset 0x1000 and so needs 129. The lowest free
// way is taken, but way 3 is never offered: 0xFFFFFFF7 leaves it free and still yields 8.
TEST_F(CacheOps, LockICacheRegionLoadsOneFreeWayOrRefuses) {
  const std::uint32_t code = 0xC0300000;
  const LockCase cases[] = {
      {"129 aligned lines do not fit a way", 0xFFFFFFF0, code, 129 * 32, -1, {}, 0xFFFFFFF0},
      {"4 KiB off a line start spans 129 lines", 0xFFFFFFF0, code + 1, 0x1000, -1, {}, 0xFFFFFFF0},
      {"exactly 128 aligned lines lock way 0", 0xFFFFFFF0, code, 0x1000, 1,
       load_way(0xFFFFFFF0, 1, code, 128, 0xFFFFFFF1), 0xFFFFFFF1},
      {"upper lockdown bits read as 0 are written set", 0x00000000, code, 0x40, 1,
       load_way(0x00000000, 1, code, 2, 0xFFFFFFF1), 0xFFFFFFF1},
      {"ways 0 to 2 locked: 8, nothing changed", 0xFFFFFFF7, code, 0x40, 8, read_lockdown(0xFFFFFFF7),
       0xFFFFFFF7},
      {"all four ways locked: 8", 0xFFFFFFFF, code, 0x40, 8, read_lockdown(0xFFFFFFFF), 0xFFFFFFFF},
      {"only way 0 locked: way 1", 0xFFFFFFF1, code + 0x10, 0x30, 2,
       load_way(0xFFFFFFF1, 2, code, 2, 0xFFFFFFF3), 0xFFFFFFF3},
      {"ways 0 and 1 and 3 locked: way 2, way 3 stays locked", 0xFFFFFFFB, code, 0x20, 4,
       load_way(0xFFFFFFFB, 4, code, 1, 0xFFFFFFFF), 0xFFFFFFFF},
      {"only way 1 locked: way 0", 0xFFFFFFF2, code, 0x20, 1, load_way(0xFFFFFFF2, 1, code, 1, 0xFFFFFFF3),
       0xFFFFFFF3},
      {"no lines: the free way's bit, nothing loaded", 0xFFFFFFF0, code, 0, 1, read_lockdown(0xFFFFFFF0),
       0xFFFFFFF0},
      {"no lines with way 0 locked: 2", 0xFFFFFFF1, code, 0, 2, read_lockdown(0xFFFFFFF1), 0xFFFFFFF1},
      {"empty range off a line start loads its line", 0xFFFFFFF0, code + 4, 0, 1,
       load_way(0xFFFFFFF0, 1, code, 1, 0xFFFFFFF1), 0xFFFFFFF1},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    cp15::state() = cp15::State{};
    cp15::state().icache_lockdown = c.lockdown_before;
    EXPECT_EQ(lock_i_cache_region(c.address, c.len), c.result);
    EXPECT_EQ(cp15::state().log, c.want);
    EXPECT_EQ(cp15::state().icache_lockdown, c.lockdown_after);
  }
}

// The argument is the new set of locks, not a mask of ways to release: 0 unlocks all four, 0x5
// leaves ways 0 and 2 locked. It is written without reading the register first, and bits above the
// low four are dropped, so 0x1F becomes 0xF.
TEST_F(CacheOps, UnlockICacheWaysWritesAndReturnsTheLowFourBits) {
  const struct {
    std::uint32_t ways, bits;
  } cases[] = {{0, 0}, {0x5, 0x5}, {0xF, 0xF}, {0x1F, 0xF}, {0xFFFFFFF3, 0x3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ways);
    cp15::state() = cp15::State{};
    // Differs from every expected result, so a call that wrote nothing could not pass.
    cp15::state().icache_lockdown = 0xFFFFFFF7;
    EXPECT_EQ(unlock_i_cache_ways(c.ways), c.bits);
    EXPECT_EQ(cp15::state().log, (Log{{Op::write_icache_lockdown, c.bits}}));
    EXPECT_EQ(cp15::state().icache_lockdown, c.bits);
  }
}

}  // namespace
}  // namespace kf
