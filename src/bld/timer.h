// The general-purpose timers: timers 1 and 2 with their software tick counters for code that takes the
// timer interrupts, and the register map of timer 3, which the SD/MMC driver runs itself.
#pragma once
#include <cstdint>

#include "kf/soc.h"

namespace kf {

// Timer n (1 to 3) has four words at 0x10 x (n - 1): count (counts down at the APB clock), reload and
// two match words.
inline constexpr std::uint32_t TIMER_STRIDE = 0x10;
inline constexpr std::uint32_t TIMER_COUNT_OFFSET = 0x00;
inline constexpr std::uint32_t TIMER_RELOAD_OFFSET = 0x04;
inline constexpr std::uint32_t TIMER_MATCH1_OFFSET = 0x08;
inline constexpr std::uint32_t TIMER_MATCH2_OFFSET = 0x0C;
inline constexpr std::uint32_t TIMER_CTRL_REG = TIMER_BASE + 0x30;

inline constexpr std::uint32_t TIMER3_COUNT_REG = TIMER_BASE + 2 * TIMER_STRIDE + TIMER_COUNT_OFFSET;
inline constexpr std::uint32_t TIMER3_RELOAD_REG = TIMER_BASE + 2 * TIMER_STRIDE + TIMER_RELOAD_OFFSET;

// Four control bits per timer: timer n at bits 4(n-1)+3 .. 4(n-1). The value 5 starts it, 0 stops it.
inline constexpr std::uint32_t TIMER_CTRL_FIELD = 0xF;
inline constexpr std::uint32_t TIMER_CTRL_START = 0x5;
inline constexpr unsigned timer_ctrl_shift(int timer) { return 4 * static_cast<unsigned>(timer - 1); }

inline constexpr std::uint32_t TIMER1_IRQ = 12;
inline constexpr std::uint32_t TIMER2_IRQ = 13;
inline constexpr std::uint32_t TIMER3_IRQ = 14;

// Software tick counters: zero-initialised, advanced only by the interrupt handlers below.
extern volatile std::uint32_t timer1_count;
extern volatile std::uint32_t timer2_count;
extern volatile std::uint32_t timer3_count;

void timer_init();                    // timer 1 at 10 Hz, started; timer 2 at 1 kHz, stopped
void timer_enable(int timer);         // timers 1 and 2; any other number is ignored
void timer_disable(int timer);        // timers 1 and 2; any other number is ignored
void timer_reset_count(int timer);    // timers 1 to 3; any other number is ignored
std::uint32_t timer_get_count(int timer);  // timers 1 to 3; 0 for any other number

void timer1_handler();
void timer2_handler();
void timer3_handler();

}  // namespace kf
