// A block of plain 32-bit registers with reset values: what a register reads is what was last written.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "kf/sim/bus.h"

namespace kf::sim {

class RegisterFile : public Device {
 public:
  RegisterFile(std::string name, std::uint32_t size) : name_(std::move(name)), size_(size) {}
  const char* name() const override { return name_.c_str(); }
  std::uint32_t size() const { return size_; }

  std::uint32_t read(std::uint32_t offset, unsigned width) override;
  void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
  bool preset(std::uint32_t offset, std::uint32_t value) override;

  // Direct access for tests and scenarios, without bus time.
  std::uint32_t reg(std::uint32_t offset) const;
  void set_reg(std::uint32_t offset, std::uint32_t value) { regs_[offset & ~3u] = value; }
  std::uint32_t writes(std::uint32_t offset) const;  // how often the word was written through the bus

 private:
  std::string name_;
  std::uint32_t size_;
  std::map<std::uint32_t, std::uint32_t> regs_;
  std::map<std::uint32_t, std::uint32_t> write_count_;
};

}  // namespace kf::sim
