// DMA channel 0: direct and descriptor transfers between DRAM and the flash FIFO.
#include "kf/sim/dma.h"

#include <algorithm>
#include <cstdio>

namespace kf::sim {

void Dma::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  RegisterFile::write(offset, width, value);
  // The offset is rounded down to its word, so a byte or halfword write inside the control
  // register counts too. Each such write with the enable bit set loads the transfer anew.
  if ((offset & ~3u) != kCh0Control) return;
  if (reg(kCh0Control) & kCtlEnable) {
    arm();
  } else {
    armed_ = false;
  }
}

void Dma::error(const std::string& what) {
  errors_.push_back({clock_.now_ns(), what});
  // The segments go before finish() runs, because finish() marks a report word for each one left.
  // A refused chain thus reports no descriptor as done, while the channel is still disabled and
  // its done bit set.
  segments_.clear();
  finish();
}

bool Dma::add_segment(std::uint32_t src, std::uint32_t dst, std::uint32_t bytes, bool src_memory, bool dst_memory,
                      std::optional<std::uint32_t> report) {
  const bool from_fifo = FlashFifo::contains(src) && !FlashFifo::contains(dst);
  const bool to_fifo = FlashFifo::contains(dst) && !FlashFifo::contains(src);
  if (!from_fifo && !to_fifo) {
    char what[96];
    std::snprintf(what, sizeof what, "channel 0 transfer without a flash FIFO side (0x%08x to 0x%08x)", src, dst);
    error(what);
    return false;
  }
  if (src_memory != to_fifo || dst_memory != from_fifo) {
    error("channel 0 direction bits disagree with its source and destination");
    return false;
  }
  if (!segments_.empty() && to_fifo != to_fifo_) {
    error("channel 0 descriptors of both directions in one chain");
    return false;
  }
  to_fifo_ = to_fifo;
  // Only the DRAM side is kept; the FIFO side is implied by to_fifo_, which the whole chain
  // shares.
  segments_.push_back({to_fifo ? src : dst, bytes, report});
  return true;
}

// Reads the whole chain before any data moves, so a bad descriptor refuses the transfer as a whole
// and later changes to the descriptors in memory have no effect.
void Dma::arm() {
  segments_.clear();
  seg_ = 0;
  seg_off_ = 0;
  const std::uint32_t ctl = reg(kCh0Control);
  if (ctl & kCtlDescriptor) {
    std::uint32_t desc = reg(kCh0Descriptor);
    for (unsigned n = 0; desc != 0; ++n) {
      // A chain of exactly kMaxDescriptors passes, since its last link is 0; one that loops back
      // on itself ends here.
      if (n == kMaxDescriptors) return error("channel 0 descriptor chain does not end");
      const std::uint32_t attr = memory_.read32(desc + kDescAttr);
      if (!add_segment(memory_.read32(desc + kDescSource), memory_.read32(desc + kDescDestination),
                       memory_.read32(desc + kDescByteCount), attr & kAttrSrcMemory, attr & kAttrDstMemory,
                       memory_.read32(desc + kDescReportAddr)))
        return;
      desc = memory_.read32(desc + kDescNext);
    }
    if (segments_.empty()) return error("channel 0 descriptor mode without a descriptor");
  } else if (!add_segment(reg(kCh0Source), reg(kCh0Destination), ctl & kCtlCountMask, ctl & kCtlSrcMemory,
                          ctl & kCtlDstMemory, std::nullopt)) {
    return;
  }
  armed_ = true;
  ++transfers_;
  // Comes last because the callback may ask for fifo_transfer() at once and run the transfer
  // through finish() before it returns.
  if (on_armed_) on_armed_();
}

std::optional<Dma::FifoTransfer> Dma::fifo_transfer() const {
  if (!armed_) return std::nullopt;
  std::uint32_t bytes = 0;
  for (const Segment& s : segments_) bytes += s.bytes;
  return FifoTransfer{to_fifo_, bytes};
}

// The position in seg_ and seg_off_ outlives the call, so the next call goes on where this one
// stopped. With segments of 512 and 1536 bytes, a walk of 1024 moves 512 from each and leaves seg_
// at 1 and seg_off_ at 512. When the segments run out it stops early, and bytes_moved_ grows only
// by what was moved.
template <typename Move>
void Dma::walk(std::uint32_t bytes, Move move) {
  std::uint32_t done = 0;
  while (done < bytes && seg_ < segments_.size()) {
    const Segment& s = segments_[seg_];
    const std::uint32_t n = std::min(bytes - done, s.bytes - seg_off_);
    move(s.memory_addr + seg_off_, done, n);
    done += n;
    seg_off_ += n;
    if (seg_off_ == s.bytes) {
      ++seg_;
      seg_off_ = 0;
    }
  }
  bytes_moved_ += done;
}

void Dma::take(std::uint8_t* dst, std::uint32_t bytes) {
  walk(bytes, [&](std::uint32_t addr, std::uint32_t at, std::uint32_t n) { memory_.read(addr, dst + at, n); });
}

void Dma::give(const std::uint8_t* src, std::uint32_t bytes) {
  walk(bytes, [&](std::uint32_t addr, std::uint32_t at, std::uint32_t n) { memory_.write(addr, src + at, n); });
}

void Dma::finish() {
  for (const Segment& s : segments_) {
    if (!s.report_addr) continue;
    memory_.write32(*s.report_addr, memory_.read32(*s.report_addr) | kReportDone);
    ++descriptors_done_;
  }
  segments_.clear();
  armed_ = false;
  set_reg(kCh0Control, reg(kCh0Control) & ~kCtlEnable);
  set_reg(kDone, reg(kDone) | kDoneCh0);
}

}  // namespace kf::sim
