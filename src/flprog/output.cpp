// Console output of the programming core. Every number goes out through the console's decimal and
// hexadecimal routines; a hexadecimal value's "0x" is part of the text before it.
#include "flprog/output.h"

#include "bld/uart.h"
#include "flprog/result.h"

namespace kf {

namespace {

// Prints the outcome of an image, the final report, skipped bad blocks, write progress and a
// header dump to the console. Nothing is stored between calls. Outcome and report decode the same
// result differently: the outcome takes the signed code, while the report takes the packed word
// built from it and tells only success from failure.
constexpr std::uint32_t VER_MAJOR_SHIFT = 16;
constexpr std::uint32_t VER_MINOR_MASK = 0xFFFF;
constexpr std::uint32_t DATE_YEAR_SHIFT = 16;
constexpr std::uint32_t DATE_MONTH_SHIFT = 8;
constexpr std::uint32_t DATE_FIELD_MASK = 0xFF;

void put_hex_line(const char* label, const le32& field) {
  uart_putstr(label);
  uart_puthex(le32_get(field));
  uart_putstr("\r\n");
}

}  // namespace

// Indexed by the magnitude of a code, so the order must follow the codes in result.h: entry 6
// belongs to -6.
const char* const FLPROG_ERR_STR[FLPROG_ERR_STR_COUNT] = {
    "program ok",         "wrong magic number",     "invalid length",
    "invalid CRC32 code", "invalid version number", "invalid version date",
    "program image failed", "get ptb failed",       "set ptb failed",
};

void output_failure(int code) {
  if (code == FLPROG_OK) {
    uart_putstr("\r\n");
    uart_putstr(FLPROG_ERR_STR[0]);
    uart_putstr("\r\n");
    return;
  }
  uart_putstr("\r\nfailed: (");
  const std::uint32_t magnitude = flprog_code_magnitude(code);
  // The magnitude is unsigned, so this one test bounds the index for either sign: -3 gives the CRC
  // text, -19 prints "error -19".
  if (magnitude < FLPROG_ERR_STR_COUNT) {
    uart_putstr(FLPROG_ERR_STR[magnitude]);
  } else {
    // Codes without a text (the meta record, the log, the media partitions) are named by number.
    uart_putstr(code < 0 ? "error -" : "error ");
    uart_putdec(magnitude);
  }
  uart_putstr(")!\r\n");
}

void output_report(const char* name, std::uint32_t word) {
  // A zero length means no image was handled, so the partition gets no line. With 0x06001000 the
  // length is 0x1000 and the code 6, which prints as failed.
  if ((word & FLPROG_RESULT_LEN_MASK) == 0) return;
  uart_putstr(name);
  uart_putstr(":\t");
  uart_putstr(word >> FLPROG_RESULT_CODE_SHIFT ? "*** FAILED! ***\r\n" : "success\r\n");
}

void output_bad_block(std::uint32_t block, std::uint32_t kind) {
  // The initial bit is tested first and wins when both are set.
  if (kind & BAD_BLOCK_INITIAL) {
    uart_putstr("initial bad block. <block ");
  } else if (kind & BAD_BLOCK_LATE) {
    uart_putstr("late developed bad block. <block ");
  } else {
    uart_putstr("other bad block. <block ");
  }
  uart_putdec(block);
  uart_putstr(">\r\n");
  uart_putstr("Try next block...\r\n");
}

int output_progress(int percent, int /*unused*/) {
  uart_putstr("progress: ");
  uart_putdec(static_cast<std::uint32_t>(percent));
  // A lone carriage return lets the next progress line overwrite this one.
  uart_putstr("%\r");
  return 0;
}

void output_header(const image_header* header) {
  put_hex_line("\tcrc32:\t\t0x", header->crc32);

  const std::uint32_t ver = le32_get(header->ver_num);
  uart_putstr("\tver_num:\t");
  uart_putdec(ver >> VER_MAJOR_SHIFT);
  uart_putstr(".");
  uart_putdec(ver & VER_MINOR_MASK);
  uart_putstr("\r\n");

  const std::uint32_t date = le32_get(header->ver_date);
  uart_putstr("\tver_date:\t");
  uart_putdec(date >> DATE_YEAR_SHIFT);
  uart_putstr("/");
  // The shift binds tighter than the mask, so the field is moved down before it is cut to 8 bits.
  uart_putdec(date >> DATE_MONTH_SHIFT & DATE_FIELD_MASK);
  uart_putstr("/");
  uart_putdec(date & DATE_FIELD_MASK);
  uart_putstr("\r\n");

  uart_putstr("\timg_len:\t");
  uart_putdec(le32_get(header->img_len));
  uart_putstr("\r\n");

  put_hex_line("\tmem_addr:\t0x", header->mem_addr);
  put_hex_line("\tflag:\t\t0x", header->flag);
  put_hex_line("\tmagic:\t\t0x", header->magic);
}

}  // namespace kf
