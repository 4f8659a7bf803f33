// Virtual time of the simulated SoC, in nanoseconds, and the share of it that each device was busy.
// Nothing in the simulator reads the host's clock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kf::sim {

class Clock {
 public:
  // The busy time of one device, under the name the run's report gives it ("nand", "sd0", "sd1").
  struct BusyAccount {
    std::string device;
    std::uint64_t ns = 0;
  };
  using AccountId = std::size_t;

  std::uint64_t now_ns() const { return now_; }
  void advance(std::uint64_t ns) { now_ += ns; }

  // The account of a device that keeps the board busy; a device name opened before gives its account
  // again. Accounts are listed in the order they were opened.
  AccountId open_busy_account(std::string_view device);
  // Time that an operation kept the account's device busy; also advances the clock.
  void advance_busy(AccountId account, std::uint64_t ns) {
    now_ += ns;
    accounts_[account].ns += ns;
  }
  // Busy time of a device that works while the processor runs on and polls it (the SD hosts): recorded
  // on the account without moving the clock, so it overlaps the processor's time.
  void add_busy(AccountId account, std::uint64_t ns) { accounts_[account].ns += ns; }
  std::uint64_t busy_ns(AccountId account) const { return accounts_[account].ns; }
  std::uint64_t busy_ns() const;  // every device together
  const std::vector<BusyAccount>& busy_accounts() const { return accounts_; }

 private:
  std::uint64_t now_ = 0;
  std::vector<BusyAccount> accounts_;
};

}  // namespace kf::sim
