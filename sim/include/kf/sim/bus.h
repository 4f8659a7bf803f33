// The device address bus of the simulated SoC: address ranges mapped to device models.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kf/sim/clock.h"

namespace kf::sim {

// A device model sees the offset from its base, the access width in bytes (1, 2 or 4) and the value.
class Device {
 public:
  virtual ~Device() = default;
  virtual const char* name() const = 0;
  virtual std::uint32_t read(std::uint32_t offset, unsigned width) = 0;
  virtual void write(std::uint32_t offset, unsigned width, std::uint32_t value) = 0;
  // Gives the 32-bit register at offset its value before a run, without bus time; false when the model
  // has no such plain register.
  virtual bool preset(std::uint32_t, std::uint32_t) { return false; }
};

struct Access {
  std::uint32_t addr;
  unsigned width;
  bool write;
  std::uint32_t value;
  bool operator==(const Access&) const = default;
};

// One line such as "write32 0x70009018 := 0xfffdc1ff", without a line ending.
std::string describe(const Access& a);

class Bus {
 public:
  static constexpr std::uint64_t kAccessNs = 10;  // virtual time that one register access takes

  explicit Bus(Clock& clock) : clock_(clock) {}
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  ~Bus();

  void map(std::uint32_t base, std::uint32_t size, Device& dev);
  std::uint32_t read(std::uint32_t addr, unsigned width);
  void write(std::uint32_t addr, unsigned width, std::uint32_t value);

  // Accesses that no device claimed: reads return 0, writes are dropped, and both are recorded here.
  const std::vector<Access>& unclaimed() const { return unclaimed_; }
  void clear_unclaimed() { unclaimed_.clear(); }
  std::string describe_unclaimed() const;

  // While recording is on, every access (claimed or not) is appended here in bus order, reads with the
  // value they returned. Off by default: long runs would grow it without bound.
  void record_accesses(bool on) { recording_ = on; }
  const std::vector<Access>& accesses() const { return accesses_; }
  void clear_accesses() { accesses_.clear(); }

  Clock& clock() { return clock_; }

  // The device mapped at addr and the offset of addr in it; nullptr where nothing is mapped.
  Device* device_at(std::uint32_t addr, std::uint32_t& offset);

  // The bus that host builds of the firmware reach through readl/writel.
  void install();
  static Bus* installed();

 private:
  struct Mapping {
    std::uint32_t base;
    std::uint32_t size;
    Device* dev;
  };
  Mapping* find(std::uint32_t addr);

  Clock& clock_;
  std::vector<Mapping> maps_;
  std::vector<Access> unclaimed_;
  std::vector<Access> accesses_;
  bool recording_ = false;
  Mapping* last_ = nullptr;
};

}  // namespace kf::sim
