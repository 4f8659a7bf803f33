// Parsing of kilnflash-sim's NAND values: fault specs, bad-block lists, banks, seed and the part selector.
#include <gtest/gtest.h>

#include "kf/sim/nand_options.h"

namespace kf::sim {
namespace {

// Feeds text to the parsers for fault specs, block lists, bank counts, seeds and part selection,
// and checks both accepted values and refusals. Most of the work is table-driven: a row gives the
// input and the expected fields or a piece of the error message, and a trace names the input when
// a check fails. Malformed input has to surface as std::invalid_argument. The part selector gets
// its table as an argument, so the test supplies its own rows.
TEST(FaultSpec, ParsesEveryKind) {
  struct Case {
    const char* spec;
    FaultKind kind;
    std::uint32_t block, page;
    // Optional, since the parser keeps a given after=0 distinct from no after at all.
    std::optional<std::uint32_t> after;
    bool spare;
    std::uint32_t byte;
    unsigned bit;
    bool once;
  };
  const Case cases[] = {
      {"bad:17", FaultKind::bad_block, 17, 0, {}, false, 0, 0, false},
      {"erase:0x3FF", FaultKind::erase_fail, 1023, 0, {}, false, 0, 0, false},
      {"erase:5,after=0", FaultKind::erase_fail, 5, 0, 0, false, 0, 0, false},
      {"program:40/3", FaultKind::program_fail, 40, 3, {}, false, 0, 0, false},
      {"program:40/63,after=2", FaultKind::program_fail, 40, 63, 2, false, 0, 0, false},
      {"flip:12/0,main=100.3", FaultKind::read_flip, 12, 0, {}, false, 100, 3, false},
      {"flip:12/5,spare=8.7,once", FaultKind::read_flip, 12, 5, {}, true, 8, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    const Fault f = parse_fault_spec(c.spec);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.block, c.block);
    EXPECT_EQ(f.page, c.page);
    EXPECT_EQ(f.after, c.after);
    EXPECT_EQ(f.spare, c.spare);
    EXPECT_EQ(f.byte, c.byte);
    EXPECT_EQ(f.bit, c.bit);
    EXPECT_EQ(f.once, c.once);
    EXPECT_EQ(f.spec, c.spec);
  }
  const Fault r = parse_fault_spec("random:erase=0.001,flip=1e-4,bad=0");
  EXPECT_EQ(r.kind, FaultKind::random);
  EXPECT_DOUBLE_EQ(r.rates.erase, 0.001);
  EXPECT_DOUBLE_EQ(r.rates.flip, 0.0001);
  // A rate left out of the spec stays zero, as program does here.
  EXPECT_EQ(r.rates.program, 0);
}

TEST(FaultSpec, RefusesMalformedSpecsWithAOneLineReason) {
  struct Case {
    const char* spec;
    const char* reason;
  };
  const Case cases[] = {
      {"erase", "expected KIND:WHERE"},
      {"wear:3", "unknown fault kind 'wear'"},
      {"erase:x", "block 'x' is not a number"},
      {"erase:", "block '' is not a number"},
      {"erase:3,after=-1", "count '-1' is not a number"},
      {"erase:3,once", "'once' does not apply to erase faults"},
      {"program:3", "expected BLOCK/PAGE"},
      {"program:3/", "page '' is not a number"},
      {"flip:1/2", "a flip needs main=BYTE.BIT"},
      {"flip:1/2,main=7", "expected BYTE.BIT"},
      {"flip:1/2,spare=7.8", "bit 8 is not 0 to 7"},
      {"flip:1/2,main=1.1,after=3", "'after=3' does not apply"},
      {"bad:1,after=2", "'after=2' does not apply"},
      {"random:", "'' does not apply to random faults"},
      {"random:erase=1.5", "rate '1.5' is not a number from 0 to 1"},
      {"random:erase=nan", "rate 'nan'"},
      {"random:wear=0.1", "'wear=0.1' does not apply"},
      {"erase:4294967296", "block '4294967296' is not a number"},
      // A setting given twice is refused, never the last one taken.
      {"erase:3,after=1,after=2", "'after' is given twice"},
      {"flip:1/2,main=1.1,once,once", "'once' is given twice"},
      {"flip:1/2,main=1.1,spare=2.2", "a flip takes one main= or spare="},
      {"flip:1/2,main=1.1,main=2.2", "a flip takes one main= or spare="},
      {"random:erase=0.1,flip=0.2,erase=0.3", "'erase' is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    try {
      parse_fault_spec(c.spec);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      // A result of 0 from rfind with start 0 means the message begins with the option and the
      // quoted spec, as in --fault 'erase:x': before the reason.
      EXPECT_EQ(what.rfind(std::string("--fault '") + c.spec + "': ", 0), 0u) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos);
    }
  }
}

TEST(NandOptions, BlockListsBanksAndSeeds) {
  EXPECT_EQ(parse_block_list("3"), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(parse_block_list("3,0x10,1023"), (std::vector<std::uint32_t>{3, 16, 1023}));
  // Empty items are refused wherever they stand, so a trailing comma is an error and not a shorter
  // list.
  for (const char* bad : {"", "3,,4", "3,", "a", "-1", "1 2"}) EXPECT_THROW(parse_block_list(bad), std::invalid_argument) << bad;

  EXPECT_EQ(parse_banks("1"), 1u);
  EXPECT_EQ(parse_banks("4"), 4u);
  for (const char* bad : {"0", "5", "two", ""}) EXPECT_THROW(parse_banks(bad), std::invalid_argument) << bad;

  EXPECT_EQ(parse_seed("0"), 0u);
  // The largest 64-bit value must parse; 18446744073709551616 below is one more and must be
  // refused instead of wrapping to 0.
  EXPECT_EQ(parse_seed("0xFFFFFFFFFFFFFFFF"), ~std::uint64_t{0});
  for (const char* bad : {"", "-3", "0x", "1e3", "18446744073709551616"})
    EXPECT_THROW(parse_seed(bad), std::invalid_argument) << bad;
}

TEST(NandOptions, SelectsThePartByNameOrIdWord) {
  // Three rows share the id 0xECD35195. A name tells them apart, but the id alone selects k9k8g08,
  // the first of them, even when two banks are asked for as in k9wag08: the bank count changes the
  // banks fitted, not the row.
  const PartRecord table[] = {
      {"k9f1208", 0xEC76A5C0, {512, 16, 32, 4096, 1}},
      {"k9k8g08", 0xECD35195, {2048, 64, 64, 8192, 1}},
      {"k9nbg08", 0xECD35195, {2048, 64, 64, 8192, 4}},
      {"k9wag08", 0xECD35195, {2048, 64, 64, 8192, 2}},
      {"mt29f2g08aac", 0x2CDA0000, {2048, 64, 64, 2048, 1}},
  };
  struct Case {
    const char* nand;
    // When unset, the bank count comes from the chosen row, such as the 4 of k9nbg08; a given
    // value replaces it.
    std::optional<unsigned> banks;
    std::uint32_t id;
    const char* name;
    std::uint32_t main_bytes, bank_blocks, banks_fitted;
  };
  // An unknown id word is kept as given and only borrows a geometry: 0x2CDA9095 shares its upper
  // 16 bits with the last row and gets its 2048 blocks, while 0x98123456 matches no row and gets
  // 1024.
  const Case cases[] = {
      {"", {}, 0xADF1001D, "default", 2048, 1024, 1},
      {"K9NBG08", {}, 0xECD35195, "k9nbg08", 2048, 8192, 4},
      {"0xEC76A5C0", {}, 0xEC76A5C0, "k9f1208", 512, 4096, 1},
      {"0xECD35195", 2, 0xECD35195, "k9k8g08", 2048, 8192, 2},
      {"0x2CDA9095", {}, 0x2CDA9095, "", 2048, 2048, 1},   // maker and device bytes of mt29f2g08aac
      {"0x98123456", 3, 0x98123456, "", 2048, 1024, 3},    // nothing alike: the fallback's geometry
      {"default", {}, 0xADF1001D, "default", 2048, 1024, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nand);
    const PartDescription p = select_part(c.nand, c.banks, table);
    EXPECT_EQ(p.id, c.id);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.geometry.main_bytes, c.main_bytes);
    EXPECT_EQ(p.geometry.bank_blocks, c.bank_blocks);
    EXPECT_EQ(p.geometry.banks, c.banks_fitted);
  }
  EXPECT_EQ(select_part("k9f1208", {}, table).partial_programs, 2u);
  // 0x1FFFFFFFF does not fit the 32-bit id and must be refused, not cut down to 0xFFFFFFFF.
  for (const char* bad : {"k9zz", "0x1FFFFFFFF", "12abc"}) EXPECT_THROW(select_part(bad, {}, table), std::invalid_argument) << bad;
  // The limit of four banks holds here too, not just in parse_banks.
  EXPECT_THROW(select_part("k9f1208", 5, table), std::invalid_argument);
}

}  // namespace
}  // namespace kf::sim
