// The sector-medium write loop on an SDHC card of the SD models: the chunks it writes and reads back as
// host 0 carries them out, the padded last chunk, the end of the range, progress, and every failure with
// its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "flprog/firmfl.h"
#include "kf_test/sm_fixture.h"

namespace kf {
namespace {

using test::SectorMediumBoard;
using test::SectorTransfer;
using Bytes = std::vector<std::uint8_t>;

std::vector<int> g_percents;
int record_progress(int percent, int) {
  g_percents.push_back(percent);
  return 0;
}

// The data of a test, in one DMA window: at the area's end, so that the sanitizers catch a read past it,
// or at its start with other bytes behind it.
alignas(0x80000) std::uint8_t g_area[0x10000];

// Random data of length bytes; with a period, the first period bytes repeat.
std::uint8_t* data_of(std::uint32_t length, std::uint32_t seed, std::uint32_t period = 0, bool at_end = true) {
  std::uint8_t* data = at_end ? g_area + sizeof g_area - length : g_area;
  std::fill(std::begin(g_area), std::end(g_area), 0xEE);
  std::mt19937 rng(seed);
  for (std::uint32_t i = 0; i < length; ++i) {
    data[i] = period != 0 && i >= period ? data[i % period] : static_cast<std::uint8_t>(rng());
  }
  return data;
}

struct LoopBoard : SectorMediumBoard {
  explicit LoopBoard(std::vector<std::string> faults = {}) : SectorMediumBoard(test::sector_card(std::move(faults))) {
    start_card();
    from = host().transfer_log().size();
    g_percents.clear();
  }
  std::vector<SectorTransfer> transfers() const { return test::sector_requests(soc.sd[0], from); }
  Bytes card(std::uint32_t sector, std::uint32_t bytes) const { return test::card_bytes(soc.sd[0].card(), sector, bytes); }
  std::size_t from = 0;
};

TEST(SectorLoop, WritesAndVerifiesChunksOfSixteenKilobytes) {
  struct Case {
    const char* what;
    std::uint32_t length, first, count;
    std::vector<SectorTransfer> transfers;
    std::vector<int> percents;
  } cases[] = {
      {"an empty range", 100, 40, 0, {}, {}},
      {"100 bytes: one chunk of 104", 100, 40, 1, {{'w', 40, 1}, {'r', 40, 1}}, {100}},
      {"0x4001 bytes: 0x4000, then 8 at 32 sectors further", 0x4001, 40, 64,
       {{'w', 40, 32}, {'r', 40, 32}, {'w', 72, 1}, {'r', 72, 1}}, {100, 100}},
      {"40000 bytes: percentages of the bytes done", 40000, 40, 100,
       {{'w', 40, 32}, {'r', 40, 32}, {'w', 72, 32}, {'r', 72, 32}, {'w', 104, 14}, {'w', 118, 1}, {'r', 104, 14},
        {'r', 118, 1}},
       {40, 81, 100}},
      {"the range ends in the second chunk: nothing past it", 0x8000, 40, 40,
       {{'w', 40, 32}, {'r', 40, 32}, {'w', 72, 8}, {'r', 72, 8}}, {50, 62}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopBoard b;
    const Bytes behind(512, 0x3C);
    test::put_card_bytes(b.host().card(), c.first + c.count, behind);
    const std::uint8_t* data = data_of(c.length, 1);
    EXPECT_EQ(sm_prog_sector_loop(data, c.length, c.first, c.count, record_progress), 0);
    EXPECT_EQ(b.transfers(), c.transfers);
    EXPECT_EQ(g_percents, c.percents);
    EXPECT_EQ(b.console(), "");
    const std::uint32_t written = std::min(c.length, c.count * 512);
    EXPECT_EQ(b.card(c.first, written), Bytes(data, data + written));
    EXPECT_EQ(b.card(c.first + c.count, 512), behind) << "the sector behind the range";
  }
}

// 100 bytes with other bytes behind them go out as a chunk of 104 bytes, the last 4 the loop's zeros, and
// all 104 are compared: a bit read back wrong in byte 103 fails the chunk, one in byte 104 does not.
TEST(SectorLoop, TheLastChunkIsPaddedToEightBytesAndComparedWhole) {
  struct Case {
    const char* fault;
    int result;
    std::string console;
  } cases[] = {
      {"read:40,flip=103.0", -1, "writing sector 40 len 104 ... failed in verify\r\n"},
      {"read:40,flip=104.0", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    LoopBoard b({c.fault});
    const std::uint8_t* data = data_of(100, 2, 0, false);
    EXPECT_EQ(sm_prog_sector_loop(data, 100, 40, 1, nullptr), c.result);
    EXPECT_EQ(b.console(), c.console);
    Bytes want(data, data + 100);
    want.resize(512, 0);
    EXPECT_EQ(b.card(40, 512), want);
  }
}

// Three chunks of 0x4000 bytes that are all alike, at sectors 8, 40 and 72. A transfer fails when the
// card never receives its command (the identification's read test has sent one CMD18 before): the card
// stays ready for the next command.
TEST(SectorLoop, AChunkThatDoesNotReadBackEqualFailsTheWriteAndTheLoopGoesOn) {
  const std::string prefix = "writing sector 8 len 16384";
  const std::string read_failed = "sdmmc_read_sector() failed (0x00000001)\r\n";
  const std::string write_failed = "sdmmc_write_sector() failed (0x00000001)\r\n";
  struct Case {
    const char* what;
    std::string fault;
    bool on_card_before;  // the card already holds the data
    int result;
    std::string console;
  } cases[] = {
      {"a verify failure", "read:9,flip=5.1", false, -1, prefix + " ... failed in verify\r\n"},
      {"a failed read-back, check_buf holding equal bytes", "cmd:18,timeout,after=1,times=1", false, -1,
       read_failed + prefix + " ... failed in read back\r\n"},
      {"a failed write judged by its read-back", "cmd:25,timeout,times=1", false, -1,
       write_failed + prefix + " ... failed in program\r\n" + prefix + " ... failed in verify\r\n"},
      {"a failed write that read back equal", "cmd:25,timeout,times=1", true, 0,
       write_failed + prefix + " ... failed in program\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopBoard b({c.fault});
    const std::uint8_t* data = data_of(3 * 0x4000, 3, 0x4000);
    if (c.on_card_before) test::put_card_bytes(b.host().card(), 8, Bytes(data, data + 3 * 0x4000));
    // check_buf holds the data's first chunk, as after an earlier write of it.
    std::memcpy(check_buf, data, 0x4000);
    const std::size_t commands = b.host().command_log().size();
    EXPECT_EQ(sm_prog_sector_loop(data, 3 * 0x4000, 8, 96, record_progress), c.result);
    EXPECT_EQ(b.console(), c.console);
    // The first command of each chunk's write and read, sent whether or not the card takes it.
    std::vector<std::pair<char, std::uint32_t>> firsts;
    for (const auto& [op, sector] : test::transfer_commands(b.host(), commands)) {
      if (sector == 8 || sector == 40 || sector == 72) firsts.emplace_back(op, sector);
    }
    EXPECT_EQ(firsts, (std::vector<std::pair<char, std::uint32_t>>{{'w', 8}, {'r', 8}, {'w', 40}, {'r', 40}, {'w', 72},
                                                                   {'r', 72}}))
        << "every chunk is written and read back";
    EXPECT_EQ(g_percents, (std::vector<int>{33, 66, 100}));
    EXPECT_EQ(b.card(40, 2 * 0x4000), Bytes(data + 0x4000, data + 3 * 0x4000));
  }
}

// Empty data makes one chunk of no bytes, which neither transfer takes; nothing is compared.
TEST(SectorLoop, EmptyDataIsOneChunkOfNoBytes) {
  LoopBoard b;
  EXPECT_EQ(sm_prog_sector_loop(g_area, 0, 40, 8, record_progress), 0);
  EXPECT_EQ(b.console(), "writing sector 40 len 0 ... failed in program\r\nwriting sector 40 len 0 ... failed in read back\r\n");
  EXPECT_EQ(g_percents, (std::vector<int>{100}));
  EXPECT_TRUE(b.transfers().empty());
}

}  // namespace
}  // namespace kf
