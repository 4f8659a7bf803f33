// The two vectored interrupt controllers and the processor's interrupt mask. The utility polls every
// device; only the trigger type of a line is set in a run, the rest serves code that takes interrupts.
#pragma once
#include <cstdint>

namespace kf {

inline constexpr std::uint32_t VIC_LINES = 64;

// Trigger types of vic_set_type.
inline constexpr std::uint32_t VIRQ_RISING_EDGE = 0;
inline constexpr std::uint32_t VIRQ_FALLING_EDGE = 1;
inline constexpr std::uint32_t VIRQ_BOTH_EDGES = 2;
inline constexpr std::uint32_t VIRQ_LEVEL_LOW = 3;
inline constexpr std::uint32_t VIRQ_LEVEL_HIGH = 4;

void enable_interrupts();   // clears the IRQ mask; the FIQ mask is unchanged
void disable_interrupts();  // masks IRQ and FIQ

// A line above 63 makes each of these do nothing.
void vic_init();
void vic_set_type(std::uint32_t line, std::uint32_t type);  // a type above 4 changes no bit
void vic_enable(std::uint32_t line);
void vic_disable(std::uint32_t line);
void vic_ackint(std::uint32_t line);

}  // namespace kf
