// The general DMA controller, channel 0: moves data between DRAM and the flash FIFO, either directly
// (source, destination and byte count in registers) or through descriptors read from DRAM. The flash
// controller drives the FIFO side; the channel only says what it is armed for and moves the bytes.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kf/sim/clock.h"
#include "kf/sim/event.h"
#include "kf/sim/memory.h"
#include "kf/sim/regfile.h"

namespace kf::sim {

// The flash FIFO window. The DMA engine is its only proper user; processor accesses are counted and
// answer 0.
class FlashFifo : public Device {
 public:
  static constexpr std::uint32_t kBase = 0x60000000;
  static constexpr std::uint32_t kSize = 0x1000;
  static bool contains(std::uint32_t addr) { return addr - kBase < kSize; }

  const char* name() const override { return "flash_fifo"; }
  std::uint32_t read(std::uint32_t, unsigned) override { ++cpu_accesses_; return 0; }
  void write(std::uint32_t, unsigned, std::uint32_t) override { ++cpu_accesses_; }
  std::uint64_t cpu_accesses() const { return cpu_accesses_; }

 private:
  std::uint64_t cpu_accesses_ = 0;
};

class Dma : public RegisterFile {
 public:
  static constexpr std::uint32_t kBase = 0x60012000;
  static constexpr std::uint32_t kSize = 0x1000;

  // Channel 0 registers.
  static constexpr std::uint32_t kCh0Control = 0x300;
  static constexpr std::uint32_t kCh0Source = 0x304;
  static constexpr std::uint32_t kCh0Destination = 0x308;
  static constexpr std::uint32_t kCh0Status = 0x30C;
  static constexpr std::uint32_t kCh0Descriptor = 0x380;
  static constexpr std::uint32_t kDone = 0x3F0;

  // Channel control.
  static constexpr std::uint32_t kCtlEnable = 1u << 31;      // reads 1 until the transfer has finished
  static constexpr std::uint32_t kCtlDescriptor = 1u << 30;  // descriptor mode
  static constexpr std::uint32_t kCtlDstMemory = 1u << 29;   // direct mode: destination is memory
  static constexpr std::uint32_t kCtlSrcMemory = 1u << 28;   // direct mode: source is memory
  static constexpr std::uint32_t kCtlCountMask = 0x003FFFFF;
  // Done register.
  static constexpr std::uint32_t kDoneCh0 = 1u << 0;

  // Descriptor in DRAM, word offsets of the engine's format.
  static constexpr std::uint32_t kDescSource = 0x00;
  static constexpr std::uint32_t kDescDestination = 0x04;
  static constexpr std::uint32_t kDescNext = 0x08;
  static constexpr std::uint32_t kDescReportAddr = 0x0C;
  static constexpr std::uint32_t kDescByteCount = 0x10;
  static constexpr std::uint32_t kDescAttr = 0x14;
  static constexpr std::uint32_t kAttrSrcMemory = 1u << 22;
  static constexpr std::uint32_t kAttrDstMemory = 1u << 23;
  static constexpr std::uint32_t kReportDone = 1u << 22;  // set in the report word when the descriptor is done
  static constexpr unsigned kMaxDescriptors = 4096;       // a longer chain is taken as a loop

  Dma(Clock& clock, Memory& memory) : RegisterFile("dma", kSize), clock_(clock), memory_(memory) {}

  void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;

  // What channel 0 is armed to move between memory and the flash FIFO, nullopt while it is idle.
  struct FifoTransfer {
    bool to_fifo;         // memory to FIFO
    std::uint32_t bytes;  // over all descriptors
  };
  std::optional<FifoTransfer> fifo_transfer() const;
  // The flash side: take bytes from memory (to the FIFO) or give bytes to memory (from the FIFO), in the
  // order of the armed transfer, then finish it: the channel goes idle, its done bit is set and each
  // descriptor's report word gets its done bit.
  void take(std::uint8_t* dst, std::uint32_t bytes);
  void give(const std::uint8_t* src, std::uint32_t bytes);
  void finish();
  // Called whenever channel 0 is armed, so that a flash transfer waiting for it can run.
  void on_armed(std::function<void()> f) { on_armed_ = std::move(f); }

  std::uint64_t transfers() const { return transfers_; }
  std::uint64_t bytes_moved() const { return bytes_moved_; }
  std::uint64_t descriptors_done() const { return descriptors_done_; }
  // Channel set-ups the engine could not carry out (no FIFO side, a descriptor loop, ...), each finished
  // at once without moving data.
  const std::vector<TimedEvent>& errors() const { return errors_; }

 private:
  struct Segment {
    std::uint32_t memory_addr;
    std::uint32_t bytes;
    std::optional<std::uint32_t> report_addr;
  };
  void arm();
  bool add_segment(std::uint32_t src, std::uint32_t dst, std::uint32_t bytes, bool src_memory, bool dst_memory,
                   std::optional<std::uint32_t> report);
  void error(const std::string& what);
  template <typename Move>
  void walk(std::uint32_t bytes, Move move);

  Clock& clock_;
  Memory& memory_;
  bool armed_ = false;
  bool to_fifo_ = false;
  std::vector<Segment> segments_;
  std::size_t seg_ = 0;       // segment being moved
  std::uint32_t seg_off_ = 0;  // bytes of it already moved
  std::function<void()> on_armed_;
  std::uint64_t transfers_ = 0, bytes_moved_ = 0, descriptors_done_ = 0;
  std::vector<TimedEvent> errors_;
};

}  // namespace kf::sim
