// Console texts of the programming core that both the host tests and the tests on the emulated core
// expect, written out as the user sees them.
#pragma once
#include <string>
#include <vector>

namespace kf::test {

struct FailureLine {
  int code;
  std::string text;
};

// output_failure of every result code from 0 to -26: the nine codes with a text in the table, and the
// codes without one, which are named by number.
inline std::vector<FailureLine> failure_lines() {
  std::vector<FailureLine> lines = {
      {0, "\r\nprogram ok\r\n"},
      {-1, "\r\nfailed: (wrong magic number)!\r\n"},
      {-2, "\r\nfailed: (invalid length)!\r\n"},
      {-3, "\r\nfailed: (invalid CRC32 code)!\r\n"},
      {-4, "\r\nfailed: (invalid version number)!\r\n"},
      {-5, "\r\nfailed: (invalid version date)!\r\n"},
      {-6, "\r\nfailed: (program image failed)!\r\n"},
      {-7, "\r\nfailed: (get ptb failed)!\r\n"},
      {-8, "\r\nfailed: (set ptb failed)!\r\n"},
  };
  for (int code = -9; code >= -26; --code) {
    lines.push_back({code, "\r\nfailed: (error " + std::to_string(code) + ")!\r\n"});
  }
  return lines;
}

// The header dump of this build's boot strap image, apart from its CRC-32 (payload data).
inline std::string boot_strap_header_dump(const std::string& crc_hex) {
  return "\tcrc32:\t\t0x" + crc_hex + "\r\n" +
         "\tver_num:\t1.3\r\n"
         "\tver_date:\t2017/1/11\r\n"
         "\timg_len:\t2048\r\n"
         "\tmem_addr:\t0x00000000\r\n"
         "\tflag:\t\t0x00000001\r\n"
         "\tmagic:\t\t0xa324eb90\r\n";
}

}  // namespace kf::test
