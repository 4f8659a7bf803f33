// The sector-medium write loop against a fake card: the chunks it writes and reads back, the padded last
// chunk, the end of the range, progress, and every failure with its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "flprog/firmfl.h"
#include "kf_test/sector_card.h"
#include "kf_test/soc_fixture.h"

namespace kf {
namespace {

using test::FakeCard;
using test::SectorTransfer;
using Bytes = std::vector<std::uint8_t>;

std::vector<int> g_percents;
int record_progress(int percent, int) {
  g_percents.push_back(percent);
  return 0;
}

class SectorLoop : public test::SocTest {
 protected:
  std::string console() const { return soc.uart.transcript(); }
};

// Random data in a heap block of exactly its length, so that a read past it is caught by the
// sanitizers; with a period, the first period bytes repeat.
std::unique_ptr<std::uint8_t[]> data_of(std::uint32_t length, std::uint32_t seed, std::uint32_t period = 0) {
  auto data = std::make_unique<std::uint8_t[]>(length);
  std::mt19937 rng(seed);
  for (std::uint32_t i = 0; i < length; ++i) {
    data[i] = period != 0 && i >= period ? data[i % period] : static_cast<std::uint8_t>(rng());
  }
  return data;
}

TEST_F(SectorLoop, WritesAndVerifiesChunksOfSixteenKilobytes) {
  struct Case {
    const char* what;
    std::uint32_t length, first, count;
    std::vector<SectorTransfer> transfers;
    std::vector<int> percents;
  } cases[] = {
      {"an empty range", 100, 40, 0, {}, {}},
      {"100 bytes: one chunk of 104", 100, 40, 1, {{'w', 40, 104}, {'r', 40, 104}}, {100}},
      {"0x4001 bytes: 0x4000, then 8 at 32 sectors further", 0x4001, 40, 64,
       {{'w', 40, 0x4000}, {'r', 40, 0x4000}, {'w', 72, 8}, {'r', 72, 8}}, {100, 100}},
      {"40000 bytes: percentages of the bytes done", 40000, 40, 100,
       {{'w', 40, 0x4000}, {'r', 40, 0x4000}, {'w', 72, 0x4000}, {'r', 72, 0x4000}, {'w', 104, 7232}, {'r', 104, 7232}},
       {40, 81, 100}},
      {"the range ends in the second chunk: nothing past it", 0x8000, 40, 40,
       {{'w', 40, 0x4000}, {'r', 40, 0x4000}, {'w', 72, 4096}, {'r', 72, 4096}}, {50, 62}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCard card(256);
    const auto data = data_of(c.length, 1);
    g_percents.clear();
    EXPECT_EQ(sm_prog_sector_loop(data.get(), c.length, c.first, c.count, record_progress), 0);
    EXPECT_EQ(card.log(), c.transfers);
    EXPECT_EQ(g_percents, c.percents);
    EXPECT_EQ(console(), "");
    const std::uint32_t written = std::min(c.length, c.count * 512);
    EXPECT_EQ(card.bytes(c.first, written), Bytes(data.get(), data.get() + written));
    if (c.count != 0) {
      EXPECT_EQ(card.bytes(c.first + c.count, 512), Bytes(512, FakeCard::kFill)) << "the sector behind the range";
    }
  }
  // The padding of the 104-byte chunk is the loop's own: zeros behind the 100 bytes.
  FakeCard card(64);
  const auto data = data_of(100, 2);
  ASSERT_EQ(sm_prog_sector_loop(data.get(), 100, 0, 1, nullptr), 0);
  const Bytes sector = card.bytes(0, 104);
  EXPECT_EQ(Bytes(sector.begin() + 100, sector.end()), Bytes(4, 0));
}

// Three chunks of 0x4000 bytes that are all alike, at sectors 8, 40 and 72.
TEST_F(SectorLoop, AChunkThatDoesNotReadBackEqualFailsTheWriteAndTheLoopGoesOn) {
  const std::string prefix = "writing sector 8 len 16384";
  struct Case {
    const char* what;
    int write_rc, read_rc;
    bool store_failed_writes;
    std::uint32_t corrupt;  // sector whose reads come back wrong, 0 for none
    int result;
    std::string console;
  } cases[] = {
      {"a verify failure", 0, 0, false, 9, -1, prefix + " ... failed in verify\r\n"},
      {"a failed read-back, check_buf holding equal bytes", 0, -3, false, 0, -1,
       prefix + " ... failed in read back\r\n"},
      {"a failed write judged by its read-back", -4, 0, false, 0, -1,
       prefix + " ... failed in program\r\n" + prefix + " ... failed in verify\r\n"},
      {"a failed write that read back equal", -4, 0, true, 0, 0, prefix + " ... failed in program\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCard card(128);
    const auto data = data_of(3 * 0x4000, 3, 0x4000);
    // check_buf holds the data's first chunk, as after an earlier write of it.
    std::memcpy(check_buf, data.get(), 0x4000);
    card.store_failed_writes = c.store_failed_writes;
    card.corrupt_reads = c.corrupt ? std::vector<std::uint32_t>{c.corrupt} : std::vector<std::uint32_t>{};
    card.fail = [&c](const SectorTransfer& t) {
      if (t.sector != 8) return 0;
      return t.op == 'w' ? c.write_rc : c.read_rc;
    };
    g_percents.clear();
    EXPECT_EQ(sm_prog_sector_loop(data.get(), 3 * 0x4000, 8, 96, record_progress), c.result);
    EXPECT_EQ(console(), c.console);
    EXPECT_EQ(card.log().size(), 6u) << "every chunk is written and read back";
    EXPECT_EQ(g_percents, (std::vector<int>{33, 66, 100}));
    soc.uart.clear_transcript();
  }
}

}  // namespace
}  // namespace kf
