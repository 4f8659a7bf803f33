// SD/MMC host driver: which host and flash-I/O setting belong to a device type, the register map of the
// two SD host controllers (SD Host Controller standard layout, SDMA only), the millisecond stopwatch on
// timer 3 that times every wait of the driver, sdmmc_command, which sends one command without a data
// phase and polls for its end, card identification (sdmmc_init), and SDMA sector reads, writes and the
// erase on the identified card.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kf {

// Device types: the argument of sdmmc_init, card.type and the sector-medium device type.
inline constexpr std::uint32_t SDMMC_TYPE_HOST0 = 3;
inline constexpr std::uint32_t SDMMC_TYPE_HOST1 = 4;
inline constexpr std::uint32_t SDMMC_TYPE_HOST0_FIO = 11;  // host 0 with bit 0 of flash I/O control set

struct sdmmc_type_entry {
  std::uint32_t type;
  std::uint32_t base;    // host register base
  std::uint32_t fio_sd;  // 1: bit 0 of flash I/O control set, 0: cleared
};
inline constexpr std::size_t SDMMC_NUM_TYPES = 3;
extern const sdmmc_type_entry sdmmc_types[SDMMC_NUM_TYPES];

// The entry of a device type; nullptr for any other type.
const sdmmc_type_entry* sdmmc_type_of(std::uint32_t type);

// The flash-I/O select step before each transfer request: bit 0 of flash I/O control as the type says
// (unchanged for a type without an entry), then bits 29..28 of flash I/O DMA control set.
void sdmmc_fio_select(std::uint32_t type);

// Host choice: sd_base := the type's host, the SD clock at the identification rate of 400 kHz, and the
// flash-I/O select step. 0, or -1 for a type without an entry (nothing is changed then).
int sdmmc_select_host(std::uint32_t type);
inline constexpr std::uint32_t SDMMC_IDENT_SD_HZ = 400000;

// Host set-up on sd_base: reset of the whole host, bus power, data time-out, the identification clock
// (base clock / 256), and the status and signal enables. 0, or -1 when the reset or the internal clock
// does not settle within SDMMC_HOST_WAIT_MS.
int sdmmc_host_setup();

// Register offsets from sd_base; the comments give the access width in bits.
inline constexpr std::uint32_t SD_SDMA_ADDRESS = 0x00;       // 32
inline constexpr std::uint32_t SD_BLOCK_SIZE = 0x04;         // 16
inline constexpr std::uint32_t SD_BLOCK_COUNT = 0x06;        // 16
inline constexpr std::uint32_t SD_ARGUMENT = 0x08;           // 32
inline constexpr std::uint32_t SD_TRANSFER_MODE = 0x0C;      // 16
inline constexpr std::uint32_t SD_COMMAND = 0x0E;            // 16: writing it starts the command
inline constexpr std::uint32_t SD_RESPONSE0 = 0x10;          // 32 each: Response 0 to 3 at 0x10 + 4k
inline constexpr std::uint32_t SD_PRESENT_STATE = 0x24;      // 32
inline constexpr std::uint32_t SD_HOST_CONTROL = 0x28;       // 8
inline constexpr std::uint32_t SD_POWER_CONTROL = 0x29;      // 8
inline constexpr std::uint32_t SD_CLOCK_CONTROL = 0x2C;      // 16
inline constexpr std::uint32_t SD_TIMEOUT_CONTROL = 0x2E;    // 8
inline constexpr std::uint32_t SD_SOFTWARE_RESET = 0x2F;     // 8
inline constexpr std::uint32_t SD_NORMAL_STATUS = 0x30;      // 16, write one to clear
inline constexpr std::uint32_t SD_ERROR_STATUS = 0x32;       // 16, write one to clear
inline constexpr std::uint32_t SD_NORMAL_STATUS_EN = 0x34;   // 16
inline constexpr std::uint32_t SD_ERROR_STATUS_EN = 0x36;    // 16
inline constexpr std::uint32_t SD_NORMAL_SIGNAL_EN = 0x38;   // 16
inline constexpr std::uint32_t SD_ERROR_SIGNAL_EN = 0x3A;    // 16

inline constexpr std::uint16_t SD_BLOCK_SIZE_512 = 0x7200;  // 512-byte blocks, SDMA buffer boundary 512 KB

inline constexpr std::uint16_t SD_TM_DMA = 1u << 0;
inline constexpr std::uint16_t SD_TM_BLOCK_COUNT = 1u << 1;
inline constexpr std::uint16_t SD_TM_AUTO_CMD12 = 1u << 2;
inline constexpr std::uint16_t SD_TM_READ = 1u << 4;
inline constexpr std::uint16_t SD_TM_MULTI = 1u << 5;

inline constexpr std::uint32_t SD_PS_CMD_INHIBIT = 1u << 0;
inline constexpr std::uint32_t SD_PS_DAT_INHIBIT = 1u << 1;

inline constexpr std::uint8_t SD_HOST_BUS_1BIT = 0;
inline constexpr std::uint8_t SD_HOST_BUS_4BIT = 2;
inline constexpr std::uint8_t SD_HOST_BUS_8BIT = 8;  // this SoC's place for the 8-bit bus
inline constexpr std::uint8_t SD_POWER_ON_3V3 = 9;
inline constexpr std::uint8_t SD_TIMEOUT_VALUE = 0x0E;

inline constexpr std::uint16_t SD_CLOCK_IDENT = 0x8005;  // frequency select 0x80, SD and internal clock on
inline constexpr std::uint16_t SD_CLOCK_DATA = 0x0005;   // the base clock undivided, SD and internal clock on
inline constexpr std::uint16_t SD_CLOCK_ENABLES = 0x0005;
inline constexpr std::uint16_t SD_CLOCK_STABLE = 1u << 1;

inline constexpr std::uint8_t SD_RESET_ALL = 1u << 0;
inline constexpr std::uint8_t SD_RESET_CMD = 1u << 1;
inline constexpr std::uint8_t SD_RESET_DAT = 1u << 2;

inline constexpr std::uint16_t SD_NIS_CMD_COMPLETE = 1u << 0;
inline constexpr std::uint16_t SD_NIS_XFER_COMPLETE = 1u << 1;
inline constexpr std::uint16_t SD_NIS_DMA = 1u << 3;
inline constexpr std::uint16_t SD_NIS_ERROR = 1u << 15;
inline constexpr std::uint16_t SD_NORMAL_ENABLES = 0x01CF;
inline constexpr std::uint16_t SD_ERROR_ENABLES = 0x01FF;

// Command words (Command register): index in bits 13..8, data present bit 5, index check bit 4, CRC
// check bit 3, response type in bits 1..0 (0 none, 1 136 bits, 2 48 bits, 3 48 bits with busy).
inline constexpr std::uint16_t SDMMC_CMD_GO_IDLE_STATE = 0x0000;       // CMD0
inline constexpr std::uint16_t SDMMC_CMD_SEND_IF_COND = 0x081A;        // CMD8, SD
inline constexpr std::uint16_t SDMMC_CMD_APP_CMD = 0x371A;             // CMD55
inline constexpr std::uint16_t SDMMC_ACMD_SD_SEND_OP_COND = 0x2902;    // ACMD41
inline constexpr std::uint16_t SDMMC_CMD_SEND_OP_COND = 0x0102;        // CMD1, MMC
inline constexpr std::uint16_t SDMMC_CMD_ALL_SEND_CID = 0x0209;        // CMD2
inline constexpr std::uint16_t SDMMC_CMD_RELATIVE_ADDR = 0x031A;       // CMD3
inline constexpr std::uint16_t SDMMC_CMD_SEND_CSD = 0x0909;            // CMD9
inline constexpr std::uint16_t SDMMC_CMD_SEND_STATUS = 0x0D1A;         // CMD13
inline constexpr std::uint16_t SDMMC_CMD_SELECT_CARD = 0x071B;         // CMD7
inline constexpr std::uint16_t SDMMC_ACMD_SET_CLR_CARD_DETECT = 0x2A1B;  // ACMD42
inline constexpr std::uint16_t SDMMC_ACMD_SET_BUS_WIDTH = 0x061A;      // ACMD6
inline constexpr std::uint16_t SDMMC_CMD_SWITCH = 0x061B;              // CMD6, MMC
inline constexpr std::uint16_t SDMMC_CMD_SET_BLOCKLEN = 0x101A;        // CMD16
inline constexpr std::uint16_t SDMMC_CMD_SEND_EXT_CSD = 0x083A;        // CMD8, MMC, one data block
inline constexpr std::uint16_t SDMMC_CMD_READ_SINGLE_BLOCK = 0x113A;   // CMD17
inline constexpr std::uint16_t SDMMC_CMD_READ_MULTIPLE_BLOCK = 0x123A;  // CMD18
inline constexpr std::uint16_t SDMMC_CMD_WRITE_BLOCK = 0x183A;         // CMD24
inline constexpr std::uint16_t SDMMC_CMD_WRITE_MULTIPLE_BLOCK = 0x193A;  // CMD25
inline constexpr std::uint16_t SDMMC_CMD_ERASE_WR_BLK_START = 0x201A;  // CMD32, SD
inline constexpr std::uint16_t SDMMC_CMD_ERASE_WR_BLK_END = 0x211A;    // CMD33, SD
inline constexpr std::uint16_t SDMMC_CMD_ERASE_GROUP_START = 0x231A;   // CMD35, MMC
inline constexpr std::uint16_t SDMMC_CMD_ERASE_GROUP_END = 0x241A;     // CMD36, MMC
inline constexpr std::uint16_t SDMMC_CMD_ERASE = 0x261B;               // CMD38

// Fixed arguments.
inline constexpr std::uint32_t SDMMC_ARG_IF_COND = 0x000001AA;       // CMD8: 2.7-3.6 V, check pattern 0xAA
inline constexpr std::uint32_t SDMMC_ARG_MMC_OCR = 0x40FF0000;       // CMD1: sector mode, 2.7-3.6 V
inline constexpr std::uint32_t SDMMC_ARG_SD_BUS_4BIT = 2;            // ACMD6
inline constexpr std::uint32_t SDMMC_ARG_HS_TIMING = 0x03B90101;     // CMD6: EXT_CSD byte 185 := 1
inline constexpr std::uint32_t SDMMC_ARG_BUS_WIDTH_8 = 0x03B70200;   // CMD6: EXT_CSD byte 183 := 2
inline constexpr std::uint32_t SDMMC_ARG_BUS_WIDTH_4 = 0x03B70100;   // CMD6: EXT_CSD byte 183 := 1
inline constexpr std::uint32_t SDMMC_ARG_BLOCKLEN = 512;             // CMD16

// Limits in milliseconds.
inline constexpr std::uint32_t SDMMC_LIMIT_MS = 1000;           // most commands
inline constexpr std::uint32_t SDMMC_LIMIT_SLOW_MS = 12288;     // CMD0 and CMD1 of MMC, ACMD42, ACMD6, HS_TIMING
inline constexpr std::uint32_t SDMMC_LIMIT_BUS_WIDTH_MS = 20480;  // the MMC bus-width switch
inline constexpr std::uint32_t SDMMC_LIMIT_ERASE_MS = 5000;     // the erase commands
inline constexpr std::uint32_t SDMMC_DATA_LIMIT_MS = 4999;      // a data phase
// The waits on the host itself (the inhibit bits of Present State, a software reset, the internal
// clock): the host clears them within a command's or a busy period's time, and the longest the driver
// allows the card for anything (20480 ms for the MMC bus-width switch, 5000 ms for an erase) is well
// inside this bound. Only a host that has stopped reaches it.
inline constexpr std::uint32_t SDMMC_HOST_WAIT_MS = 30000;

// Millisecond stopwatch on timer 3, which counts down at the APB clock and belongs to this driver.
// A timed wait starts with sdmmc_stopwatch_restart, which restarts timer 3 from all ones. A measure
// inside a running one (the pauses of a read within its data limit) starts with sdmmc_stopwatch_begin,
// which leaves timer 3 running, so that the outer measure goes on; a restart while a measure runs spoils
// it, so nothing inside a measure may restart timer 3 (sdmmc_wait_present_clear does). Each
// sdmmc_stopwatch_ms reads the counter and the APB clock anew and returns the whole milliseconds since
// the start, the cycles counted divided by APB Hz / 1000 (below 1 kHz: cycles x 1000 / APB Hz). It
// counts across wraps of the 32-bit counter as long as it is read at least once per wrap (20 s at
// 210 MHz), which a poll loop always is.
struct sdmmc_stopwatch {
  std::uint32_t last;   // timer 3's count at the last reading
  std::uint64_t ticks;  // APB cycles from the start to the last reading
};
void sdmmc_stopwatch_restart(sdmmc_stopwatch* sw);
void sdmmc_stopwatch_begin(sdmmc_stopwatch* sw);
std::uint32_t sdmmc_stopwatch_ms(sdmmc_stopwatch* sw);

// Restarts the stopwatch and waits until Present State has none of bits set; false when
// SDMMC_HOST_WAIT_MS pass first.
bool sdmmc_wait_present_clear(std::uint32_t bits);

// Reads each status register and writes its value back.
void sdmmc_ack_status();

// Sends command word cmd (low 16 bits) with argument arg on sd_base and waits for its end, at most
// limit_ms milliseconds: 0 done (the response in the Response registers), -1 time-out, -2 error status
// (the CMD line reset). Prints each failure.
int sdmmc_command(std::uint32_t cmd, std::uint32_t arg, std::uint32_t limit_ms);

// Bits start .. start + len - 1 of the 128-bit image in card.resp, right-aligned; start 0 to 127, len 1
// to 32. Bits above 127 read as 0.
std::uint32_t sdmmc_resp_bits(std::uint32_t start, std::uint32_t len);

// The card's size in 512-byte sectors (low 32 bits of card.capacity / 512).
std::uint32_t sdmmc_get_total_sectors();

// The card in use.
struct sdmmc_card_info {
  std::uint32_t hcs;            // 1: HCS (bit 30) in the ACMD41 argument
  std::uint32_t rca;            // relative card address; 0 until CMD3
  std::uint32_t ocr;            // operating-conditions word of ACMD41
  std::uint32_t high_capacity;  // 1: the SD card reported CCS
  std::uint32_t resp[4];        // 128-bit image of the last long response, most significant word first
  std::uint64_t capacity;       // bytes
  std::uint32_t clock_hz;       // SD clock for data transfer
  std::uint8_t attempts;        // failed identification attempts so far
  std::uint8_t is_mmc;          // 1: handled as an MMC card
  std::uint32_t type;           // the device type given to sdmmc_init
  std::uint8_t spec_vers;       // CSD bits 125..122
  std::uint8_t read_bl_len;     // CSD bits 83..80
  std::uint32_t c_size;         // C_SIZE from the CSD
  std::uint8_t c_size_mult;     // CSD bits 49..47
  alignas(32) std::uint8_t ext_csd[512];  // EXT_CSD of an MMC card, read by DMA
};

// Register base of the host in use; every register access of the driver goes through it.
extern std::uint32_t sd_base;
// Aligned so that ext_csd lies inside one 512 KB DMA window.
extern sdmmc_card_info card;
// 1: the card takes block numbers as data addresses, 0: byte addresses.
extern std::uint32_t sector_mode;
// The relative card address handed to the next MMC card.
extern std::uint32_t G_bld_mmc_rca;

// --- Card identification ---

// Modes of sdmmc_init: what it presets before it asks the card (any value above 4 is auto).
inline constexpr std::uint32_t SDMMC_MODE_AUTO = 0;        // CMD8 probe, then SD or MMC by the answers
inline constexpr std::uint32_t SDMMC_MODE_SD_BYTE = 1;     // straight into the SD ready loop, HCS 0
inline constexpr std::uint32_t SDMMC_MODE_SD_SECTOR = 2;   // HCS 1 and block addresses, then as auto
inline constexpr std::uint32_t SDMMC_MODE_MMC_BYTE = 3;    // straight to the MMC path
inline constexpr std::uint32_t SDMMC_MODE_MMC_SECTOR = 4;  // the MMC path with block addresses

// Brings the card of device type `type` (3, 4 or 11) from power-up to data transfer: host set-up,
// SD or MMC identification, addressing mode and capacity, bus width, data clock, block length and a
// read test of sectors 0 and 0-1, in up to four attempts. 0 when the card is usable; -1 for any other
// type (nothing printed, no host touched); else the negative result of the last attempt's failing step,
// after "sdmmc init fail\r\n".
int sdmmc_init(std::uint32_t type, std::uint32_t mode);

inline constexpr unsigned SDMMC_INIT_ATTEMPTS = 4;
inline constexpr std::uint32_t SDMMC_OCR_START = 0x00FF0000;  // card.ocr at the start of an attempt
inline constexpr std::uint32_t SDMMC_OCR_READY = 1u << 31;    // power-up done
inline constexpr std::uint32_t SDMMC_OCR_CCS = 1u << 30;      // SD: high capacity; MMC: sector access
inline constexpr unsigned SDMMC_OCR_HCS_SHIFT = 30;           // HCS in the ACMD41 argument
inline constexpr unsigned SDMMC_SD_READY_PASSES = 3000;       // CMD55 + ACMD41 pairs until power-up done
inline constexpr unsigned SDMMC_MMC_READY_PASSES = 1000;      // CMD1 until power-up done
inline constexpr std::uint32_t SDMMC_R1_STATE_SHIFT = 9;      // CURRENT_STATE, bits 12..9 of R1
inline constexpr std::uint32_t SDMMC_R1_STATE_MASK = 0xF;
inline constexpr std::uint32_t SDMMC_STATE_PRG = 7;           // programming
inline constexpr std::uint32_t SDMMC_SD_DATA_HZ = 24000000;   // first data clock of an SD card
inline constexpr std::uint32_t SDMMC_MMC_DATA_HZ = 48000000;  // first data clock of an MMC card
inline constexpr std::uint32_t SDMMC_CLOCK_STEP_HZ = 2000000;  // lower after each failed read test
inline constexpr std::uint32_t SDMMC_HS_MIN_HZ = 24000000;    // HS_TIMING from this data clock up
inline constexpr std::uint8_t SDMMC_SPEC_VERS_EXT_CSD = 4;    // MMC version with EXT_CSD, HS and width
inline constexpr std::uint32_t SDMMC_EXT_SEC_COUNT = 212;     // EXT_CSD bytes 212..215, little-endian
inline constexpr std::uint64_t SDMMC_CSD2_UNIT = 524288;      // C_SIZE unit of a version 2.0 CSD

// CSD fields, as sdmmc_resp_bits(start, len) takes them.
inline constexpr std::uint32_t CSD_SPEC_VERS = 122, CSD_SPEC_VERS_LEN = 4;
inline constexpr std::uint32_t CSD_READ_BL_LEN = 80, CSD_READ_BL_LEN_LEN = 4;
inline constexpr std::uint32_t CSD2_C_SIZE = 48, CSD2_C_SIZE_LEN = 22;
inline constexpr std::uint32_t CSD1_C_SIZE = 62, CSD1_C_SIZE_LEN = 12;
inline constexpr std::uint32_t CSD1_C_SIZE_MULT = 47, CSD1_C_SIZE_MULT_LEN = 3;

// 1 once sdmmc_init has identified a card on sd_base; 0 from the start of every sdmmc_init that takes a
// host. Transfers through a host that is not ready fail at once without touching it.
extern std::uint32_t sdmmc_ready;

// --- Sector transfers and erase ---

inline constexpr std::uint32_t SDMMC_SECTOR_BYTES = 512;
inline constexpr std::uint32_t SDMMC_CHUNK_SECTORS = 1024;  // the most one transfer moves
// A DMA window: an aligned 512 KB range, the SDMA buffer boundary that Block Size sets; two addresses
// share one when their bits 31..19 agree.
inline constexpr unsigned SDMMC_WINDOW_SHIFT = 19;
inline constexpr std::uint32_t SDMMC_WINDOW_BYTES = 1u << SDMMC_WINDOW_SHIFT;
inline constexpr std::uint32_t SDMMC_READ_PAUSE_MS = 2;     // between two status polls of a read

// Bounce buffer for a sector that straddles a window, and the target of the identification read test;
// 1024-aligned so that one or two sectors in it never straddle.
inline constexpr std::uint32_t SAFE_BUF_BYTES = 1024;
extern std::uint8_t safe_buf[SAFE_BUF_BYTES];

// Read or write `count` sectors from `sector` on, buf anywhere in cached DRAM: 0, or -1 when a transfer
// fails (each failure printed) or the host is not ready. A count of 0 or below moves nothing.
int sdmmc_read_sector(std::uint32_t sector, int count, std::uint8_t* buf);
int sdmmc_write_sector(std::uint32_t sector, int count, const std::uint8_t* buf);
// One chunk of 0 to 1024 sectors cut into runs inside one DMA window each; a sector that straddles a
// window goes alone through safe_buf.
int sdmmc_read_sector_DMA(std::uint32_t sector, std::uint32_t count, std::uint8_t* buf);
int sdmmc_write_sector_DMA(std::uint32_t sector, std::uint32_t count, const std::uint8_t* buf);
// One transfer of 1 to 1024 sectors whose buffer lies inside one DMA window (-1 and a warning when not).
int _sdmmc_read_sector_DMA(std::uint32_t sector, std::uint32_t count, std::uint8_t* buf);
int _sdmmc_write_sector_DMA(std::uint32_t sector, std::uint32_t count, const std::uint8_t* buf);

// Erases the `count` sectors from `start` on: 0; -1 for a count of 0 or a range beyond the card (with
// "sdmmc_erase_sector() wrong argument"), or when the card's busy ends in an error; else the negative
// result of the first failing command.
int sdmmc_erase_sector(std::uint32_t start, std::uint32_t count);
int __sdmmc_erase_sector(std::uint32_t start, std::uint32_t count);

}  // namespace kf
