// Host tests of the sector-medium device and of the programming core's sector paths on the SD models: a
// card for slot 0 on a sector-medium boot, the data transfers that a host carried out, and the card's
// bytes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "bld/partition.h"
#include "kf_test/sdmmc_fixture.h"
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

// One data transfer of a host: sectors read ('r') or written ('w').
struct SectorTransfer {
  char op;
  std::uint32_t sector;
  std::uint32_t sectors;  // the blocks the host was asked for
  bool operator==(const SectorTransfer&) const = default;
};
inline void PrintTo(const SectorTransfer& t, std::ostream* os) { *os << t.op << " " << t.sector << "+" << t.sectors; }

// The data transfers of a host from record `from` on. A request whose buffer lies inside one DMA window
// is one transfer, and a partial last sector one more.
inline std::vector<SectorTransfer> sector_transfers(const sim::SdHost& h, std::size_t from = 0) {
  std::vector<SectorTransfer> out;
  for (std::size_t i = from; i < h.transfer_log().size(); ++i) {
    const sim::SdHost::TransferRecord& t = h.transfer_log()[i];
    const std::uint32_t sector = h.card().block_addressed() ? t.arg : t.arg / sim::SdCard::kSectorBytes;
    out.push_back({t.read ? 'r' : 'w', sector, t.blocks});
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
