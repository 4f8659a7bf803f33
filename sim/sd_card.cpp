// SD and MMC card model: registers, state machine, sparse storage, image files and card-side faults.
#include "kf/sim/sd_card.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "kf/sim/files.h"

namespace kf::sim {

namespace {

constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
constexpr std::uint64_t kSector = SdCard::kSectorBytes;
constexpr std::uint32_t kSdMaxHz = 25000000;       // default speed
constexpr std::uint32_t kMmcMaxHz = 52000000;
constexpr std::uint32_t kMmcLegacyMaxHz = 26000000;  // an MMC 4.x card before HS_TIMING 1
constexpr std::uint32_t kSdxcMaxCSize = 0x3FFEFF;
constexpr std::uint64_t kCsdV2Unit = 512 * kKiB;

struct KindInfo {
  SdKind kind;
  const char* name;
  unsigned lines;            // data lines the card has
  std::uint32_t max_hz;
  std::uint64_t default_sectors;
};

// info() uses the enum value as the index into this table, so the rows must stay in the order of
// SdKind. The zeros of the "none" row are never used to build a card, because the constructor
// skips build_registers() for it. The SDHC size of 15160 units of 512 KiB is 15523840 sectors.
constexpr KindInfo kKinds[] = {
    {SdKind::none, "none", 0, 0, 0},
    {SdKind::sd1, "sd1", 4, kSdMaxHz, 128 * kMiB / kSector},
    {SdKind::sdsc, "sdsc", 4, kSdMaxHz, kGiB / kSector},
    {SdKind::sdhc, "sdhc", 4, kSdMaxHz, (15159 + 1) * kCsdV2Unit / kSector},
    {SdKind::sdxc, "sdxc", 4, kSdMaxHz, 64 * kGiB / kSector},
    {SdKind::mmc, "mmc", 1, kMmcMaxHz, 128 * kMiB / kSector},
    {SdKind::emmc, "emmc", 8, kMmcMaxHz, 4 * kGiB / kSector},
};

const KindInfo& info(SdKind k) { return kKinds[static_cast<std::size_t>(k)]; }

bool csd_v2(SdKind k) { return k == SdKind::sdhc || k == SdKind::sdxc; }

// Bits start .. start + len - 1 of a 128-bit register.
void put(SdRegister& r, unsigned start, unsigned len, std::uint64_t value) {
  // Going bit by bit lets a field cross a word boundary: 22 bits from bit 48 fill the top half of
  // word 1 and six bits of word 2. Zero bits are cleared as well, so a later put() fully replaces
  // an earlier one; bits of the value above len are dropped.
  for (unsigned i = 0; i < len; ++i) {
    const unsigned b = start + i;
    const std::uint32_t m = 1u << (b % 32);
    if (value >> i & 1) {
      r[b / 32] |= m;
    } else {
      r[b / 32] &= ~m;
    }
  }
}

std::uint64_t get(const SdRegister& r, unsigned start, unsigned len) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < len; ++i) v |= std::uint64_t{r[(start + i) / 32] >> ((start + i) % 32) & 1} << i;
  return v;
}

// CRC7 (x^7 + x^3 + 1) of bits 127..8, most significant first, into bits 7..1; bit 0 is the end bit.
void seal(SdRegister& r) {
  // Run this after the last put() on the register, since a field changed later would leave a stale
  // CRC. The mask 0x7F drops the x^7 term, and 0x09 applies the x^3 + 1 that remains of the
  // polynomial.
  unsigned crc = 0;
  for (int b = 127; b >= 8; --b) {
    const unsigned in = static_cast<unsigned>(get(r, static_cast<unsigned>(b), 1));
    const unsigned top = crc >> 6 & 1;
    crc = crc << 1 & 0x7F;
    if (in ^ top) crc ^= 0x09;
  }
  put(r, 1, 7, crc);
  put(r, 0, 1, 1);
}

// The first character goes into the highest byte, and start is the lowest bit of the last one:
// five characters at 64 put text[0] at bits 96 to 103. The text must hold at least that many
// characters, as no terminator is looked for.
void put_text(SdRegister& r, unsigned start, const char* text, unsigned chars) {
  for (unsigned i = 0; i < chars; ++i) put(r, start + 8 * (chars - 1 - i), 8, static_cast<unsigned char>(text[i]));
}

// C_SIZE, C_SIZE_MULT and READ_BL_LEN of a version 1 CSD for exactly `bytes`, at the smallest block
// length and then the smallest multiplier that keep C_SIZE within its 12 bits.
struct CsdV1Size {
  std::uint32_t c_size, c_size_mult, read_bl_len;
};
// 128 MiB is 262144 blocks of 512 bytes; the first multiplier that fits is 4, with units of 64
// blocks, so C_SIZE is 4095. 2 GiB fits only from block length 10 on, with multiplier 7. A size
// such as 1536 bytes divides into no unit and gives nullopt.
std::optional<CsdV1Size> csd_v1_size(std::uint64_t bytes, unsigned max_bl_len) {
  for (unsigned bl = 9; bl <= max_bl_len; ++bl) {
    if (bytes % (std::uint64_t{1} << bl) != 0) continue;
    const std::uint64_t blocks = bytes >> bl;
    for (unsigned mult = 0; mult < 8; ++mult) {
      const std::uint64_t unit = std::uint64_t{1} << (mult + 2);
      if (blocks % unit != 0) continue;
      const std::uint64_t c = blocks / unit;
      if (c >= 1 && c <= 4096) return CsdV1Size{static_cast<std::uint32_t>(c - 1), mult, bl};
    }
  }
  return std::nullopt;
}

std::string sectors_text(std::uint64_t sectors) {
  return std::to_string(sectors) + " sectors (" + std::to_string(sectors * kSector) + " bytes)";
}

// Application commands the SD cards define; after CMD55 any other index is an ordinary command.
bool is_app_index(unsigned index) {
  switch (index) {
    case 6: case 13: case 22: case 23: case 41: case 42: case 51: return true;
    default: return false;
  }
}

// The relative card address sits in the upper half of the argument; the lower half is ignored.
bool addressed(std::uint32_t arg, std::uint32_t rca) { return arg >> 16 == rca; }

}  // namespace

const char* sd_kind_name(SdKind kind) { return info(kind).name; }

// The match is exact and case-sensitive. "none" is a valid name for an empty slot, so only nullopt
// means an unknown one.
std::optional<SdKind> sd_kind_from_name(std::string_view name) {
  for (const KindInfo& k : kKinds) {
    if (name == k.name) return k.kind;
  }
  return std::nullopt;
}

const char* sd_card_state_name(SdCardState s) {
  switch (s) {
    case SdCardState::idle: return "idle";
    case SdCardState::ready: return "ready";
    case SdCardState::ident: return "ident";
    case SdCardState::stby: return "stby";
    case SdCardState::tran: return "tran";
    case SdCardState::data: return "data";
    case SdCardState::rcv: return "rcv";
    case SdCardState::prg: return "prg";
    case SdCardState::dis: return "dis";
    case SdCardState::off: return "off";
  }
  return "?";
}

// A zero in the scenario's size, line count or clock selects the default of the card kind. Bad
// settings throw std::invalid_argument, which is also how check_sd_scenario() gets its verdict.
SdCard::SdCard(unsigned slot, const SdScenario& sc, std::vector<SdFiredFault>& fired)
    : kind_(sc.kind),
      sectors_(sc.sectors ? sc.sectors : info(sc.kind).default_sectors),
      lines_(sc.bus_lines ? sc.bus_lines : info(sc.kind).lines),
      max_hz_(sc.max_clock_hz ? sc.max_clock_hz : info(sc.kind).max_hz),
      timing_(sc.timing),
      fired_(fired) {
  if (sc.bus_lines != 0 && sc.bus_lines != 1 && sc.bus_lines != 4 && sc.bus_lines != 8)
    throw std::invalid_argument("SD slot: " + std::to_string(sc.bus_lines) + " data lines (1, 4 or 8)");
  for (const SdFault& f : sc.faults) {
    // Always throws, so a case that calls it never goes on to arm the fault.
    const auto bad = [&](const std::string& why) { throw std::invalid_argument("SD fault '" + f.spec + "': " + why); };
    switch (f.kind) {
      case SdFaultKind::read:
      case SdFaultKind::write:
        // An empty slot has no default size, so a sector number is only held against the size when
        // there is a card.
        if (kind_ != SdKind::none && f.sector >= sectors_)
          bad("sector " + std::to_string(f.sector) + " is beyond the card's " + std::to_string(sectors_));
        if (f.failure == SdFailure::flip && (f.byte >= kSectorBytes || f.bit > 7))
          bad("the flipped bit lies outside the 512-byte sector");
        break;
      case SdFaultKind::ext_csd:
      case SdFaultKind::switch_refused:
        if (kind_ != SdKind::emmc) bad("only an eMMC card has an EXT_CSD");
        break;
      case SdFaultKind::command:
        if (f.command > 63) bad("command index " + std::to_string(f.command) + " is not 0 to 63");
        break;
      // build_registers() copies this flag into the CSD, so the fault loop has to finish before
      // the registers are built.
      case SdFaultKind::write_protect: write_protected_ = true; break;
      case SdFaultKind::ocr_busy: break;
      default: break;
    }
    faults_.push_back({f});
  }
  if (kind_ != SdKind::none) build_registers(slot);
}

// Derives CID, CSD and, for eMMC, EXT_CSD from the kind and size, and refuses by exception a size
// the registers cannot express. It also settles block_addressed_ and the erase group, which the
// command handlers rely on.
void SdCard::build_registers(unsigned slot) {
  const std::string card = std::string("SD card ") + sd_kind_name(kind_) + " of " + sectors_text(sectors_);
  const auto refuse = [&](const std::string& why) { throw std::invalid_argument(card + ": " + why); };
  if (sectors_ == 0) refuse("a card holds at least one sector");
  const std::uint64_t bytes = capacity_bytes();
  // The slot number in the low bits gives cards in different slots different serial numbers: slot
  // 1 gets 0x4B460001.
  const std::uint32_t psn = 0x4B460000u | slot;

  if (!is_mmc()) {
    // CID: manufacturer, OEM, name, revision, serial number, date (2024-06).
    static constexpr const char* kNames[] = {"", "KFSD1", "KFSDS", "KFSDH", "KFSDX"};
    put(cid_, 120, 8, 0x4B);
    put(cid_, 104, 16, 0x4B46);
    put_text(cid_, 64, kNames[static_cast<std::size_t>(kind_)], 5);
    put(cid_, 56, 8, 0x10);
    put(cid_, 24, 32, psn);
    put(cid_, 8, 12, 24 << 4 | 6);
  } else {
    put(cid_, 120, 8, 0x4B);
    put(cid_, 112, 2, kind_ == SdKind::emmc ? 1 : 0);  // CBX: removable card or embedded
    put(cid_, 104, 8, 0x46);
    put_text(cid_, 56, kind_ == SdKind::emmc ? "KFEMMC" : "KFMMC3", 6);
    put(cid_, 48, 8, 0x10);
    put(cid_, 16, 32, psn);
    // The MMC date byte holds the month above the year code, the reverse of the SD field: 6 << 4 |
    // 11 is 0x6B.
    put(cid_, 8, 8, 6 << 4 | 11);
  }
  seal(cid_);

  // These two are common starting values; the branches below overwrite them where a kind differs,
  // which works because put() clears old bits.
  put(csd_, 112, 8, 0x26);   // TAAC
  put(csd_, 96, 8, 0x32);    // TRAN_SPEED 25 MHz (26 MHz for MMC)
  if (csd_v2(kind_)) {
    const std::uint64_t lo = kind_ == SdKind::sdhc ? 2 * kGiB : 32 * kGiB;
    const std::uint64_t hi = kind_ == SdKind::sdhc ? 32 * kGiB : (std::uint64_t{kSdxcMaxCSize} + 1) * kCsdV2Unit;
    if (bytes % kCsdV2Unit != 0) refuse("the size is not a multiple of 512 KiB, which C_SIZE counts");
    // The lower bound is exclusive, so a card of exactly 2 GiB is not accepted as SDHC, nor one of
    // exactly 32 GiB as SDXC.
    if (bytes <= lo || bytes > hi)
      refuse("outside " + std::to_string(lo) + " (exclusive) to " + std::to_string(hi) + " bytes");
    block_addressed_ = true;
    put(csd_, 126, 2, 1);
    put(csd_, 112, 8, 0x0E);
    put(csd_, 84, 12, 0x5B5);
    put(csd_, 80, 4, 9);
    // C_SIZE holds the number of 512 KiB units less one: the default SDHC card has 15160 units and
    // stores 15159.
    put(csd_, 48, 22, bytes / kCsdV2Unit - 1);
  } else {
    // Exactly 2 GiB still uses byte addresses, because the version 1 fields can express it with
    // block length 10. Anything larger is addressed by sector.
    const bool sector_mode = kind_ == SdKind::emmc && bytes > 2 * kGiB;
    if (kind_ == SdKind::emmc && bytes > std::uint64_t{0xFFFFFFFF} * kSector)
      refuse("SEC_COUNT holds at most 4294967295 sectors");
    if (kind_ == SdKind::mmc && bytes > 2 * kGiB) refuse("an MMC 3.x card holds at most 2 GiB");
    std::optional<CsdV1Size> v1;
    if (!sector_mode) {
      v1 = csd_v1_size(bytes, kind_ == SdKind::emmc || kind_ == SdKind::mmc ? 10 : 11);
      if (!v1) refuse("the size cannot be expressed by C_SIZE, C_SIZE_MULT and READ_BL_LEN");
    } else {
      // Fixed maximum fields that do not describe the real size; SEC_COUNT in the EXT_CSD carries
      // that. block_addressed_ makes sector_of() take arguments as sector numbers and op_cond()
      // report the capacity bit.
      v1 = CsdV1Size{0xFFF, 7, 9};
      block_addressed_ = true;
    }
    put(csd_, 80, 4, v1->read_bl_len);
    put(csd_, 79, 1, 1);  // READ_BL_PARTIAL
    put(csd_, 62, 12, v1->c_size);
    put(csd_, 59, 3, 7);
    put(csd_, 56, 3, 6);
    put(csd_, 53, 3, 7);
    put(csd_, 50, 3, 6);
    put(csd_, 47, 3, v1->c_size_mult);
    if (!is_mmc()) {
      put(csd_, 84, 12, 0x5B5);
      put(csd_, 46, 1, 1);      // ERASE_BLK_EN
      put(csd_, 39, 7, 0x7F);   // SECTOR_SIZE
    } else {
      put(csd_, 126, 2, 2);                                  // CSD structure 1.2
      put(csd_, 122, 4, kind_ == SdKind::emmc ? 4 : 3);      // SPEC_VERS
      put(csd_, 96, 8, kind_ == SdKind::emmc ? 0x32 : 0x2A); // 26 MHz, 20 MHz
      put(csd_, 84, 12, 0x0F5);
      put(csd_, 42, 5, 31);     // ERASE_GRP_SIZE
      put(csd_, 37, 5, 31);     // ERASE_GRP_MULT: groups of 32 x 32 write blocks
      // Both fields store their value less one, so 31 and 31 mean 1024 sectors, or 512 KiB.
      // erase_command() widens MMC ranges to this size.
      erase_group_sectors_ = 32 * 32;
    }
  }
  put(csd_, 26, 3, 2);  // R2W_FACTOR
  // Copied from READ_BL_LEN, so it must come after the branch that sets that field.
  put(csd_, 22, 4, get(csd_, 80, 4));  // WRITE_BL_LEN
  put(csd_, 12, 1, write_protected_ ? 1 : 0);  // TMP_WRITE_PROTECT
  seal(csd_);

  if (kind_ == SdKind::emmc) {
    // SEC_COUNT counts the sectors of a card above 2 GiB; a byte-addressed one leaves it 0 and its CSD
    // gives the size.
    const auto sec = block_addressed_ ? static_cast<std::uint32_t>(sectors_) : 0;
    // Stored lowest byte first: 4 GiB is 8388608 sectors, or 0x00800000, and becomes the bytes 00
    // 00 80 00.
    for (unsigned i = 0; i < 4; ++i) ext_csd_[kExtSecCount + i] = static_cast<std::uint8_t>(sec >> (8 * i));
    ext_csd_[kExtSupportedCmdSets] = 1;
    ext_csd_[kExtCardType] = 0x03;  // 26 and 52 MHz high-speed
    ext_csd_[kExtCsdStructure] = 2;
    ext_csd_[kExtCsdRev] = 5;
    ext_csd_[kExtErasedMemCont] = kEraseValue;
  }
}

// --- Faults ---

bool SdCard::trigger(Armed& a) {
  // The first `after` occasions pass, then the fault fires `times` times, or without limit when
  // `times` is not set. With after 2 and times 1, only the third occasion fires. The call itself
  // uses up the occasion, so ask once per event.
  const std::uint32_t n = a.seen++;
  if (n < a.fault.after) return false;
  if (a.fault.times && a.fired >= *a.fault.times) return false;
  ++a.fired;
  return true;
}

void SdCard::fire(std::uint64_t at, const Armed& a, const std::string& what) {
  fired_.push_back({at, a.fault.kind, what, a.fault.spec});
}

// Counts the occasion on every fault of the kind that it matches; the first that triggers is returned.
SdCard::Armed* SdCard::find(SdFaultKind kind, auto&& match) {
  Armed* hit = nullptr;
  for (Armed& a : faults_) {
    if (a.fault.kind != kind || !match(a.fault)) continue;
    // trigger() stands first so that it runs for every matching fault, even once a hit is found. A
    // second fault that triggers on the same occasion therefore spends one of its firings without
    // being returned.
    if (trigger(a) && !hit) hit = &a;
  }
  return hit;
}

// --- State ---

void SdCard::settle(std::uint64_t at) {
  // No timer ends a busy period; the state catches up here when the card is next looked at. Entry
  // points call this before they test the state, or a card that has finished programming would
  // still seem to be in prg.
  if (state_ == SdCardState::prg && at >= busy_until_) state_ = after_busy_;
}

SdCardState SdCard::state(std::uint64_t at) {
  settle(at);
  return state_;
}

// Goes by time and not by state, since a multiple-block write stays in rcv while each block is
// being programmed.
bool SdCard::busy(std::uint64_t at) { return state_ != SdCardState::off && at < busy_until_; }

std::uint32_t SdCard::max_clock_hz() const {
  // The minimum keeps a scenario limit below 26 MHz in force. Setting HS_TIMING through SWITCH
  // lifts the legacy limit, and a reset brings it back.
  if (kind_ == SdKind::emmc && ext_csd_[kExtHsTiming] == 0) return std::min(max_hz_, kMmcLegacyMaxHz);
  return max_hz_;
}

// Shared by power-up and CMD0. Stored sectors, fault counters and the next address to hand out
// survive it. An MMC card starts with address 1 and an SD card with 0, which is what lets CMD55
// with argument 0 reach an SD card before it has an address.
void SdCard::reset_to_idle() {
  state_ = SdCardState::idle;
  busy_until_ = 0;
  rca_ = is_mmc() ? 1 : 0;
  pending_ = 0;
  app_next_ = false;
  cmd8_seen_ = false;
  op_cond_replies_ = 0;
  width_ = 1;
  block_len_ = kSectorBytes;
  data_op_ = DataOp::none;
  erase_start_.reset();
  erase_end_.reset();
  ext_csd_[kExtBusWidth] = 0;
  ext_csd_[kExtHsTiming] = 0;
}

void SdCard::power(bool on, std::uint64_t at) {
  at_ = at;
  if (!present()) return;
  if (!on) {
    state_ = SdCardState::off;
    // Switching on a card that is already on changes nothing; only the step from off to on resets
    // it.
    busy_until_ = 0;
  } else if (state_ == SdCardState::off) {
    reset_to_idle();
  }
}

void SdCard::enter_busy(std::uint64_t at, std::uint64_t ns, SdCardState during, SdCardState after) {
  state_ = during;
  after_busy_ = after;
  // The forever value is kept as it is, because adding a time to it would no longer compare equal
  // to kBusyForever.
  busy_until_ = ns == kBusyForever ? kBusyForever : at + ns;
}

std::uint64_t SdCard::busy_time(unsigned index, std::uint64_t normal, std::uint64_t at) {
  // Every call counts as an occasion for busy faults, so handlers call it once per busy period.
  // The index may name a write and not the current command: write_block() passes 24 or 25, and
  // CMD12 passes 12.
  Armed* a = find(SdFaultKind::busy, [&](const SdFault& f) { return f.command == index; });
  if (!a) return normal;
  fire(at, *a, "busy after CMD" + std::to_string(index) + " lasts " +
                   (a->fault.forever ? std::string("forever") : std::to_string(a->fault.busy_ns) + " ns"));
  return a->fault.forever ? kBusyForever : a->fault.busy_ns;
}

// --- Responses ---

std::uint32_t SdCard::status(SdCardState as_received, bool app) {
  // Error bits collected in pending_ are reported once and then cleared. A handler that sets a bit
  // before calling r1() reports it in its own reply; one that sets it afterwards leaves it for the
  // next status. The state field is the one in which the command arrived, not the one it leads to.
  const std::uint32_t s = pending_ | static_cast<std::uint32_t>(as_received) << kStateShift |
                          (busy(at_) ? 0 : kReadyForData) | (app ? kAppCmd : 0);
  pending_ = 0;
  return s;
}

SdReply SdCard::r1(unsigned index, SdCardState as_received, bool app, std::uint64_t busy) {
  SdReply r;
  r.kind = SdReply::Kind::short48;
  r.index_field = index;
  r.content[0] = status(as_received, app);
  r.busy_ns = busy;
  return r;
}

SdReply SdCard::r2(const SdRegister& reg) {
  SdReply r;
  r.kind = SdReply::Kind::long136;
  r.index_field = 0x3F;
  // The low eight bits, CRC7 and end bit, are left out. content[0] holds bits 8 to 39, content[1]
  // 40 to 71, content[2] 72 to 103, and content[3] the remaining 24 bits from 104 up.
  for (unsigned k = 0; k < 3; ++k) r.content[k] = static_cast<std::uint32_t>(get(reg, 32 * k + 8, 32));
  r.content[3] = static_cast<std::uint32_t>(get(reg, 104, 24));
  return r;
}

SdReply SdCard::r3(std::uint32_t ocr) {
  SdReply r;
  r.kind = SdReply::Kind::short48;
  // This reply carries the OCR and has neither a command index nor a CRC, so crc_valid is false
  // here even when no fault is at work.
  r.index_field = 0x3F;
  r.crc_valid = false;
  r.content[0] = ocr;
  return r;
}

// --- Commands ---

bool SdCard::takes_command(unsigned index, std::uint64_t at) {
  if (!present()) return false;
  if (Armed* a = find(SdFaultKind::no_card, [](const SdFault&) { return true; })) {
    removed_ = true;
    fire(at, *a, "the card left the slot at CMD" + std::to_string(index));
  }
  // Asked again because the fault above may just have removed the card.
  return present();
}

SdReply SdCard::command(unsigned index, std::uint32_t arg, std::uint64_t at, std::uint64_t busy_from) {
  // Busy periods started by this command count from here, which is never earlier than the command
  // itself.
  busy_from_ = std::max(at, busy_from);
  SdReply nothing;
  if (!present()) {
    nothing.present = false;
    return nothing;
  }
  at_ = at;
  settle(at);
  if (state_ == SdCardState::off) return nothing;
  // Handlers change state_, but the status must show the state on arrival, so that state is saved
  // and passed along.
  const SdCardState s = state_;
  const bool app = app_next_ && !is_mmc() && is_app_index(index);
  // CMD55 covers only the very next command. Clearing the flag before the handlers run lets a new
  // CMD55 set it again.
  app_next_ = false;
  const std::string name = (app ? "ACMD" : "CMD") + std::to_string(index);

  // Looked up before the handlers, so that a lost command changes nothing but the pending CRC
  // error. For the other failures the command is carried out in full and only its reply is damaged
  // further down.
  Armed* cf = find(SdFaultKind::command, [&](const SdFault& f) { return f.command == index && f.app == app; });
  if (cf && cf->fault.failure == SdFailure::timeout) {
    // The command never reached the card intact: no answer, and the card noticed the bad CRC.
    pending_ |= kComCrcError;
    fire(at, *cf, name + " lost: no response");
    return nothing;
  }
  const bool erase_step = index == 32 || index == 33 || index == 35 || index == 36 || index == 38;
  // An erase sequence survives only its own steps and CMD13. Any other command drops the chosen
  // range and reports the reset in a later status.
  if (erase_start_ && !erase_step && index != 13) {
    erase_start_.reset();
    erase_end_.reset();
    pending_ |= kEraseReset;
  }

  std::optional<SdReply> r = is_mmc() ? mmc_command(index, arg, s, at) : sd_command(index, arg, app, s, at);
  // Handlers have two ways to stay silent. nullopt means the command is illegal in this state or
  // for this card, and the error is kept for the next status; an empty SdReply is a lawful command
  // without an answer, such as CMD0.
  if (!r) {
    pending_ |= kIllegalCommand;
    return nothing;
  }
  r->app = app;
  if (cf && r->kind != SdReply::Kind::none) {
    if (cf->fault.failure == SdFailure::crc) {
      r->crc_valid = false;
      fire(at, *cf, name + " response with a bad CRC");
    } else {
      // Flipping the lowest bit always gives a different index: 17 becomes 16.
      r->index_field ^= 1;
      fire(at, *cf, name + " response with a wrong index");
    }
  }
  return *r;
}

std::optional<SdReply> SdCard::sd_command(unsigned index, std::uint32_t arg, bool app, SdCardState s,
                                          std::uint64_t at) {
  if (app) {
    switch (index) {
      case 6:
        if (s != SdCardState::tran) return std::nullopt;
        if ((arg & 3) == 0) {
          width_ = 1;
        } else if ((arg & 3) == 2) {
          width_ = 4;
        } else {
          return std::nullopt;
        }
        return r1(index, s, true);
      case 41: {
        if (s != SdCardState::idle) return std::nullopt;
        // The host's capacity bit counts only after CMD8; without it a high-capacity card stays
        // busy in op_cond().
        return op_cond(arg, cmd8_seen_ && (arg & kOcrCapacity), at);
      }
      case 42:
        if (s != SdCardState::tran) return std::nullopt;
        return r1(index, s, true);
      default: return std::nullopt;  // SD status, SCR and the rest are not modelled
    }
  }
  switch (index) {
    case 8: {
      if (kind_ == SdKind::sd1 || s != SdCardState::idle) return std::nullopt;
      cmd8_seen_ = true;
      if ((arg >> 8 & 0xF) != 1) return SdReply{};  // a voltage the card does not take: no answer
      SdReply r;
      r.kind = SdReply::Kind::short48;
      r.index_field = 8;
      // Echoes the voltage and the check pattern, so 0x1AA comes back as 0x1AA.
      r.content[0] = arg & 0xFFF;
      return r;
    }
    case 55:
      if (s == SdCardState::ready || s == SdCardState::ident) return std::nullopt;
      if (!addressed(arg, rca_)) return SdReply{};
      app_next_ = true;
      return r1(index, s, true);
    case 3: {
      if (s != SdCardState::ident && s != SdCardState::stby) return std::nullopt;
      rca_ = next_rca_;
      // Wraps from 0xFFFF to 1 and skips 0, because CMD7 with address 0 is used to deselect.
      next_rca_ = next_rca_ == 0xFFFF ? 1 : next_rca_ + 1;
      state_ = SdCardState::stby;
      const std::uint32_t st = status(s, false);
      SdReply r;
      r.kind = SdReply::Kind::short48;
      r.index_field = 3;
      // The reply has room for 16 status bits only: bits 23, 22 and 19 move to 15, 14 and 13, and
      // the low 13 bits stay where they are.
      r.content[0] = rca_ << 16 | (st >> 8 & 0xC000) | (st >> 6 & 0x2000) | (st & 0x1FFF);
      return r;
    }
    case 32:
    case 33: return erase_command(index, arg, s, at);
    case 6:
    case 35:
    case 36: return std::nullopt;
    default: return common_command(index, arg, s, at);
  }
}

std::optional<SdReply> SdCard::mmc_command(unsigned index, std::uint32_t arg, SdCardState s, std::uint64_t at) {
  switch (index) {
    case 1:
      if (s != SdCardState::idle) return std::nullopt;
      return op_cond(arg, false, at);
    case 3:
      if (s != SdCardState::ident) return std::nullopt;
      // An MMC card takes the address the host chooses, whereas an SD card picks its own in
      // sd_command().
      rca_ = arg >> 16;
      state_ = SdCardState::stby;
      return r1(index, s, false);
    case 6:
      if (kind_ != SdKind::emmc) return std::nullopt;
      return switch_command(arg, s, at);
    case 8: {
      if (kind_ != SdKind::emmc || s != SdCardState::tran) return std::nullopt;
      // For an eMMC card CMD8 announces one block holding the EXT_CSD. read_block() delivers it
      // and then returns the card to tran.
      data_op_ = DataOp::ext_csd;
      data_multi_ = false;
      state_ = SdCardState::data;
      SdReply r = r1(index, s, false);
      r.data = SdReply::Data::read;
      return r;
    }
    case 35:
    case 36: return erase_command(index, arg, s, at);
    case 32:
    case 33:
    case 41:
    case 55: return std::nullopt;
    default: return common_command(index, arg, s, at);
  }
}

std::optional<SdReply> SdCard::common_command(unsigned index, std::uint32_t arg, SdCardState s, std::uint64_t at) {
  switch (index) {
    case 0: reset_to_idle(); return SdReply{};
    case 2:
      if (s != SdCardState::ready) return std::nullopt;
      state_ = SdCardState::ident;
      return r2(cid_);
    case 7:
      if (s == SdCardState::idle || s == SdCardState::ready || s == SdCardState::ident) return std::nullopt;
      // The test for zero makes CMD7 with address 0 a deselection even while the card's own
      // address is 0.
      if (addressed(arg, rca_) && rca_ != 0) {
        if (s == SdCardState::stby) {
          SdReply r = r1(index, s, false);
          // Selecting takes no time by default; only a busy fault on CMD7 makes it take any. The
          // reply is built first, so its ready bit does not yet show this new busy period.
          const std::uint64_t busy = busy_time(7, 0, at);
          if (busy) {
            enter_busy(busy_from_, busy, SdCardState::prg, SdCardState::tran);
          } else {
            state_ = SdCardState::tran;
          }
          r.busy_ns = busy;
          return r;
        }
        if (s == SdCardState::dis) {
          // The card was deselected while programming. It goes back to prg for whatever time is
          // left, and settle() then takes it to tran.
          state_ = SdCardState::prg;
          after_busy_ = SdCardState::tran;
          return r1(index, s, false, busy_until_ > busy_from_ ? busy_until_ - busy_from_ : 0);
        }
        return std::nullopt;
      }
      // Another card's address (or none): this card lets go of the bus without answering.
      if (s == SdCardState::tran || s == SdCardState::data) state_ = SdCardState::stby;
      if (s == SdCardState::prg) state_ = SdCardState::dis;
      data_op_ = DataOp::none;
      return SdReply{};
    case 9:
    case 10:
      if (s != SdCardState::stby) return std::nullopt;
      if (!addressed(arg, rca_)) return SdReply{};
      return r2(index == 9 ? csd_ : cid_);
    case 12:
      if (s == SdCardState::data) {
        state_ = SdCardState::tran;
        data_op_ = DataOp::none;
        return r1(index, s, false);
      }
      if (s == SdCardState::rcv) {
        data_op_ = DataOp::none;
        // The programming of the last block, if still running, goes on within the end of the write.
        const std::uint64_t left = busy_until_ > busy_from_ ? busy_until_ - busy_from_ : 0;
        // The remaining time of the last block is added to the end time: 300 ns left and 200 ns
        // for the end make 500 ns. A fault's forever value is not added to.
        std::uint64_t busy = busy_time(12, timing_.write_end_ns, at);
        if (busy != kBusyForever) busy += left;
        SdReply r = r1(index, s, false);
        enter_busy(busy_from_, busy, SdCardState::prg, SdCardState::tran);
        r.busy_ns = busy;
        return r;
      }
      return std::nullopt;
    case 13:
      if (s == SdCardState::idle || s == SdCardState::ready || s == SdCardState::ident) return std::nullopt;
      if (!addressed(arg, rca_)) return SdReply{};
      return r1(index, s, false);
    case 16:
      if (s != SdCardState::tran) return std::nullopt;
      if (!block_addressed_) {
        // Lengths from 1 to 512 are accepted here, but start_data() refuses to move data at
        // anything but 512. Cards addressed by sector ignore the argument.
        if (arg == 0 || arg > kSectorBytes) {
          pending_ |= kBlockLenError;
        } else {
          block_len_ = arg;
        }
      }
      return r1(index, s, false);
    case 17:
    case 18:
    case 24:
    case 25: return start_data(index, arg, s, at);
    case 38: return erase_command(index, arg, s, at);
    default: return std::nullopt;
  }
}

std::optional<SdReply> SdCard::op_cond(std::uint32_t arg, bool hcs, std::uint64_t at) {
  (void)arg;
  // Counts replies since the last reset, this one included only after its number is taken, so the
  // first reply is number 0.
  const unsigned n = op_cond_replies_++;
  const Armed* slow = nullptr;
  for (const Armed& a : faults_) {
    if (a.fault.kind == SdFaultKind::ocr_busy) slow = &a;
  }
  // With a count of 3, replies 0, 1 and 2 are busy and the fourth is ready. A fault of this kind
  // replaces the default count, and with several of them the last one listed applies. It does not
  // go through find(), so after and times have no effect on it.
  bool busy = slow ? slow->fault.forever || n < slow->fault.count : n < kDefaultOcrBusyReplies;
  if (busy && slow) {
    fire(at, *slow, std::string(is_mmc() ? "CMD1" : "ACMD41") + " reply " + std::to_string(n + 1) + " busy");
  }
  // A high-capacity card whose host did not say it takes one never finishes its power-up.
  if (csd_v2(kind_) && !hcs) busy = true;
  std::uint32_t ocr = is_mmc() ? kMmcOcrVoltages : kSdOcrVoltages;
  // An MMC card shows the sector mode even while busy; a high-capacity SD card shows it only with
  // the ready bit.
  if (is_mmc() && block_addressed_) ocr |= kOcrCapacity;
  if (!busy) {
    ocr |= kOcrReady;
    if (csd_v2(kind_)) ocr |= kOcrCapacity;
    // Only a ready reply leaves idle, so the host has to repeat the command until then; CMD2 is
    // illegal before.
    state_ = SdCardState::ready;
  }
  return r3(ocr);
}

// Turns a command argument into a sector and adds any error to the caller's bits. For a
// byte-addressed card 1536 gives sector 3, while 1000 is an address error; a sector-addressed card
// takes the argument as it is. The range check applies to both.
std::optional<std::uint64_t> SdCard::sector_of(std::uint32_t address, std::uint32_t& errors) const {
  std::uint64_t sector = address;
  if (!block_addressed_) {
    if (address % kSectorBytes != 0) {
      errors |= kAddressError;
      return std::nullopt;
    }
    sector = address / kSectorBytes;
  }
  if (sector >= sectors_) {
    errors |= kOutOfRange;
    return std::nullopt;
  }
  return sector;
}

std::optional<SdReply> SdCard::start_data(unsigned index, std::uint32_t arg, SdCardState s, std::uint64_t at) {
  if (s != SdCardState::tran) return std::nullopt;
  const bool write = index == 24 || index == 25;
  std::uint32_t errors = 0;
  const std::optional<std::uint64_t> sector = sector_of(arg, errors);
  if (block_len_ != kSectorBytes) errors |= kBlockLenError;
  // A protected card reports the violation only when the command is otherwise valid, so an address
  // error is not mixed with it.
  if (write && write_protected_ && !errors) {
    errors |= kWpViolation;
    for (const Armed& a : faults_) {
      if (a.fault.kind == SdFaultKind::write_protect) fire(at, a, "CMD" + std::to_string(index) + " refused: write protected");
    }
  }
  if (errors) {
    // The card answers with the error and stays in transfer: no data follows.
    pending_ |= errors;
    return r1(index, s, false);
  }
  data_op_ = write ? DataOp::write : DataOp::read;
  data_multi_ = index == 18 || index == 25;
  // sector holds a value here, because sector_of() sets an error bit whenever it returns nothing,
  // and errors have already been answered.
  data_sector_ = *sector;
  state_ = write ? SdCardState::rcv : SdCardState::data;
  SdReply r = r1(index, s, false);
  r.data = write ? SdReply::Data::write : SdReply::Data::read;
  return r;
}

std::optional<SdReply> SdCard::erase_command(unsigned index, std::uint32_t arg, SdCardState s, std::uint64_t at) {
  if (s != SdCardState::tran) return std::nullopt;
  if (index != 38) {
    std::uint32_t errors = 0;
    const std::optional<std::uint64_t> sector = sector_of(arg, errors);
    const bool first = index == 32 || index == 35;
    // An end address without a start is a sequence error. Any error in these two steps discards
    // the whole range, so the host must begin again with the start.
    if (!first && !erase_start_) errors |= kEraseSeqError;
    if (errors) {
      erase_start_.reset();
      erase_end_.reset();
      pending_ |= errors;
    } else if (first) {
      erase_start_ = sector;
      // A new start drops an earlier end, so that the two always belong to the same sequence.
      erase_end_.reset();
    } else {
      erase_end_ = sector;
    }
    return r1(index, s, false);
  }
  if (!erase_start_ || !erase_end_) {
    erase_start_.reset();
    erase_end_.reset();
    pending_ |= kEraseSeqError;
    return r1(index, s, false);
  }
  std::uint64_t first = *erase_start_, last = *erase_end_;
  // The range is used up before it is checked, so a refused CMD38 cannot be repeated without
  // giving both addresses again.
  erase_start_.reset();
  erase_end_.reset();
  if (first > last) {
    pending_ |= kEraseParam;
    return r1(index, s, false);
  }
  SdReply r = r1(index, s, false);
  if (write_protected_) {
    pending_ |= kWpEraseSkip;
    for (const Armed& a : faults_) {
      if (a.fault.kind == SdFaultKind::write_protect) fire(at, a, "CMD38 erased nothing: write protected");
    }
  } else {
    if (is_mmc()) {
      // MMC cards erase whole groups, so the range grows outwards: 1500 to 1600 becomes 1024 to
      // 2047. The minimum stops the last group at the end of the card.
      first -= first % erase_group_sectors_;
      last = std::min(sectors_ - 1, last - last % erase_group_sectors_ + erase_group_sectors_ - 1);
    }
    // Erasing just removes the entries; peek() then returns the erase value for them.
    // upper_bound() makes the last sector part of the range.
    store_.erase(store_.lower_bound(first), store_.upper_bound(last));
    erased_ += last - first + 1;
  }
  // A write-protected card goes through the same busy period, with its skip error left for the
  // status that follows.
  const std::uint64_t busy = busy_time(38, timing_.erase_ns, at);
  enter_busy(busy_from_, busy, SdCardState::prg, SdCardState::tran);
  r.busy_ns = busy;
  return r;
}

std::optional<SdReply> SdCard::switch_command(std::uint32_t arg, SdCardState s, std::uint64_t at) {
  if (s != SdCardState::tran) return std::nullopt;
  const unsigned access = arg >> 24 & 3;
  const unsigned index = arg >> 16 & 0xFF;
  const std::uint8_t value = static_cast<std::uint8_t>(arg >> 8);
  bool ok = true;
  // A fault without an index matches a SWITCH of any byte. It is tested before the change, so a
  // refused command leaves the EXT_CSD as it was.
  if (Armed* a = find(SdFaultKind::switch_refused,
                      [&](const SdFault& f) { return !f.ext_index || *f.ext_index == index; })) {
    fire(at, *a, "SWITCH of EXT_CSD byte " + std::to_string(index) + " refused");
    ok = false;
  } else if (access != 0) {
    const std::uint8_t old = ext_csd_[index];
    // Access 3 writes the value, 1 sets its bits and 2 clears them: old 1 with value 2 becomes 3
    // under access 1. Access 0 touches no byte and still succeeds.
    const std::uint8_t now = access == 3 ? value : access == 1 ? static_cast<std::uint8_t>(old | value)
                                                               : static_cast<std::uint8_t>(old & ~value);
    // The limit is tested on the resulting byte, not on the argument. Bus width and timing are the
    // only bytes that can be changed; for all others, or a result out of range, the switch fails.
    if (index == kExtBusWidth && now <= 2) {
      set_ext(index, now);
      width_ = now == 0 ? 1 : now == 1 ? 4 : 8;
    } else if (index == kExtHsTiming && now <= 1) {
      set_ext(index, now);
    } else {
      ok = false;
    }
  }
  SdReply r = r1(6, s, false);
  if (!ok) pending_ |= kSwitchError;  // reported by the status that follows the busy
  const std::uint64_t busy = busy_time(6, timing_.switch_ns, at);
  enter_busy(busy_from_, busy, SdCardState::prg, SdCardState::tran);
  r.busy_ns = busy;
  return r;
}

// --- Data ---

SdBlockResult SdCard::read_block(std::uint8_t* out, std::uint64_t at) {
  at_ = at;
  settle(at);
  // Without a read command in progress the card sends nothing, which the host sees as a timeout.
  if (state_ != SdCardState::data) return {SdBlockOutcome::timeout};
  if (data_op_ == DataOp::ext_csd) {
    if (Armed* a = find(SdFaultKind::ext_csd, [](const SdFault&) { return true; })) {
      fire(at, *a, std::string("EXT_CSD read ") + (a->fault.failure == SdFailure::crc ? "sent with a bad CRC" : "never sent"));
      // When the block is never sent, the card stays in data until it is stopped or deselected;
      // after a bad CRC it returns to tran as usual.
      if (a->fault.failure != SdFailure::crc) return {SdBlockOutcome::timeout};
      std::memcpy(out, ext_csd_.data(), kSectorBytes);
      state_ = SdCardState::tran;
      data_op_ = DataOp::none;
      return {SdBlockOutcome::crc};
    }
    std::memcpy(out, ext_csd_.data(), kSectorBytes);
    state_ = SdCardState::tran;
    data_op_ = DataOp::none;
    return {};
  }
  // A multiple-block read may run up to the end of the card. The sector after it is not sent, and
  // the error waits for the next status, such as that of CMD12.
  if (data_sector_ >= sectors_) {
    pending_ |= kOutOfRange;
    return {SdBlockOutcome::timeout};
  }
  const std::uint64_t sector = data_sector_;
  SdBlockOutcome outcome = SdBlockOutcome::ok;
  // Filled before the fault is looked up, so a block with a bad CRC still delivers its data and a
  // flip has a byte to change.
  peek(sector, out);
  if (Armed* a = find(SdFaultKind::read, [&](const SdFault& f) { return f.sector == sector; })) {
    const std::string what = "read of sector " + std::to_string(sector);
    switch (a->fault.failure) {
      case SdFailure::crc: fire(at, *a, what + " sent with a bad CRC"); outcome = SdBlockOutcome::crc; break;
      // Timeouts and stalls return before the sector advances and leave the state at data, so
      // another call would try the same sector. A bad CRC or a flip counts as sent and moves on.
      case SdFailure::timeout: fire(at, *a, what + " never sent"); return {SdBlockOutcome::timeout};
      case SdFailure::stall: fire(at, *a, what + " stalled"); return {SdBlockOutcome::stall};
      default:
        out[a->fault.byte] ^= static_cast<std::uint8_t>(1u << a->fault.bit);
        fire(at, *a, what + " flipped byte " + std::to_string(a->fault.byte) + " bit " + std::to_string(a->fault.bit));
        break;
    }
  }
  ++data_sector_;
  if (!data_multi_) {
    state_ = SdCardState::tran;
    data_op_ = DataOp::none;
  }
  return {outcome};
}

SdBlockResult SdCard::write_block(const std::uint8_t* in, bool intact, std::uint64_t at) {
  at_ = at;
  settle(at);
  if (state_ != SdCardState::rcv) return {SdBlockOutcome::timeout};
  if (data_sector_ >= sectors_) {
    pending_ |= kOutOfRange;
    return {SdBlockOutcome::timeout};
  }
  const std::uint64_t sector = data_sector_;
  // A flip fault changes this copy, so the caller's buffer stays as it was.
  std::array<std::uint8_t, kSectorBytes> block;
  std::memcpy(block.data(), in, kSectorBytes);
  // The lookup comes before the test of intact, so a garbled block also counts as an occasion for
  // a write fault on its sector.
  if (Armed* a = find(SdFaultKind::write, [&](const SdFault& f) { return f.sector == sector; })) {
    const std::string what = "write of sector " + std::to_string(sector);
    switch (a->fault.failure) {
      case SdFailure::crc: fire(at, *a, what + " refused with a CRC error"); return {SdBlockOutcome::crc};
      case SdFailure::timeout: fire(at, *a, what + " gave no CRC status"); return {SdBlockOutcome::timeout};
      case SdFailure::stall: fire(at, *a, what + " stalled"); return {SdBlockOutcome::stall};
      default:
        block[a->fault.byte] ^= static_cast<std::uint8_t>(1u << a->fault.bit);
        fire(at, *a, what + " stored byte " + std::to_string(a->fault.byte) + " bit " + std::to_string(a->fault.bit) +
                         " flipped");
        break;
    }
  }
  if (!intact) {
    // The block arrived garbled: negative CRC status, nothing stored; a single-block write ends.
    if (!data_multi_) {
      state_ = SdCardState::tran;
      data_op_ = DataOp::none;
    }
    return {SdBlockOutcome::crc};
  }
  // The data is stored at once; the busy period that follows delays only the state, and peek()
  // sees the new content straight away.
  poke(sector, block.data());
  ++data_sector_;
  if (!data_multi_) {
    data_op_ = DataOp::none;
    const std::uint64_t busy = busy_time(24, timing_.write_end_ns, at);
    enter_busy(at, busy, SdCardState::prg, SdCardState::tran);
    return {SdBlockOutcome::ok, busy};
  }
  const std::uint64_t busy = busy_time(25, timing_.write_block_ns, at);
  // Only the end time is set here. enter_busy() would move the card to prg and settle() would then
  // end the transfer, while a multiple-block write has to stay in rcv for the next block. CMD12
  // picks up what is left of this time.
  busy_until_ = busy == kBusyForever ? kBusyForever : at + busy;
  return {SdBlockOutcome::ok, busy};
}

// --- Storage and images ---

void SdCard::peek(std::uint64_t sector, std::uint8_t* out) const {
  auto it = store_.find(sector);
  if (it == store_.end()) {
    std::memset(out, kEraseValue, kSectorBytes);
  } else {
    std::memcpy(out, it->second.data(), kSectorBytes);
  }
}

void SdCard::poke(std::uint64_t sector, const std::uint8_t* in) {
  if (sector >= sectors_) throw std::out_of_range("SD card: sector " + std::to_string(sector) + " beyond the card");
  // A sector full of the erase value is removed and not stored, since peek() returns the same
  // bytes for a missing entry. This keeps the map, and the images made from it, sparse.
  if (std::all_of(in, in + kSectorBytes, [](std::uint8_t v) { return v == kEraseValue; })) {
    store_.erase(sector);
    return;
  }
  std::memcpy(store_[sector].data(), in, kSectorBytes);
}

void SdCard::load_image(const std::string& path) {
  const InputFile in(path, "SD image");
  if (in.size() != capacity_bytes())
    throw std::runtime_error("SD image " + path + " has " + std::to_string(in.size()) + " bytes, but the card holds " +
                             sectors_text(sectors_));
  // Sectors are gathered here and moved into the card at the end, so an exception while reading
  // leaves its old content in place.
  std::map<std::uint64_t, std::array<std::uint8_t, kSectorBytes>> loaded;
  const auto end = static_cast<off_t>(in.size());
  std::vector<std::uint8_t> chunk(kMiB);
  for (off_t pos = 0; pos < end;) {
    // Only the parts of a sparse file that hold data are read; a file system that cannot tell has it all.
    off_t data = ::lseek(in.fd(), pos, SEEK_DATA);
    // ENXIO says that no data follows pos, so the rest of the file is a hole.
    if (data < 0 && errno == ENXIO) break;
    if (data < 0) data = pos;
    off_t hole = ::lseek(in.fd(), data, SEEK_HOLE);
    if (hole < 0 || hole > end) hole = end;
    // Both ends are widened to whole sectors: data from 4700 to 5000 is read as 4608 to 5120. The
    // file size is a multiple of 512, so every chunk divides evenly into sectors.
    data -= data % static_cast<off_t>(kSector);
    hole = std::min(end, (hole + static_cast<off_t>(kSector) - 1) / static_cast<off_t>(kSector) * static_cast<off_t>(kSector));
    for (off_t at = data; at < hole;) {
      const auto n = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(chunk.size()), hole - at));
      in.read_at(static_cast<std::uint64_t>(at), chunk.data(), n);
      for (std::size_t i = 0; i < n; i += kSector) {
        const std::uint8_t* s = chunk.data() + i;
        if (std::any_of(s, s + kSector, [](std::uint8_t v) { return v != kEraseValue; }))
          std::memcpy(loaded[(static_cast<std::uint64_t>(at) + i) / kSector].data(), s, kSector);
      }
      at += static_cast<off_t>(n);
    }
    // Always moves on by at least one sector, so the loop ends even if a hole were reported at the
    // starting position.
    pos = std::max(hole, pos + static_cast<off_t>(kSector));
  }
  store_ = std::move(loaded);
}

void SdCard::write_image(OutputFile& out) const {
  // Runs of stored sectors are written; everything between them stays a hole.
  std::uint64_t next = 0;
  // Depends on the map's ascending order. With sectors 2, 3 and 7 stored on a card of 10, it skips
  // two, writes two, skips three, writes one, and the call after the loop skips the last two to
  // reach the full size.
  for (const auto& [sector, bytes] : store_) {
    if (sector > next) out.skip((sector - next) * kSector);
    out.write(bytes.data(), kSectorBytes);
    next = sector + 1;
  }
  out.skip((sectors_ - next) * kSector);
}

void SdCard::save_image(const std::string& path) const {
  OutputFile out(path, "SD image");
  // An existing file is replaced only if it has exactly the card's size, which protects an
  // unrelated file from a mistyped path. If its size cannot be read, it is refused as well.
  if (out.exists()) {
    struct stat st {};
    const bool sized = ::stat(path.c_str(), &st) == 0;
    if (!sized || static_cast<std::uint64_t>(st.st_size) != capacity_bytes())
      throw std::runtime_error("SD image " + path + " exists with " +
                               (sized ? std::to_string(st.st_size) : std::string("unknown")) + " bytes, not the card's " +
                               std::to_string(capacity_bytes()) + "; not overwritten");
  }
  write_image(out);
  // Reached only when the whole image has been handed over; an exception in write_image() leaves
  // the function before it.
  out.commit();
}

// Builds a throwaway card, so a scenario is checked by the very rules the real one will meet.
// Errors come out as the constructor's std::invalid_argument, and returning normally means the
// scenario is accepted. Slot 0 affects only the serial number.
void check_sd_scenario(const SdScenario& scenario) {
  std::vector<SdFiredFault> unused;
  SdCard probe(0, scenario, unused);
}

}  // namespace kf::sim
