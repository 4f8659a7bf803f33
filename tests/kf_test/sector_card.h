// A card of 512-byte sectors behind the sector-medium device's transfers, for host tests of the
// programming core's sector paths while no SD/MMC driver carries them. The unit-test executable is
// linked with the three transfers wrapped: while a FakeCard is alive, sm_read_sector, sm_write_sector
// and sm_erase_sector reach it, and otherwise the firmware's own.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace kf::test {

struct SectorTransfer {
  char op;  // 'r' read, 'w' write, 'e' erase
  std::uint32_t sector;
  std::uint32_t amount;  // bytes of a read or write, sectors of an erase
  bool operator==(const SectorTransfer&) const = default;
};

class FakeCard {
 public:
  static constexpr std::uint32_t kSectorBytes = 512;
  static constexpr std::uint8_t kFill = 0xA5;  // what a sector holds before anything is written

  explicit FakeCard(std::uint32_t sectors);
  ~FakeCard();
  FakeCard(const FakeCard&) = delete;
  FakeCard& operator=(const FakeCard&) = delete;

  // The card's bytes from a sector on.
  std::vector<std::uint8_t> bytes(std::uint32_t sector, std::uint32_t count) const;
  const std::vector<SectorTransfer>& log() const { return log_; }

  // A transfer for which fail answers not 0 returns that code. A failed write stores nothing unless
  // store_failed_writes is set; a failed read leaves the buffer as it was.
  std::function<int(const SectorTransfer&)> fail;
  bool store_failed_writes = false;
  // Reads of a sector listed here return its first byte inverted.
  std::vector<std::uint32_t> corrupt_reads;

  int read(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t bytes);
  int write(std::uint32_t sector, const std::uint8_t* buffer, std::uint32_t bytes);
  int erase(std::uint32_t sector, std::uint32_t count);

 private:
  bool fits(std::uint32_t sector, std::uint64_t bytes) const;
  std::vector<std::uint8_t> data_;
  std::vector<SectorTransfer> log_;
};

}  // namespace kf::test
