// The real image on the emulated core, for system tests: a fresh machine per test, and small code
// stubs placed in free DRAM to make single guest accesses.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emu/machine.h"

namespace kf::test {

inline std::string image_bin() { return KF_IMAGE_BIN; }
inline std::string image_elf() { return KF_IMAGE_ELF; }

class MachineTest : public ::testing::Test {
 protected:
  // Free DRAM far behind the image and its areas, for test code stubs.
  static constexpr std::uint32_t kStubBase = 0xC8000000;

  void SetUp() override { m = std::make_unique<emu::Machine>(image_bin()); }

  std::uint32_t sym(const std::string& name) { return m->image().address_of(name); }

  // Places ARM instructions at the stub area and returns their address.
  std::uint32_t stub(std::initializer_list<std::uint32_t> words, std::uint32_t slot = 0) {
    const std::uint32_t at = kStubBase + slot * 0x100;
    std::uint32_t a = at;
    for (std::uint32_t w : words) {
      m->write32(a, w);
      a += 4;
    }
    return at;
  }

  std::unique_ptr<emu::Machine> m;
};

// Instruction words used by the stubs.
inline constexpr std::uint32_t kLdrR0R0 = 0xE5900000;  // ldr r0, [r0]
inline constexpr std::uint32_t kStrR1R0 = 0xE5801000;  // str r1, [r0]
inline constexpr std::uint32_t kBxLr = 0xE12FFF1E;     // bx lr
inline constexpr std::uint32_t kBxR0 = 0xE12FFF10;     // bx r0
inline constexpr std::uint32_t kBSelf = 0xEAFFFFFE;    // b .

}  // namespace kf::test
