// Interrupt controller access: line n is bit n mod 32 of controller n / 32. Enable-clear and acknowledge
// take a one for the line alone; enable and the three trigger registers are read-modify-write.
#include "bld/vic.h"

#include "kf/io.h"
#include "kf/psr.h"
#include "kf/soc.h"

namespace kf {

namespace {

// Programs both interrupt controllers through memory-mapped registers and switches the processor's
// own interrupt masks. The per-line calls drop line numbers outside the two controllers, then turn
// the number into a register base and a bit. No state is kept in memory; the trigger setup lives
// in the registers. Initialisation resets that setup on both controllers, so trigger types have to
// be set after it.
constexpr std::uint32_t VIC_SELECT_OFFSET = 0x0C;  // per-line register that only initialisation writes
constexpr std::uint32_t VIC_ENABLE_OFFSET = 0x10;
constexpr std::uint32_t VIC_ENABLE_CLR_OFFSET = 0x14;
constexpr std::uint32_t VIC_SENSE_OFFSET = 0x24;     // 1 = level-triggered
constexpr std::uint32_t VIC_BOTH_EDGE_OFFSET = 0x28;  // 1 = both edges
constexpr std::uint32_t VIC_EVENT_OFFSET = 0x2C;      // 1 = rising edge or high level
constexpr std::uint32_t VIC_ACK_OFFSET = 0x38;

constexpr std::uint32_t PSR_IRQ_MASK = 0x80;
constexpr std::uint32_t PSR_FIQ_MASK = 0x40;

constexpr std::uint32_t ALL_LINES = 0xFFFFFFFF;
constexpr std::uint32_t VIC_BASE[2] = {VIC1_BASE, VIC2_BASE};

std::uint32_t base_of(std::uint32_t line) { return VIC_BASE[line / 32]; }
std::uint32_t bit_of(std::uint32_t line) { return 1u << (line % 32); }

std::uint32_t with_bit(std::uint32_t word, std::uint32_t bit, bool set) { return set ? word | bit : word & ~bit; }

}  // namespace

// The CPSR is read first so that the mode bits, which share the control field, keep their value.
void enable_interrupts() { psr::write_cpsr_c(psr::read_cpsr() & ~PSR_IRQ_MASK); }

void disable_interrupts() { psr::write_cpsr_c(psr::read_cpsr() | PSR_IRQ_MASK | PSR_FIQ_MASK); }

void vic_set_type(std::uint32_t line, std::uint32_t type) {
  if (line >= VIC_LINES) return;
  const std::uint32_t base = base_of(line);
  const std::uint32_t bit = bit_of(line);
  std::uint32_t sense = readl(base + VIC_SENSE_OFFSET);
  std::uint32_t both = readl(base + VIC_BOTH_EDGE_OFFSET);
  std::uint32_t event = readl(base + VIC_EVENT_OFFSET);
  // A higher type skips this step, and the three words go back as read. VIRQ_LEVEL_HIGH gives
  // sense 1, both 0, event 1.
  if (type <= VIRQ_LEVEL_HIGH) {
    sense = with_bit(sense, bit, type == VIRQ_LEVEL_LOW || type == VIRQ_LEVEL_HIGH);
    both = with_bit(both, bit, type == VIRQ_BOTH_EDGES);
    event = with_bit(event, bit, type == VIRQ_RISING_EDGE || type == VIRQ_LEVEL_HIGH);
  }
  writel(base + VIC_SENSE_OFFSET, sense);
  writel(base + VIC_BOTH_EDGE_OFFSET, both);
  writel(base + VIC_EVENT_OFFSET, event);
}

void vic_init() {
  disable_interrupts();
  for (std::uint32_t base : VIC_BASE) {
    // All three trigger bits at 0 make each line falling-edge until vic_set_type changes it.
    writel(base + VIC_SENSE_OFFSET, 0);
    writel(base + VIC_BOTH_EDGE_OFFSET, 0);
    writel(base + VIC_EVENT_OFFSET, 0);
  }
  for (std::uint32_t base : VIC_BASE) {
    writel(base + VIC_SELECT_OFFSET, 0);
    writel(base + VIC_ENABLE_OFFSET, 0);
    writel(base + VIC_ENABLE_CLR_OFFSET, ALL_LINES);
    writel(base + VIC_ACK_OFFSET, ALL_LINES);
  }
  // IRQ is unmasked only once every line is disabled and acknowledged; FIQ stays masked, whatever
  // its state on entry.
  enable_interrupts();
}

void vic_enable(std::uint32_t line) {
  if (line >= VIC_LINES) return;
  setbitsl(base_of(line) + VIC_ENABLE_OFFSET, bit_of(line));
}

void vic_disable(std::uint32_t line) {
  if (line >= VIC_LINES) return;
  writel(base_of(line) + VIC_ENABLE_CLR_OFFSET, bit_of(line));
}

void vic_ackint(std::uint32_t line) {
  if (line >= VIC_LINES) return;
  writel(base_of(line) + VIC_ACK_OFFSET, bit_of(line));
}

}  // namespace kf
