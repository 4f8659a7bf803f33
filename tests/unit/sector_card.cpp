// The fake card behind the wrapped sector transfers of the unit-test executable.
#include "kf_test/sector_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kf::test {
namespace {
// Stands in for the sector transfers with a card held in memory for as long as a FakeCard exists.
// The constructor puts the object into g_card, the __wrap_ functions at the end hand each transfer
// to it, and the destructor clears the pointer so that later calls reach the __real_ functions.
// read, write and erase log the request first, then ask the fail hook, then check the range, and
// touch data_ last. g_card holds one pointer, so the card built last receives the calls.
FakeCard* g_card = nullptr;
}  // namespace

FakeCard::FakeCard(std::uint32_t sectors) : data_(static_cast<std::size_t>(sectors) * kSectorBytes, kFill) {
  g_card = this;
}
FakeCard::~FakeCard() { g_card = nullptr; }

std::vector<std::uint8_t> FakeCard::bytes(std::uint32_t sector, std::uint32_t count) const {
  const auto at = data_.begin() + static_cast<std::ptrdiff_t>(sector) * kSectorBytes;
  return std::vector<std::uint8_t>(at, at + count);
}

bool FakeCard::fits(std::uint32_t sector, std::uint64_t bytes) const {
  // The sum is formed in 64 bits so that a high sector number cannot wrap; a transfer that ends
  // exactly at data_.size() still fits.
  const bool ok = static_cast<std::uint64_t>(sector) * kSectorBytes + bytes <= data_.size();
  EXPECT_TRUE(ok) << "transfer past the card's end at sector " << sector;
  return ok;
}

int FakeCard::read(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t bytes) {
  log_.push_back({'r', sector, bytes});
  // The request is already in the log, so a transfer that the hook refuses shows there too.
  if (const int rc = fail ? fail(log_.back()) : 0; rc != 0) return rc;
  if (bytes == 0 || !fits(sector, bytes)) return -1;
  std::memcpy(buffer, &data_[static_cast<std::size_t>(sector) * kSectorBytes], bytes);
  for (std::uint32_t s : corrupt_reads) {
    // A listed sector is hit when its first byte lies inside the transfer: two sectors read from 4
    // cover 4 and 5, not 6. Only the caller's buffer is changed, data_ keeps its bytes.
    if (s >= sector && (static_cast<std::uint64_t>(s) - sector) * kSectorBytes < bytes) {
      buffer[(s - sector) * kSectorBytes] ^= 0xFF;
    }
  }
  return 0;
}

// Whole sectors are written: the bytes of a last partial sector behind the data become zeros.
int FakeCard::write(std::uint32_t sector, const std::uint8_t* buffer, std::uint32_t bytes) {
  log_.push_back({'w', sector, bytes});
  const int rc = fail ? fail(log_.back()) : 0;
  // With store_failed_writes set, the data is stored and the hook's code is still returned at the
  // end.
  if (rc != 0 && !store_failed_writes) return rc;
  // Rounded up, since the zero fill below runs to the end of the last sector and must pass the
  // range check too.
  const std::uint32_t sectors = (bytes + kSectorBytes - 1) / kSectorBytes;
  if (bytes == 0 || !fits(sector, static_cast<std::uint64_t>(sectors) * kSectorBytes)) return -1;
  std::uint8_t* at = &data_[static_cast<std::size_t>(sector) * kSectorBytes];
  std::memcpy(at, buffer, bytes);
  std::fill(at + bytes, at + static_cast<std::size_t>(sectors) * kSectorBytes, 0);
  return rc;
}

int FakeCard::erase(std::uint32_t sector, std::uint32_t count) {
  log_.push_back({'e', sector, count});
  if (const int rc = fail ? fail(log_.back()) : 0; rc != 0) return rc;
  // Erasing nothing succeeds, while a read or write of zero bytes returns -1.
  if (count == 0) return 0;
  if (!fits(sector, static_cast<std::uint64_t>(count) * kSectorBytes)) return -1;
  std::fill_n(data_.begin() + static_cast<std::ptrdiff_t>(sector) * kSectorBytes,
              static_cast<std::size_t>(count) * kSectorBytes, 0);
  return 0;
}

}  // namespace kf::test

// The linker sends the firmware's calls here (--wrap); the firmware's own transfers stay reachable as
// __real_*.
extern "C" {
int __real__ZN2kf14sm_read_sectorEjPhj(std::uint32_t, std::uint8_t*, std::uint32_t);
int __real__ZN2kf15sm_write_sectorEjPKhj(std::uint32_t, const std::uint8_t*, std::uint32_t);
int __real__ZN2kf15sm_erase_sectorEjj(std::uint32_t, std::uint32_t);

int __wrap__ZN2kf14sm_read_sectorEjPhj(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t bytes) {
  using kf::test::g_card;
  return g_card ? g_card->read(sector, buffer, bytes) : __real__ZN2kf14sm_read_sectorEjPhj(sector, buffer, bytes);
}
int __wrap__ZN2kf15sm_write_sectorEjPKhj(std::uint32_t sector, const std::uint8_t* buffer, std::uint32_t bytes) {
  using kf::test::g_card;
  return g_card ? g_card->write(sector, buffer, bytes) : __real__ZN2kf15sm_write_sectorEjPKhj(sector, buffer, bytes);
}
int __wrap__ZN2kf15sm_erase_sectorEjj(std::uint32_t sector, std::uint32_t count) {
  using kf::test::g_card;
  return g_card ? g_card->erase(sector, count) : __real__ZN2kf15sm_erase_sectorEjj(sector, count);
}
}
