// The console: the UART at 0x70005000 driven by polling, 115200 baud 8N1. Output routines wait for the
// transmitter before every character; the input routines are a facility that the main run does not use.
#pragma once
#include <cstdint>

namespace kf {

void uart_init();

void uart_putchar(char c);
int uart_putstr(const char* s);      // the number of characters written; 0 for a null pointer
void uart_puthex(std::uint32_t v);   // eight lower-case hexadecimal digits, no prefix
void uart_putbyte(std::uint32_t v);  // two lower-case hexadecimal digits of the low byte
void uart_putdec(std::uint32_t v);   // decimal without leading zeros; "?" above 1,000,000,000

void uart_getchar(char* c);  // waits without limit
int uart_poll();             // 1 when a character is waiting, else 0
int uart_read();             // the receive register, or -1 when nothing waits
void uart_flush_input();

// Time-outs are in seconds on timer 1's tick counter, for the whole call; zero or less waits without
// limit. Results are the count stored, or a negative value when the UART misbehaves.
int uart_getblock(std::uint8_t* buf, int len, int timeout);
int uart_getcmd(char* buf, int size, int timeout);  // a line with echo and backspace
int uart_getstr(char* buf, int size, int timeout);  // a line without echo
// Waits up to ticks of timer 2 for line feed, carriage return or escape: 1 when one came, else 0.
int uart_wait_escape(std::uint32_t ticks);

}  // namespace kf
