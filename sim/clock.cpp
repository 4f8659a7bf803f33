// The virtual clock's busy accounts, one per device that opens one.
#include "kf/sim/clock.h"

namespace kf::sim {

Clock::AccountId Clock::open_busy_account(std::string_view device) {
  for (AccountId i = 0; i < accounts_.size(); ++i) {
    if (accounts_[i].device == device) return i;
  }
  accounts_.push_back({std::string(device), 0});
  return accounts_.size() - 1;
}

std::uint64_t Clock::busy_ns() const {
  std::uint64_t sum = 0;
  for (const BusyAccount& a : accounts_) sum += a.ns;
  return sum;
}

}  // namespace kf::sim
