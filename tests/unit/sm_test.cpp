// The sector-medium device on the SD models: the layout of cards of several sizes, hosts and device kinds
// of the partitions; the start-up's failures; the start-up from the meta record on the card; byte-length
// transfers and zero fills as host 0 carries them out against the card's storage; the boot-parameter
// records; and a device that is not initialised, which touches no device at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bld/partition.h"
#include "flprog/result.h"
#include "kf/flash_records.h"
#include "kf/layout.h"
#include "kf/soc.h"
#include "kf_test/card_layout.h"
#include "kf_test/sm_fixture.h"
#include "sm/sdmmc.h"
#include "sm/sm.h"

namespace kf {
namespace {

using sim::SdKind;
using test::SdCardSpec;
using test::SectorMediumBoard;
using Bytes = std::vector<std::uint8_t>;
using Ranges = test::SectorRanges;

constexpr std::uint32_t kSector = 512;

using test::full_card_layout;

Ranges join(Ranges a, const Ranges& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Ranges ranges_of(const sm_dev_info& d) {
  Ranges r;
  for (const sm_part_range& p : d.part) r.emplace_back(p.start, p.count);
  return r;
}

TEST(SectorMedium, LaysTheCardOutFromTheCompiledInSizes) {
  constexpr std::uint32_t k8GiB = 16777216, k4GiB = 8388608, kDefaultSdhc = 15523840;
  // bst, rom and prf elsewhere: ptb from sector 0, rom and both end partitions without sectors, stg to
  // the card's end.
  Ranges elsewhere = {{0, 0},      {0, 512},        {512, 512},  {1024, 512}, {1536, 0},   {1536, 40960}, {42496, 0},
                      {42496, 0},  {42496, 0},      {0, 0},      {42496, 9216}, {51712, 0}, {51712, 0},    {51712, 0},
                      {51712, 0},  {51712, 12288},  {0, 0},      {65536, k8GiB - 65536}, {0, 0}, {0, 0}};
  struct Case {
    const char* what;
    SdCardSpec card;
    unsigned host;
    std::uint32_t type;
    std::vector<std::uint32_t> not_on_card;
    std::uint32_t total;
    Ranges want;
  } cases[] = {
      {"an SDHC card of 8 GiB on host 0", {SdKind::sdhc, k8GiB}, 0, SDMMC_TYPE_HOST0, {}, k8GiB, full_card_layout(k8GiB)},
      {"an eMMC card of 4 GiB on host 1", {SdKind::emmc, k4GiB}, 1, SDMMC_TYPE_HOST1, {}, k4GiB, full_card_layout(k4GiB)},
      {"a card of 124448 sectors: stg of 32", {SdKind::sdsc, 124448}, 0, SDMMC_TYPE_HOST0, {}, 124448,
       full_card_layout(124448)},
      {"host 0 with the flash I/O bit set", {SdKind::sdhc}, 0, SDMMC_TYPE_HOST0_FIO, {}, kDefaultSdhc,
       full_card_layout(kDefaultSdhc)},
      {"bst, rom and prf not on the card", {SdKind::sdhc, k8GiB}, 0, SDMMC_TYPE_HOST0, {PART_BST, PART_ROM, PART_PRF},
       k8GiB, elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SectorMediumBoard b(c.card, c.host);
    for (std::uint32_t id : c.not_on_card) g_part_dev[id] = PART_DEV_NAND;
    EXPECT_EQ(sm_dev_init_flprog(static_cast<int>(c.type)), 0) << b.console();
    EXPECT_EQ(b.console().find("Secotr-Media"), std::string::npos) << b.console();
    EXPECT_EQ(ranges_of(G_smdev), c.want);
    EXPECT_EQ(G_smdev.initialized, 1u);
    EXPECT_EQ(sm_is_init(), 1);
    EXPECT_EQ(G_smdev.dev_type, c.type);
    EXPECT_EQ(G_smdev.sector_size, 512u);
    EXPECT_EQ(G_smdev.total_sectors, c.total);
    b.expect_no_protocol_errors();
  }
}

TEST(SectorMedium, GivesTheRangeOfEveryPartitionIdAndNoOther) {
  SectorMediumBoard b;
  b.start_card();
  EXPECT_EQ(sm_get_dev(), &G_smdev);
  EXPECT_EQ(sm_get_part(0), &G_smdev.part[0]);
  ASSERT_EQ(sm_get_part(19), &G_smdev.part[19]);
  EXPECT_EQ(sm_get_part(19)->start, test::kCardSectors - 1024) << "cal";
  EXPECT_EQ(sm_get_part(19)->count, 1024u);
  EXPECT_EQ(sm_get_part(20), nullptr);
  EXPECT_EQ(sm_get_part(-1), nullptr);
}

// Every failure after a negative type prints the one line, leaves the device not initialised and keeps
// what the start-up stored before it failed.
TEST(SectorMedium, AStartUpThatFailsPrintsItsLineAndLeavesTheDeviceNotInitialised) {
  const Ranges small = full_card_layout(124416);
  struct Case {
    const char* what;
    SdCardSpec card;
    int type;
    bool identification_fails;
    std::string console_end;
    Ranges kept;  // empty: all {0, 0}
  } cases[] = {
      {"a card of 124416 sectors: stg would start at prf", {SdKind::sdsc, 124416}, 3, false,
       "Secotr-Media initial failure: 3\r\n",
       join(Ranges(small.begin(), small.begin() + PART_STG), {{0, 0}, small[PART_PRF], small[PART_CAL]})},
      // Without the guard prf and cal would wrap round to the top of the sector numbers and stg would fit.
      {"a card of 1024 sectors: no room for prf and cal", {SdKind::mmc, 1024}, 3, false,
       "Secotr-Media initial failure: 3\r\n", {}},
      {"an empty slot", {}, 3, true, "sdmmc init fail\r\nSecotr-Media initial failure: 3\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SectorMediumBoard b(c.card);
    const int rc = sm_dev_init_flprog(c.type);
    if (c.identification_fails) {
      EXPECT_LT(rc, 0);
    } else {
      EXPECT_EQ(rc, -1);
    }
    const std::string console = b.console();
    ASSERT_GE(console.size(), c.console_end.size());
    EXPECT_EQ(console.substr(console.size() - c.console_end.size()), c.console_end) << console;
    EXPECT_EQ(G_smdev.initialized, 0u);
    EXPECT_EQ(sm_is_init(), 0);
    EXPECT_EQ(G_smdev.sector_size, 512u);
    EXPECT_EQ(G_smdev.dev_type, 3u);
    EXPECT_EQ(G_smdev.total_sectors, c.identification_fails ? 0u : c.card.sectors);
    if (!c.kept.empty()) {
      EXPECT_EQ(ranges_of(G_smdev), c.kept);
    } else if (c.card.kind == SdKind::mmc) {
      // The firmware partitions placed, none of the media partitions.
      EXPECT_EQ(ranges_of(G_smdev), join(Ranges(small.begin(), small.begin() + PART_RAW), Ranges(5, {0, 0})));
    }
  }

}

// The main run starts the device without a type: nothing changes and no device is touched. A type that
// names no card fails with the start-up's line, the record cleared but for its sector size and type.
TEST(SectorMedium, StartUpWithoutACardTypeLeavesTheDeviceWithoutLayout) {
  struct Case {
    int type;
    std::string console;
  } cases[] = {{-1, ""}, {-7, ""}, {5, "Secotr-Media initial failure: 5\r\n"}, {12, "Secotr-Media initial failure: 12\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SectorMediumBoard b;
    G_smdev.part[2] = {7, 9};
    G_smdev.total_sectors = 1234;
    b.soc.bus.record_accesses(true);
    const int rc = sm_dev_init_flprog(c.type);
    b.soc.bus.record_accesses(false);
    EXPECT_EQ(rc, c.type < 0 ? c.type : -1);
    EXPECT_EQ(b.console(), c.console);
    const bool untouched = c.type < 0;
    EXPECT_EQ(G_smdev.part[2].count, untouched ? 9u : 0u);
    EXPECT_EQ(G_smdev.total_sectors, untouched ? 1234u : 0u);
    EXPECT_EQ(G_smdev.sector_size, untouched ? 0u : 512u);
    EXPECT_EQ(G_smdev.dev_type, untouched ? 0u : static_cast<std::uint32_t>(c.type));
    EXPECT_EQ(G_smdev.initialized, 0u);
    for (const sim::Access& a : b.soc.bus.accesses()) {
      EXPECT_TRUE(a.addr >= UART_BASE && a.addr < UART_BASE + 0x1000) << "only the console: " << sim::describe(a);
    }
  }
}

// The meta record lies 8 sectors behind partition 1, which starts behind bst's 4 sectors.
TEST(SectorMedium, StartsFromTheMetaRecordOnTheCard) {
  static part_meta record;
  std::memset(&record, 0, sizeof record);
  for (std::uint32_t id = 0; id < PART_DEV_COUNT; ++id) record.part[id] = {1000 * id + 7, 3 * id + 1, {}};
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&record);
  struct Case {
    const char* what;
    std::vector<std::string> faults;
    int result;
    std::string console;
  } cases[] = {
      {"the record read", {}, 0, ""},
      {"the record cannot be read", {"read:12,crc"}, FLPROG_ERR_GET_META,
       "sdmmc_read_sector() failed (0x00000020)\r\nGet meta failed\r\nSecotr-Media get_meta fail\r\n"
       "Secotr-Media initial failure: 3\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SectorMediumBoard b(test::sector_card(c.faults));
    test::put_card_bytes(b.host().card(), 12, Bytes(raw, raw + sizeof record));
    g_part_dev[PART_PRI] = PART_DEV_NAND;  // not on the card: not taken from the record
    EXPECT_EQ(sm_dev_init(static_cast<int>(SDMMC_TYPE_HOST0)), c.result);
    EXPECT_EQ(b.console(), c.console);
    EXPECT_EQ(G_smdev.total_sectors, test::kCardSectors);
    EXPECT_EQ(G_smdev.initialized, c.result == 0 ? 1u : 0u);
    for (std::uint32_t id = 0; id < PART_DEV_COUNT; ++id) {
      SCOPED_TRACE(id);
      std::pair<std::uint32_t, std::uint32_t> want{record.part[id].start, record.part[id].count};
      if (c.result != 0) want = id == PART_PTB ? std::pair{4u, 512u} : std::pair{0u, 0u};
      if (id == PART_PRI) want = {0, 0};
      EXPECT_EQ(std::pair(G_smdev.part[id].start, G_smdev.part[id].count), want);
    }
  }
}

// Buffers for the transfers: the caller's, and a second one that leaves a partial sector behind in the
// device's sector buffer before each case.
alignas(2048) std::uint8_t g_buf[2048];  // inside one DMA window
alignas(32) std::uint8_t g_other[1024];

bool in_buf(std::uint32_t addr) {
  return addr >= test::dev_addr(g_buf) && addr < test::dev_addr(g_buf) + sizeof g_buf;
}

Bytes pattern(std::uint32_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::uint32_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

// Sectors 1000 and 1001; each transfer moves one sector, straight to or from the caller's buffer or
// through the device's sector buffer.
TEST(SectorMedium, TransfersWholeSectorsDirectlyAndTheRestThroughASectorBuffer) {
  struct Piece {
    std::uint32_t sector;
    bool direct;
  };
  struct Case {
    bool write;
    std::uint32_t bytes;
    int result;
    std::vector<Piece> pieces;
  } cases[] = {
      {true, 512, 0, {{1000, true}}},  {true, 100, 0, {{1000, false}}},
      {true, 0, -1, {}},               {true, 1000, 0, {{1000, true}, {1001, false}}},
      {false, 512, 0, {{1000, true}}}, {false, 100, 0, {{1000, false}}},
      {false, 0, -1, {}},              {false, 1000, 0, {{1000, true}, {1001, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.write ? "write " : "read ") + std::to_string(c.bytes));
    SectorMediumBoard b;
    b.start_card();
    const Bytes before = pattern(3 * kSector, 0x31);
    test::put_card_bytes(b.host().card(), 1000, before);
    // 488 bytes of 0x77 now stand in the sector buffer.
    std::memset(g_other, 0x77, sizeof g_other);
    ASSERT_EQ(sm_write_sector(2000, g_other, 1000), 0);
    const Bytes data = pattern(c.bytes, 0x90);
    std::fill(std::begin(g_buf), std::end(g_buf), 0xEE);
    std::copy(data.begin(), data.end(), g_buf);
    const std::size_t from = b.host().transfer_log().size();

    EXPECT_EQ(c.write ? sm_write_sector(1000, g_buf, c.bytes) : sm_read_sector(1000, g_buf, c.bytes), c.result);
    const auto& log = b.host().transfer_log();
    ASSERT_EQ(log.size() - from, c.pieces.size());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const sim::SdHost::TransferRecord& t = log[from + i];
      EXPECT_EQ(t.read, !c.write);
      EXPECT_EQ(t.arg, c.pieces[i].sector);
      EXPECT_EQ(t.blocks, 1u);
      EXPECT_EQ(t.sdma_start, c.pieces[i].direct ? test::dev_addr(g_buf) : t.sdma_start);
      EXPECT_EQ(in_buf(t.sdma_start), c.pieces[i].direct) << "the sector buffer is the device's own";
    }
    const Bytes card = test::card_bytes(b.host().card(), 1000, 3 * kSector);
    if (c.write) {
      // The data, zeros to the end of its last sector, and the sectors behind it as they were.
      const std::uint32_t end = (c.bytes + kSector - 1) / kSector * kSector;
      Bytes want = data;
      want.resize(end, 0);
      want.insert(want.end(), before.begin() + end, before.end());
      EXPECT_EQ(card, want);
    } else {
      // Exactly the bytes asked for; the buffer behind them as it was.
      EXPECT_EQ(Bytes(g_buf, g_buf + c.bytes), Bytes(card.begin(), card.begin() + c.bytes));
      EXPECT_TRUE(std::all_of(g_buf + c.bytes, std::end(g_buf), [](std::uint8_t v) { return v == 0xEE; }));
    }
  }
}

// A read of a partial sector that fails leaves the caller's buffer as it was: the sector buffer holds
// the bytes of an earlier transfer.
TEST(SectorMedium, AFailedPartialSectorReadCopiesNothing) {
  SectorMediumBoard b(test::sector_card({"read:1001,crc"}));
  b.start_card();
  std::memset(g_other, 0x77, sizeof g_other);
  ASSERT_EQ(sm_write_sector(2000, g_other, 1000), 0);
  std::fill(std::begin(g_buf), std::end(g_buf), 0xEE);
  EXPECT_EQ(sm_read_sector(1000, g_buf, 1000), -1);
  EXPECT_EQ(b.console(), "sdmmc_read_sector() failed (0x00000020)\r\n");
  EXPECT_EQ(Bytes(g_buf, g_buf + 512), test::card_bytes(b.host().card(), 1000, 512)) << "the whole sector read";
  EXPECT_TRUE(std::all_of(g_buf + 512, std::end(g_buf), [](std::uint8_t v) { return v == 0xEE; }));
}

TEST(SectorMedium, EraseWritesZerosInChunksOf256SectorsFromTheZeroBuffer) {
  SectorMediumBoard b;
  b.start_card();
  const Bytes before = pattern(601 * kSector, 0x42);
  test::put_card_bytes(b.host().card(), 100, before);
  auto* zeros = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(g_hugebuf_addr));
  std::memset(zeros, 0x5A, SM_ERASE_CHUNK_SECTORS * kSector);
  const std::size_t from = b.host().transfer_log().size();

  EXPECT_EQ(sm_erase_sector(100, 600), 0);
  const auto& log = b.host().transfer_log();
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks = {{100, 256}, {356, 256}, {612, 88}};
  ASSERT_EQ(log.size() - from, chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_FALSE(log[from + i].read);
    EXPECT_EQ(std::pair(log[from + i].arg, log[from + i].blocks), chunks[i]);
    EXPECT_EQ(log[from + i].sdma_start, g_hugebuf_addr);
  }
  Bytes want(600 * kSector, 0);
  want.insert(want.end(), before.end() - kSector, before.end());
  EXPECT_EQ(test::card_bytes(b.host().card(), 100, 601 * kSector), want) << "sector 700 as it was";

  EXPECT_EQ(sm_erase_sector(100, 0), 0);
  EXPECT_EQ(log.size() - from, chunks.size()) << "no chunk for 0 sectors";
}

TEST(SectorMedium, CreatesTheBootParameterRecordOfPartitions2And4And5) {
  SectorMediumBoard b;
  b.start_card();
  struct Case {
    int id;
    int result;
    std::uint32_t start, count, load_addr;
  } cases[] = {
      {2, 0, 516, 512, 0xC0000000},
      {4, 0, 1540, 0, 0xC0100000},
      {5, 0, 1540, 40960, 0xC0100000},
      {3, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    sm_boot_param record;
    std::memset(&record, 0xAA, sizeof record);
    EXPECT_EQ(create_parameter(c.id, &record), c.result);
    Bytes want(128, 0);
    const auto put = [&want](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) want[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0x00, 0x90ABC314);
    put(0x08, 0x100);
    put(0x70, c.start);
    put(0x74, c.count);
    put(0x78, c.load_addr);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&record);
    EXPECT_EQ(Bytes(raw, raw + sizeof record), want);
  }
}

// The main run never starts the device; a start-up whose layout failed has identified the card all the
// same. Either way no transfer reaches the SD host.
TEST(SectorMedium, TransfersOfADeviceNotInitialisedFailWithoutAnyAccess) {
  for (const bool identified : {false, true}) {
    SCOPED_TRACE(identified ? "the card identified, its layout failed" : "never started");
    SectorMediumBoard b(identified ? SdCardSpec{SdKind::sdsc, 124416} : test::sector_card());
    if (identified) {
      ASSERT_EQ(sm_dev_init_flprog(static_cast<int>(SDMMC_TYPE_HOST0)), -1);
      ASSERT_EQ(sdmmc_ready, 1u);
    }
    b.soc.uart.clear_transcript();
    b.soc.bus.record_accesses(true);
    EXPECT_EQ(sm_read_sector(8, g_buf, 1000), -1);
    EXPECT_EQ(sm_read_sector(8, g_buf, 100), -1);
    EXPECT_EQ(sm_write_sector(8, g_buf, 512), -1);
    EXPECT_EQ(sm_write_sector(8, g_buf, 100), -1);
    EXPECT_EQ(sm_erase_sector(8, 600), -1);
    EXPECT_EQ(sm_erase_sector(8, 0), 0) << "no chunk to write";
    EXPECT_EQ(sm_is_init(), 0);
    b.soc.bus.record_accesses(false);
    EXPECT_TRUE(b.soc.bus.accesses().empty());
    EXPECT_EQ(b.console(), "");
  }
}

TEST(SectorMedium, ReadingDataIsNotOffered) { EXPECT_EQ(sm_read_data(), -1); }

}  // namespace
}  // namespace kf
