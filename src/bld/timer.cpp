// Timer set-up, start and stop, and the software tick counters that the timer interrupt handlers advance.
// Nothing in the main run starts the timers or takes their interrupts, so the counters stay 0 there.
#include "bld/timer.h"

#include "bld/util.h"
#include "bld/vic.h"
#include "kf/io.h"

namespace kf {

// Each counter is written by its interrupt handler and read by polling loops such as wait_rx in
// uart.cpp; volatile makes every pass of such a loop load the value again.
volatile std::uint32_t timer1_count;
volatile std::uint32_t timer2_count;
volatile std::uint32_t timer3_count;

namespace {

constexpr std::uint32_t TIMER1_HZ = 10;
constexpr std::uint32_t TIMER2_HZ = 1000;

volatile std::uint32_t* counter_of(int timer) {
  switch (timer) {
    case 1: return &timer1_count;
    case 2: return &timer2_count;
    case 3: return &timer3_count;
    default: return nullptr;
  }
}

bool startable(int timer) { return timer == 1 || timer == 2; }

// Count and reload get the same value, so the first period is as long as the later ones. Timer 2
// has its words from TIMER_BASE + 0x10 on.
void load(int timer, std::uint32_t ticks) {
  const std::uint32_t base = TIMER_BASE + TIMER_STRIDE * static_cast<std::uint32_t>(timer - 1);
  writel(base + TIMER_COUNT_OFFSET, ticks);
  writel(base + TIMER_RELOAD_OFFSET, ticks);
  writel(base + TIMER_MATCH1_OFFSET, 0);
  writel(base + TIMER_MATCH2_OFFSET, 0);
}

}  // namespace

void timer_init() {
  const std::uint32_t f = get_apb_bus_freq_hz();
  timer1_count = 0;
  timer2_count = 0;
  timer3_count = 0;
  // Zero stops all three timers, timer 3 included, before their interrupts and periods are set up.
  writel(TIMER_CTRL_REG, 0);
  vic_set_type(TIMER1_IRQ, VIRQ_RISING_EDGE);
  vic_enable(TIMER1_IRQ);
  vic_set_type(TIMER2_IRQ, VIRQ_RISING_EDGE);
  vic_enable(TIMER2_IRQ);
  writel(TIMER_CTRL_REG, 0);
  // At an APB clock of 54 MHz this loads 5,400,000 ticks for timer 1 and 54,000 for timer 2.
  load(1, f / TIMER1_HZ);
  load(2, f / TIMER2_HZ);
  writel(TIMER_CTRL_REG, TIMER_CTRL_START << timer_ctrl_shift(1));
}

// Sets bits without clearing the field first, which gives 5 because a stopped timer's field is 0.
// The software counter keeps its value, so uart_wait_escape resets it beforehand.
void timer_enable(int timer) {
  if (!startable(timer)) return;
  setbitsl(TIMER_CTRL_REG, TIMER_CTRL_START << timer_ctrl_shift(timer));
}

void timer_disable(int timer) {
  if (!startable(timer)) return;
  clrbitsl(TIMER_CTRL_REG, TIMER_CTRL_FIELD << timer_ctrl_shift(timer));
}

void timer_reset_count(int timer) {
  if (volatile std::uint32_t* c = counter_of(timer)) *c = 0;
}

std::uint32_t timer_get_count(int timer) {
  const volatile std::uint32_t* c = counter_of(timer);
  return c ? *c : 0;
}

void timer1_handler() {
  timer1_count = timer1_count + 1;
  vic_ackint(TIMER1_IRQ);
}

void timer2_handler() {
  timer2_count = timer2_count + 1;
  vic_ackint(TIMER2_IRQ);
}

void timer3_handler() {
  timer3_count = timer3_count + 1;
  vic_ackint(TIMER3_IRQ);
}

}  // namespace kf
