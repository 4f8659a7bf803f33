// Host tests of the sector-medium device and of the programming core's sector paths on the SD models: a
// card for slot 0 on a sector-medium boot, the sector requests that a host carried out, and the card's
// bytes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bld/partition.h"
#include "kf_test/sdmmc_fixture.h"
#include "sm/sdmmc.h"
#include "sm/sm.h"

namespace kf::test {

// An SDHC card of 8 GiB: block addresses, large enough for the whole layout.
inline constexpr std::uint64_t kCardSectors = 16777216;
inline SdCardSpec sector_card(std::vector<std::string> faults = {}) {
  return {sim::SdKind::sdhc, kCardSectors, std::move(faults)};
}

// The sector-medium device started on the card of slot 0 and laid out; the console cleared.
inline void start_card(sim::Soc& soc) {
  ASSERT_EQ(sm_dev_init_flprog(static_cast<int>(SDMMC_TYPE_HOST0)), 0) << soc.uart.transcript();
  soc.uart.clear_transcript();
}

// A board on a sector-medium boot with `card` in slot 0, the SD/MMC driver as after reset, every
// partition's device kind the boot medium's (the card's), and the sector-medium device empty.
struct SectorMediumBoard : SdmmcBoard {
  explicit SectorMediumBoard(const SdCardSpec& card = sector_card(), unsigned host = 0)
      : SdmmcBoard(scenario(card, host)) {
    std::fill(std::begin(g_part_dev), std::end(g_part_dev), 0u);
    set_part_dev();
    G_smdev = sm_dev_info{};
  }
  // Other tests find the partition map and the device as after reset.
  ~SectorMediumBoard() {
    std::fill(std::begin(g_part_dev), std::end(g_part_dev), 0u);
    G_smdev = sm_dev_info{};
  }
  static sim::Scenario scenario(const SdCardSpec& card, unsigned host) {
    sim::Scenario s = sd_board(card, host);
    s.set_boot("sd");
    return s;
  }
  void start_card() { test::start_card(soc); }
};

// Sectors read ('r') or written ('w') in one piece.
struct SectorTransfer {
  char op;
  std::uint32_t sector;
  std::uint32_t sectors;  // the blocks the host was asked for
  bool operator==(const SectorTransfer&) const = default;
};
inline void PrintTo(const SectorTransfer& t, std::ostream* os) { *os << t.op << " " << t.sector << "+" << t.sectors; }

// The data transfers of a host from record `from` on, as the requests of the SD/MMC driver that made
// them: the driver cuts a request at the DMA windows of its buffer, moving a sector that straddles one
// through safe_buf, so a transfer joins the one before it when it goes on in the same direction from
// the sector where that one ended and from the address where its buffer ended (or through safe_buf).
// Each transfer counts the blocks it was asked for.
inline std::vector<SectorTransfer> sector_requests(const sim::SdHost& h, std::size_t from = 0) {
  std::vector<SectorTransfer> out;
  const sim::SdHost::TransferRecord* last = nullptr;
  const std::uint32_t bounce = dev_addr(safe_buf);
  for (std::size_t i = from; i < h.transfer_log().size(); ++i) {
    const sim::SdHost::TransferRecord& t = h.transfer_log()[i];
    const char op = t.read ? 'r' : 'w';
    const std::uint32_t sector = h.card().block_addressed() ? t.arg : t.arg / sim::SdCard::kSectorBytes;
    const bool goes_on = last != nullptr && out.back().op == op && out.back().sector + out.back().sectors == sector &&
                         (t.sdma_start == bounce || last->sdma_start == bounce ||
                          t.sdma_start == last->sdma_start + last->blocks * sim::SdCard::kSectorBytes);
    if (goes_on) {
      out.back().sectors += t.blocks;
    } else {
      out.push_back({op, sector, t.blocks});
    }
    last = &t;
  }
  return out;
}

// The read ('r') and write ('w') commands that a host put on the bus from record `from` on, whether or
// not the card took them, each with the sector it names.
inline std::vector<std::pair<char, std::uint32_t>> transfer_commands(const sim::SdHost& h, std::size_t from = 0) {
  std::vector<std::pair<char, std::uint32_t>> out;
  for (std::size_t i = from; i < h.command_log().size(); ++i) {
    const sim::SdHost::CommandRecord& c = h.command_log()[i];
    const std::uint32_t sector = h.card().block_addressed() ? c.arg : c.arg / sim::SdCard::kSectorBytes;
    if (c.word == SDMMC_CMD_READ_SINGLE_BLOCK || c.word == SDMMC_CMD_READ_MULTIPLE_BLOCK) out.emplace_back('r', sector);
    if (c.word == SDMMC_CMD_WRITE_BLOCK || c.word == SDMMC_CMD_WRITE_MULTIPLE_BLOCK) out.emplace_back('w', sector);
  }
  return out;
}

inline std::vector<std::uint8_t> card_bytes(const sim::SdCard& c, std::uint32_t sector, std::uint32_t bytes) {
  std::vector<std::uint8_t> out((bytes + sim::SdCard::kSectorBytes - 1) / sim::SdCard::kSectorBytes *
                                sim::SdCard::kSectorBytes);
  for (std::uint32_t s = 0; s * sim::SdCard::kSectorBytes < bytes; ++s) {
    c.peek(sector + s, out.data() + s * sim::SdCard::kSectorBytes);
  }
  out.resize(bytes);
  return out;
}

// Stores bytes on the card from a sector on, the last sector's rest zero.
inline void put_card_bytes(sim::SdCard& c, std::uint32_t sector, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += sim::SdCard::kSectorBytes) {
    std::uint8_t s[sim::SdCard::kSectorBytes] = {};
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + sim::SdCard::kSectorBytes)), s);
    c.poke(sector + at / sim::SdCard::kSectorBytes, s);
  }
}

}  // namespace kf::test
