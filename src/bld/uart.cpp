// Console UART: 16550 registers with a 4-byte stride. Output and set-up use byte accesses; the input
// routines other than uart_getchar read the line status and receive registers as words.
#include "bld/uart.h"

#include "bld/timer.h"
#include "bld/util.h"
#include "kf/io.h"
#include "kf/soc.h"

namespace kf {

namespace {

constexpr std::uint32_t UART_DATA_REG = UART_BASE + 0x00;  // transmit / receive; divisor low under DLAB
constexpr std::uint32_t UART_DLH_REG = UART_BASE + 0x04;   // divisor high under DLAB
constexpr std::uint32_t UART_LCR_REG = UART_BASE + 0x0C;
constexpr std::uint32_t UART_LSR_REG = UART_BASE + 0x14;

constexpr std::uint8_t UART_LCR_DLAB = 0x80;
constexpr std::uint8_t UART_LCR_8N1 = 0x03;
constexpr std::uint32_t UART_LSR_DATA_READY = 0x01;
constexpr std::uint32_t UART_LSR_TX_EMPTY = 0x40;  // holding and shift register both empty

constexpr std::uint32_t UART_BAUD_X16 = 16 * 115200;
constexpr std::uint32_t TIMER1_TICKS_PER_S = 10;
constexpr std::uint32_t PUTDEC_LIMIT = 1000000000;

constexpr char LF = 10;
constexpr char CR = 13;
constexpr char BS = 8;
constexpr char ESC = 27;

constexpr char HEX_DIGITS[] = "0123456789abcdef";

bool rx_waiting() { return readl(UART_LSR_REG) & UART_LSR_DATA_READY; }

// Waits for a received character until the call's time-out has run out on timer 1 (reset at the
// routine's entry); false on time-out. The limit is formed in 64 bits so that no time-out overflows.
bool wait_rx(int timeout) {
  const std::uint64_t limit = std::uint64_t{TIMER1_TICKS_PER_S} * static_cast<std::uint32_t>(timeout);
  for (;;) {
    if (rx_waiting()) return true;
    if (timeout > 0 && timer_get_count(1) > limit) return false;
  }
}

// The second look after wait_rx: the character (0-255), -1 when the line status no longer shows one, or
// the receive register's value when it reads negative.
int take_rx() {
  if (!rx_waiting()) return -1;
  const auto v = static_cast<std::int32_t>(readl(UART_DATA_REG));
  return v < 0 ? v : v & 0xFF;
}

// The line routines: uart_getcmd (interactive: echo, backspace, "\r\n" at the end) and uart_getstr
// (silent, skips line ends before the first character, stores backspace like any other).
int get_line(char* buf, int size, int timeout, bool interactive) {
  timer_reset_count(1);
  if (size <= 1) return 0;
  const int max = size - 1;
  int count = 0;
  while (count < max) {
    if (!wait_rx(timeout)) {
      buf[count] = 0;
      return count;
    }
    const int c = take_rx();
    if (c < 0) {
      buf[count] = 0;
      if (interactive) uart_putchar(LF);
      return c;
    }
    if (c == CR || c == LF) {
      if (!interactive && count == 0) continue;
      buf[count] = 0;
      if (interactive) uart_putstr("\r\n");
      return count;
    }
    if (interactive && c == BS) {
      if (count > 0) {
        uart_putstr("\b \b");
        --count;
      }
      continue;
    }
    buf[count++] = static_cast<char>(c);
    if (interactive) uart_putchar(static_cast<char>(c));
  }
  buf[max] = 0;
  return max;
}

}  // namespace

void uart_init() {
  rct_set_uart_pll();
  const std::uint32_t f = get_uart_freq_hz();
  const std::uint32_t q = f * 10 / UART_BAUD_X16;
  const std::uint32_t divisor = q / 10 + (q % 10 > 4 ? 1 : 0);
  writeb(UART_LCR_REG, UART_LCR_DLAB);
  writeb(UART_DATA_REG, static_cast<std::uint8_t>(divisor));
  writeb(UART_DLH_REG, 0);
  writeb(UART_LCR_REG, UART_LCR_8N1);
}

void uart_putchar(char c) {
  while (!(readb(UART_LSR_REG) & UART_LSR_TX_EMPTY)) {
  }
  writeb(UART_DATA_REG, static_cast<std::uint8_t>(c));
}

int uart_putstr(const char* s) {
  if (!s) return 0;
  int n = 0;
  for (; s[n]; ++n) uart_putchar(s[n]);
  return n;
}

void uart_puthex(std::uint32_t v) {
  for (int shift = 28; shift >= 0; shift -= 4) uart_putchar(HEX_DIGITS[v >> shift & 0xF]);
}

void uart_putbyte(std::uint32_t v) {
  uart_putchar(HEX_DIGITS[v >> 4 & 0xF]);
  uart_putchar(HEX_DIGITS[v & 0xF]);
}

void uart_putdec(std::uint32_t v) {
  if (v > PUTDEC_LIMIT) {
    uart_putchar('?');
    return;
  }
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) uart_putchar(digits[--n]);
}

void uart_getchar(char* c) {
  while (!(readb(UART_LSR_REG) & UART_LSR_DATA_READY)) {
  }
  *c = static_cast<char>(readb(UART_DATA_REG));
}

int uart_poll() { return rx_waiting() ? 1 : 0; }

int uart_read() { return rx_waiting() ? static_cast<int>(readl(UART_DATA_REG)) : -1; }

void uart_flush_input() {
  while (rx_waiting()) readl(UART_DATA_REG);
}

int uart_getblock(std::uint8_t* buf, int len, int timeout) {
  timer_reset_count(1);
  if (len <= 0) return 0;
  for (int i = 0; i < len; ++i) {
    if (!wait_rx(timeout)) return i;
    const int c = take_rx();
    if (c < 0) return c;
    buf[i] = static_cast<std::uint8_t>(c);
  }
  return len;
}

int uart_getcmd(char* buf, int size, int timeout) { return get_line(buf, size, timeout, true); }

int uart_getstr(char* buf, int size, int timeout) { return get_line(buf, size, timeout, false); }

int uart_wait_escape(std::uint32_t ticks) {
  timer_reset_count(2);
  timer_enable(2);
  for (;;) {
    if (timer_get_count(2) >= ticks) {
      timer_disable(2);
      return 0;
    }
    if (rx_waiting()) {
      const std::uint32_t c = readl(UART_DATA_REG) & 0xFF;
      if (c == LF || c == CR || c == ESC) {
        timer_disable(2);
        return 1;
      }
    }
  }
}

}  // namespace kf
