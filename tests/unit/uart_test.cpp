// The console UART driver against the UART model: set-up, output formats and the line and block input
// routines with their echo, skipping, full-buffer, error and time-out cases.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bld/timer.h"
#include "bld/uart.h"
#include "bld/util.h"
#include "kf/outside.h"
#include "kf_test/soc_fixture.h"

namespace kf {
namespace {

using sim::Access;
using sim::Uart;

// Runs the console routines against a simulated serial port: a test queues input, calls a routine,
// then checks the return value, the buffer, the transcript and what is still queued. No real time
// passes. A status hook sees each look at the line status and can advance a tick counter, deliver
// text at a chosen tick or falsify a bit. An installed hook stays until it is replaced or cleared,
// and the transcript grows until it is cleared, so tests with several cases reset both between
// them.
constexpr std::uint32_t kUart = Uart::kBase;

class Console : public test::SocTest {
 protected:
  Console() {
    // These are globals that outlive a test, so each test starts from the built-in clock layer and
    // from counters at zero.
    g_haladdr = 0;
    timer1_count = 0;
    timer2_count = 0;
  }
  // Restored here as well because a test may select the outside table; the destructor runs even
  // when an assertion ends the test early.
  ~Console() override { g_haladdr = 0; }

  const std::string& out() const { return soc.uart.transcript(); }
  void type(const std::string& s) { soc.uart.queue_input(s); }

  // While the firmware waits and nothing is queued, every look at the line status is one tick of the
  // counter; at the listed ticks the next text arrives.
  void tick_while_waiting(volatile std::uint32_t& counter,
                          std::vector<std::pair<std::uint32_t, std::string>> arrivals = {}) {
    // The arrivals are captured by value because the hook outlives this call; the counter is
    // captured by reference and so must outlive the hook.
    soc.uart.set_status_hook([this, &counter, arrivals](std::uint32_t lsr) {
      // Looks that find data do not tick, so reading queued text costs no time.
      if (lsr & Uart::kLsrDataReady) return lsr;
      counter = counter + 1;
      for (const auto& [tick, text] : arrivals) {
        // An exact match is enough because the counter moves by one per look. If the routine
        // resets the counter at entry, the ticks count from that entry.
        if (tick == counter) soc.uart.queue_input(text);
      }
      // This is the status from before the text was queued, so the driver sees new text only on
      // its next look.
      return lsr;
    });
  }

  // While nothing is queued the data-ready bit shows on every other look, so a second look right after
  // seeing it set finds it clear.
  void flicker_data_ready() {
    soc.uart.set_status_hook([shown = false](std::uint32_t lsr) mutable {
      if (lsr & Uart::kLsrDataReady) return lsr;
      // The first idle look reports data and the second reports none. A routine that looks twice
      // therefore takes the first for a character and finds it gone.
      shown = !shown;
      return shown ? lsr | Uart::kLsrDataReady : lsr;
    });
  }
};

// 24,000,000 / (16 x 13) is 115,384.6, which the model reports as 115384.
TEST_F(Console, InitProgramsDivisor13For115200BaudAt24MegahertzWithByteAccesses) {
  soc.bus.record_accesses(true);
  uart_init();
  EXPECT_EQ(soc.uart.divisor(), 13u);
  EXPECT_EQ(soc.uart.line_control(), 0x03);
  EXPECT_EQ(soc.uart.baud(), 115384u);
  std::vector<Access> uart_writes;
  for (const Access& a : soc.bus.accesses()) {
    // The subtraction is unsigned, so an address below the UART wraps to a huge value and one
    // comparison checks both ends of the range.
    if (a.addr - kUart < Uart::kSize && a.write) uart_writes.push_back(a);
  }
  // The order matters: 0x80 in the line control opens the divisor latch, so the next two writes
  // set its low and high bytes instead of sending data or enabling interrupts. The final 0x03
  // closes the latch and selects 8 data bits, no parity and one stop bit.
  const std::vector<Access> want = {{kUart + Uart::kLcr, 1, true, 0x80}, {kUart + Uart::kData, 1, true, 13},
                                    {kUart + Uart::kIer, 1, true, 0}, {kUart + Uart::kLcr, 1, true, 0x03}};
  EXPECT_EQ(uart_writes, want);
  EXPECT_EQ(out(), "");
}

TEST_F(Console, InitRoundsTheDivisorToTheNearest) {
  struct Case {
    std::uint32_t hz, divisor;
  };
  // The divisor is the clock over 16 x 115200 = 1,843,200. 23,040,000 gives exactly 12.5 and
  // rounds up to 13; 22,855,680 gives 12.4 and rounds down to 12.
  const Case cases[] = {{24000000, 13}, {23040000, 13}, {22855680, 12}, {48000000, 26}, {1843200, 1}};
  g_haladdr = HAL_OUTSIDE_BASE;  // lets the test give the UART clock
  std::uint32_t uart_hz = 0;
  host::install_outside_table([&](std::uint32_t, std::uint32_t slot, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint32_t) { return slot == 0x3B0 ? uart_hz : 0; });
  for (const Case& c : cases) {
    uart_hz = c.hz;
    uart_init();
    EXPECT_EQ(soc.uart.divisor(), c.divisor) << c.hz;
  }
}

TEST_F(Console, OutputRoutinesWriteTheirExactFormats) {
  struct Case {
    void (*put)(std::uint32_t);
    std::uint32_t value;
    const char* text;
  };
  // Decimal output covers values up to 1,000,000,000 and prints a question mark above that. Hex
  // output is padded to eight lower-case digits, and the byte form keeps only the low eight bits,
  // so 0x1C7 prints as c7.
  const Case cases[] = {
      {uart_putdec, 0, "0"},
      {uart_putdec, 7, "7"},
      {uart_putdec, 4096, "4096"},
      {uart_putdec, 999999999, "999999999"},
      {uart_putdec, 1000000000, "1000000000"},
      {uart_putdec, 1000000001, "?"},
      {uart_putdec, 4294967295, "?"},
      {uart_puthex, 0, "00000000"},
      {uart_puthex, 0x12AB34CD, "12ab34cd"},
      {uart_puthex, 0xFFFFFFFF, "ffffffff"},
      {uart_putbyte, 0x1C7, "c7"},
      {uart_putbyte, 0x05, "05"},
  };
  for (const Case& c : cases) {
    soc.uart.clear_transcript();
    c.put(c.value);
    EXPECT_EQ(out(), c.text) << c.value;
  }
}

TEST_F(Console, PutstrWritesEveryCharacterUnchangedAndReturnsTheCount) {
  EXPECT_EQ(uart_putstr(nullptr), 0);
  EXPECT_EQ(uart_putstr(""), 0);
  EXPECT_EQ(out(), "");
  // A line feed gains no carriage return, so the count equals the length of the string.
  EXPECT_EQ(uart_putstr("ok\r\n"), 4);
  EXPECT_EQ(uart_putstr("\x1b[0m\n\r"), 6);
  EXPECT_EQ(out(), "ok\r\n\x1b[0m\n\r");
}

TEST_F(Console, EachCharacterWaitsForTheTransmitterToBeEmpty) {
  // The holding register is free but the shift register still busy for the first three looks.
  int looks = 0;
  // Looks one to three have the transmitter-empty bit removed and the fourth passes unchanged. A
  // driver that waited only for the holding register would write after the first look.
  soc.uart.set_status_hook([&](std::uint32_t lsr) { return ++looks <= 3 ? lsr & ~Uart::kLsrTemt : lsr; });
  soc.bus.record_accesses(true);
  uart_putchar('x');
  const std::vector<Access> want = {
      {kUart + Uart::kLsr, 1, false, Uart::kLsrThre}, {kUart + Uart::kLsr, 1, false, Uart::kLsrThre},
      {kUart + Uart::kLsr, 1, false, Uart::kLsrThre}, {kUart + Uart::kLsr, 1, false, Uart::kLsrThre | Uart::kLsrTemt},
      {kUart + Uart::kData, 1, true, 'x'}};
  EXPECT_EQ(soc.bus.accesses(), want);
}

TEST_F(Console, GetcmdEchoesAndHandlesBackspace) {
  char buf[16];
  // The backspace removes the b from the buffer and is echoed as backspace, space, backspace,
  // which wipes it from the screen.
  type("ab\bc\r");
  EXPECT_EQ(uart_getcmd(buf, sizeof buf, 0), 2);
  EXPECT_STREQ(buf, "ac");
  EXPECT_EQ(out(), "ab\b \bc\r\n");

  soc.uart.clear_transcript();
  type("\b\bx\n");  // backspace at the start of the line is ignored
  EXPECT_EQ(uart_getcmd(buf, sizeof buf, 0), 1);
  EXPECT_STREQ(buf, "x");
  EXPECT_EQ(out(), "x\r\n");

  soc.uart.clear_transcript();
  type("\r");
  EXPECT_EQ(uart_getcmd(buf, sizeof buf, 0), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(out(), "\r\n");
}

TEST_F(Console, GetstrSkipsLeadingLineEndsStoresBackspaceAndEchoesNothing) {
  char buf[16];
  type("\n\rx\n");
  EXPECT_EQ(uart_getstr(buf, sizeof buf, 0), 1);
  EXPECT_STREQ(buf, "x");
  // The carriage return ends the line. The line feed left behind is harmless to the next getstr
  // call, which skips leading line ends.
  type("a\b\r\n");
  EXPECT_EQ(uart_getstr(buf, sizeof buf, 0), 2);
  EXPECT_STREQ(buf, "a\b");
  EXPECT_EQ(soc.uart.input_waiting(), 1u) << "the line feed behind the carriage return stays queued";
  EXPECT_EQ(out(), "");
}

TEST_F(Console, LineRoutinesStopAtAFullBufferWithoutWaitingForTheLineEnd) {
  for (auto getline : {uart_getcmd, uart_getstr}) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    soc.uart.clear_transcript();
    type("abcd");
    EXPECT_EQ(getline(buf, 4, 0), 3);
    // Size 4 leaves room for three characters and the terminator; the mark after it shows that
    // nothing is written past the size. The explicit length keeps the zero byte in the expected
    // string.
    EXPECT_EQ(std::string(buf, 5), std::string("abc\0#", 5));
    EXPECT_EQ(soc.uart.input_waiting(), 1u);
    soc.uart.queue_input("\r");
    // Drops the unread d and the carriage return, which the next routine would otherwise read
    // first.
    uart_flush_input();
    EXPECT_EQ(soc.uart.input_waiting(), 0u);
  }
  EXPECT_EQ(out(), "") << "getstr echoes nothing";
}

TEST_F(Console, LineRoutinesWithSizeOneOrLessReturnAtOnce) {
  char buf[4] = {'#', '#', '#', '#'};
  type("a\r");
  for (int size : {1, 0, -5}) {
    EXPECT_EQ(uart_getcmd(buf, size, 1), 0);
    EXPECT_EQ(uart_getstr(buf, size, 1), 0);
    // A block needs no terminator, so its limit is one lower: 0, -1 and -6.
    EXPECT_EQ(uart_getblock(reinterpret_cast<std::uint8_t*>(buf), size - 1, 1), 0);
  }
  EXPECT_EQ(std::string(buf, 4), "####");
  EXPECT_EQ(soc.uart.input_waiting(), 2u);
}

TEST_F(Console, ErrorsStoreATerminatorAndReturnMinusOneOrTheNegativeRegisterValue) {
  struct Case {
    const char* name;
    int (*getline)(char*, int, int);
    bool negative_word;  // else the data-ready bit reads clear on the second look
    const char* written;
  };
  const Case cases[] = {
      {"getcmd, status", uart_getcmd, false, "ab\n"},
      {"getcmd, register", uart_getcmd, true, "ab\n"},
      {"getstr, status", uart_getstr, false, ""},
      {"getstr, register", uart_getstr, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    soc.uart.clear_transcript();
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    type("ab");
    if (c.negative_word) {
      // A received word with its top bit set is negative as an int, and the routine returns it
      // unchanged instead of storing it.
      soc.uart.queue_word(0x80000041);
    } else {
      flicker_data_ready();
    }
    EXPECT_EQ(c.getline(buf, sizeof buf, 0), c.negative_word ? static_cast<int>(0x80000041) : -1);
    // The characters received before the error are kept and terminated; the rest of the buffer is
    // untouched.
    EXPECT_EQ(std::string(buf, 4), std::string("ab\0#", 4));
    EXPECT_EQ(out(), c.written);
    // Without this the flickering bit would carry over into the next case.
    soc.uart.set_status_hook({});
  }
}

TEST_F(Console, GetblockStoresRawBytesAndPassesErrorsOn) {
  std::uint8_t buf[8] = {};
  // The length is given because the zero byte would otherwise end the string after two characters.
  type(std::string("\r\n\0\x08\xff", 5));
  EXPECT_EQ(uart_getblock(buf, 5, 0), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), std::string("\r\n\0\x08\xff", 5));
  EXPECT_EQ(out(), "");

  soc.uart.queue_word(0x80000000);
  EXPECT_EQ(uart_getblock(buf, 4, 0), static_cast<int>(0x80000000));
  flicker_data_ready();
  EXPECT_EQ(uart_getblock(buf, 4, 0), -1);
}

TEST_F(Console, TimeOutCoversTheWholeCallOnTimer1ResetAtEntry) {
  // Time-out 2 s: the routines give up once timer 1 has passed 20 ticks since their entry.
  std::uint8_t block[8] = {};
  // A leftover count above the limit of 20 shows the reset: without it the call would give up at
  // once.
  timer1_count = 500;
  // The a at tick 15 does not restart the time-out, so the call ends at tick 21, before the b is
  // due.
  tick_while_waiting(timer1_count, {{15, "a"}, {30, "b"}});
  EXPECT_EQ(uart_getblock(block, 4, 2), 1);
  EXPECT_EQ(block[0], 'a');
  EXPECT_EQ(timer1_count, 21u);

  char line[8];
  timer1_count = 0;
  // The y is taken at tick 20, its echo uses tick 21, and the next idle look makes 22 and ends the
  // call. The last text is queued on that same look, too late to be read.
  tick_while_waiting(timer1_count, {{3, "x"}, {20, "y"}, {22, "z\r"}});
  EXPECT_EQ(uart_getcmd(line, sizeof line, 2), 2);
  EXPECT_STREQ(line, "xy");
  EXPECT_EQ(out(), "xy");
  EXPECT_EQ(timer1_count, 22u) << "the echo's looks at the transmitter tick too";

  soc.uart.clear_transcript();
  // Removes the z and carriage return that arrived as the previous call gave up.
  uart_flush_input();
  tick_while_waiting(timer1_count);
  EXPECT_EQ(uart_getstr(line, sizeof line, 1), 0);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(timer1_count, 11u);
}

TEST_F(Console, TimeOutOfZeroOrLessWaitsWithoutLimit) {
  for (int timeout : {0, -1}) {
    char line[8];
    // Tick 5000 is far beyond any limit of a few seconds, and both passes reach it because the
    // call resets timer 1 at entry.
    tick_while_waiting(timer1_count, {{5000, "k\r"}});
    EXPECT_EQ(uart_getstr(line, sizeof line, timeout), 1);
    EXPECT_EQ(timer1_count, 5000u);
  }
}

TEST_F(Console, LargeTimeOutsDoNotOverflowTheTickLimit) {
  // 10 x 429496730 s does not fit 32 bits; the limit must not wrap to a few ticks.
  char line[8];
  // The product is 4,294,967,300, which would wrap to 4 in 32 bits, so text at tick 100 arrives
  // only if the limit did not wrap.
  tick_while_waiting(timer1_count, {{100, "q\n"}});
  EXPECT_EQ(uart_getstr(line, sizeof line, 429496730), 1);
  EXPECT_STREQ(line, "q");
}

TEST_F(Console, WaitEscapeRunsTimer2AndReturnsOnLineEndOrEscape) {
  for (const char* key : {"\n", "\r", "\x1b"}) {
    type(std::string("xy") + key + "z");
    EXPECT_EQ(uart_wait_escape(1000), 1) << int(key[0]);
    EXPECT_EQ(soc.uart.input_waiting(), 1u) << "other characters before it are discarded";
    uart_flush_input();
  }
  soc.bus.record_accesses(true);
  soc.timers.preset(sim::Timers::kControl, 0x205);
  tick_while_waiting(timer2_count);
  // A stale count shows that timer 2 is reset too. Here the argument is in ticks, and the wait
  // ends on reaching 5, not on passing it.
  timer2_count = 99;
  EXPECT_EQ(uart_wait_escape(5), 0);
  EXPECT_EQ(timer2_count, 5u);
  EXPECT_EQ(soc.timers.reg(sim::Timers::kControl), 0x205u) << "timer 2 started, then stopped";
  std::vector<std::uint32_t> ctrl_writes;
  for (const Access& a : soc.bus.accesses()) {
    if (a.write && a.addr == sim::Timers::kBase + sim::Timers::kControl) ctrl_writes.push_back(a.value);
  }
  // Starting adds 0x50 to the preset 0x205 and stopping removes it again, leaving the other
  // control bits as they were.
  EXPECT_EQ(ctrl_writes, (std::vector<std::uint32_t>{0x255, 0x205}));
  // Zero means no wait here, unlike the line routines, where it means no limit.
  EXPECT_EQ(uart_wait_escape(0), 0);
}

TEST_F(Console, PollReadAndGetcharSeeTheReceiveQueue) {
  EXPECT_EQ(uart_poll(), 0);
  EXPECT_EQ(uart_read(), -1);
  type("pq");
  // Polling does not consume anything: the p is still there for the read that follows.
  EXPECT_EQ(uart_poll(), 1);
  EXPECT_EQ(uart_read(), 'p');
  char c = 0;
  uart_getchar(&c);
  EXPECT_EQ(c, 'q');
  EXPECT_EQ(uart_poll(), 0);
}

}  // namespace
}  // namespace kf
