// The ARM forms of memcpy, bzero, memset, memcmp and crc32, and the image's strlen and strncpy, called
// one by one on the emulated core after the reset code has switched translation and caches on: the
// same table of alignments and lengths as the host forms, guard bytes around the destination, the
// returned pointer and the callee-saved registers; the CRC-32 against zlib's, over short buffers and
// the embedded images.
#include <unicorn/unicorn.h>
#include <zlib.h>

#include <vector>

#include "kf_test/machine_fixture.h"
#include "kf_test/memory_cases.h"

namespace kf::test {
namespace {

// The frame tests all take the same path: write a frame into emulated DRAM, run one routine by its
// symbol through call(), then read the memory back and compare it with what the host helpers
// expect. The CRC test uses the host's zlib as its reference instead. One machine serves a whole
// test, so registers and memory carry over between cases, and each frame case rewrites its areas
// in full before it calls anything.
class MemoryRoutinesTest : public MachineTest {
 protected:
  // Free DRAM behind the stub area; both areas start word-aligned.
  static constexpr std::uint32_t kSrcArea = 0xC8100000;
  // Lies 1 MiB above kSrcArea, so a source frame of up to that size cannot run into the
  // destination.
  static constexpr std::uint32_t kDstArea = 0xC8200000;

  void SetUp() override {
    MachineTest::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no routine runs on a core
    // whose start-up stopped in some other way.
    ASSERT_EQ(m->boot_to_main().kind, emu::StopKind::returned);
  }

  struct Outcome {
    emu::StopKind stop;
    std::uint32_t ret;
    bool saved_kept;  // r4 to r11 as the caller left them
  };

  Outcome call(const char* routine, const std::vector<std::uint32_t>& args) {
    // Each register gets its own value, so two registers restored in swapped places show as well
    // as one left changed. The loop counts on Unicorn's ids for R4 to R11 being consecutive.
    for (int r = UC_ARM_REG_R4; r <= UC_ARM_REG_R11; ++r) m->set_reg(r, marker(r));
    Outcome o{};
    // ret means something only when stop is returned, which is why the tests assert stop before
    // they look at anything else.
    o.stop = m->call(routine, args, &o.ret).kind;
    o.saved_kept = true;
    // The result accumulates with &&, so a single changed register leaves saved_kept false
    // whatever the later ones hold.
    for (int r = UC_ARM_REG_R4; r <= UC_ARM_REG_R11; ++r) o.saved_kept = o.saved_kept && m->reg(r) == marker(r);
    return o;
  }

  std::vector<std::uint8_t> read(std::uint32_t addr, std::size_t len) {
    std::vector<std::uint8_t> bytes(len);
    m->read(addr, bytes.data(), len);
    return bytes;
  }

  // Runs bzero or memset over every fill case and checks the area afterwards; args gives the call's
  // arguments for a buffer and a count.
  using FillArgs = std::vector<std::uint32_t> (*)(std::uint32_t buf, std::uint32_t n);
  // value is the byte the finished buffer must hold, while args decides what the routine is really
  // passed. The two may differ: memset is passed 0x7A5 and must leave 0xA5.
  void check_fills(const char* routine, std::uint8_t value, FillArgs args, bool returns_buffer) {
    for (const auto& c : fill_cases()) {
      const auto f = fill_frame(c, value);
      m->write(kDstArea, f.dst.data(), f.dst.size());
      const std::uint32_t buf = kDstArea + f.dst_at;
      const Outcome o = call(routine, args(buf, static_cast<std::uint32_t>(c.n)));
      ASSERT_EQ(o.stop, emu::StopKind::returned) << describe(c);
      // Reads back the whole frame and not just the n filled bytes, so a store before or behind
      // the buffer is caught too.
      ASSERT_EQ(first_difference(read(kDstArea, f.dst.size()), f), "none") << describe(c);
      ASSERT_TRUE(o.saved_kept) << describe(c);
      if (returns_buffer) {
        ASSERT_EQ(o.ret, buf) << describe(c);
      }
    }
  }

 private:
  // The value follows from the id alone, so call() can work it out again after the routine has run
  // and needs no saved copy.
  static std::uint32_t marker(int r) { return 0x5A5A0000u + static_cast<std::uint32_t>(r); }
};

TEST_F(MemoryRoutinesTest, MemcpyCopiesEveryAlignmentAndLengthWithoutTouchingTheGuards) {
  for (const auto& c : copy_cases()) {
    const auto f = copy_frame(c);
    m->write(kSrcArea, f.src.data(), f.src.size());
    m->write(kDstArea, f.dst.data(), f.dst.size());
    const std::uint32_t dst = kDstArea + f.dst_at;
    const Outcome o = call("memcpy", {dst, kSrcArea + f.src_at, static_cast<std::uint32_t>(c.n)});
    ASSERT_EQ(o.stop, emu::StopKind::returned) << describe(c);
    ASSERT_EQ(first_difference(read(kDstArea, f.dst.size()), f), "none") << describe(c);
    ASSERT_EQ(o.ret, dst) << describe(c);
    // The source frame must come back unchanged, which catches a store that went through the wrong
    // pointer.
    ASSERT_EQ(read(kSrcArea, f.src.size()), f.src) << describe(c);
    ASSERT_TRUE(o.saved_kept) << describe(c);
  }
}

TEST_F(MemoryRoutinesTest, BzeroZeroesEveryAlignmentAndLengthWithoutTouchingTheGuards) {
  // The lambda captures nothing, so it converts to the plain function pointer that FillArgs names.
  // bzero returns no value, hence the final false.
  check_fills("bzero", 0, [](std::uint32_t buf, std::uint32_t n) { return std::vector{buf, n}; }, false);
}

TEST_F(MemoryRoutinesTest, MemsetFillsWithTheLowByteOfItsValueAndReturnsTheBuffer) {
  // The bits above the low byte of the value are ignored.
  check_fills(
      "memset", 0xA5, [](std::uint32_t buf, std::uint32_t n) { return std::vector{buf, 0x7A5u, n}; }, true);
}

TEST_F(MemoryRoutinesTest, StrlenAndStrncpyKeepTheCLibrarysContractAtEveryOffset) {
  for (const auto& c : string_cases()) {
    const auto f = string_frame(c);
    m->write(kSrcArea, f.src.data(), f.src.size());
    m->write(kDstArea, f.dst.data(), f.dst.size());
    const std::uint32_t src = kSrcArea + f.src_at;
    const std::uint32_t dst = kDstArea + f.dst_at;
    // strlen runs first, on the same source that strncpy then copies, so the one source comparison
    // at the end covers both calls.
    Outcome o = call("strlen", {src});
    ASSERT_EQ(o.stop, emu::StopKind::returned) << describe(c);
    ASSERT_EQ(o.ret, c.len) << describe(c);
    ASSERT_TRUE(o.saved_kept) << describe(c);
    o = call("strncpy", {dst, src, c.n});
    ASSERT_EQ(o.stop, emu::StopKind::returned) << describe(c);
    ASSERT_EQ(first_difference(read(kDstArea, f.dst.size()), f), "none") << describe(c);
    ASSERT_EQ(o.ret, dst) << describe(c);
    ASSERT_EQ(read(kSrcArea, f.src.size()), f.src) << describe(c);
    ASSERT_TRUE(o.saved_kept) << describe(c);
  }
}

TEST_F(MemoryRoutinesTest, MemcmpIsZeroForEqualRangesAndNegativeAtADifferenceAtEveryAlignmentAndPosition) {
  for (const auto& c : compare_cases()) {
    const auto f = compare_frame(c);
    m->write(kSrcArea, f.a.data(), f.a.size());
    m->write(kDstArea, f.b.data(), f.b.size());
    const std::uint32_t a = kSrcArea + f.a_at, b = kDstArea + f.b_at, n = static_cast<std::uint32_t>(c.n);
    // Both argument orders must give a negative result when the ranges differ, so the value tells
    // equal from different but not which range is the greater.
    for (const auto& args : {std::vector{a, b, n}, std::vector{b, a, n}}) {
      const Outcome o = call("memcmp", args);
      ASSERT_EQ(o.stop, emu::StopKind::returned) << describe(c);
      if (c.differ_at < 0) {
        ASSERT_EQ(o.ret, 0u) << describe(c) << (args[0] == a ? "" : ", swapped");
      } else {
        // ret is unsigned and could never be below zero; the cast turns a result such as
        // 0xFFFFFFFF into -1.
        ASSERT_LT(static_cast<std::int32_t>(o.ret), 0) << describe(c) << (args[0] == a ? "" : ", swapped");
      }
      ASSERT_TRUE(o.saved_kept) << describe(c);
    }
  }
}

// The sum starts from 0, zlib's initial value, and stays 0 for an empty buffer, so the routine
// must return 0 for length 0.
std::uint32_t zlib_crc(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

TEST_F(MemoryRoutinesTest, Crc32MatchesZlibAtEveryAlignmentForEveryLengthUpToSixtyFour) {
  // The furthest range, offset 3 with length 64, ends with byte 66. kGuardBytes more pattern bytes
  // follow it, so a routine that reads too far takes in known data.
  const auto data = pattern(3 + 64 + kGuardBytes, 11);
  m->write(kSrcArea, data.data(), data.size());
  for (std::uint32_t at = 0; at < 4; ++at) {
    for (std::uint32_t n = 0; n <= 64; ++n) {
      const Outcome o = call("crc32", {kSrcArea + at, n});
      ASSERT_EQ(o.stop, emu::StopKind::returned) << "offset " << at << ", length " << n;
      ASSERT_EQ(o.ret, zlib_crc({data.begin() + at, data.begin() + at + n})) << "offset " << at << ", length " << n;
      ASSERT_TRUE(o.saved_kept) << "offset " << at << ", length " << n;
    }
  }
}

TEST_F(MemoryRoutinesTest, Crc32MatchesZlibOverTheEmbeddedImagesFromEveryAlignment) {
  constexpr std::uint32_t kImageBase = 0xC0100000, kHeaderBytes = 256;
  const std::uint32_t table = m->image().address_of("__END_FIRMWARE_IMAGE__");
  for (std::uint32_t slot = 0; slot < 15; ++slot) {
    // The start offsets stand one word per slot from the table's beginning, and the end offsets
    // follow in the same order 0x80 bytes later: slot 2 has its start at table + 8 and its end at
    // table + 0x88.
    const std::uint32_t begin = m->read32(table + 4 * slot), end = m->read32(table + 0x80 + 4 * slot);
    // A slot without an image has nothing to sum, and the unsigned length below would wrap round.
    if (end <= begin) continue;
    const std::uint32_t payload = kImageBase + begin + kHeaderBytes;
    const auto bytes = read(payload, end - begin - kHeaderBytes);
    for (std::uint32_t at = 0; at < 4; ++at) {
      // Moving the start up by at shortens the length by the same amount, so all four runs end on
      // the image's last byte.
      const Outcome o = call("crc32", {payload + at, static_cast<std::uint32_t>(bytes.size()) - at});
      ASSERT_EQ(o.stop, emu::StopKind::returned) << "slot " << slot << ", offset " << at;
      EXPECT_EQ(o.ret, zlib_crc({bytes.begin() + at, bytes.end()})) << "slot " << slot << ", offset " << at;
      if (at == 0) {
        // Only the run from offset 0 covers the whole payload, so only that one can equal the CRC
        // kept in the header's first word.
        EXPECT_EQ(o.ret, m->read32(payload - kHeaderBytes)) << "slot " << slot << ": the header's CRC";
      }
    }
  }
}

}  // namespace
}  // namespace kf::test
