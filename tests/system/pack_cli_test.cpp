// kilnflash-pack as a user runs it: the image it writes, a manifest of one's own payloads, and bad input,
// which gets one line on standard error, exit status 2 and no output files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kf_test/tool_fixture.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Puts the lowest byte first, as the header fields lie in the image: 01 00 05 00 reads as
// 0x00050001. The top byte is cast before its shift because it would otherwise be shifted as a
// signed int.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Takes a pointer and a length, so a test can sum just the first part of a payload.
std::uint32_t zlib_crc(const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32(0, p, static_cast<uInt>(n)));
}

// Each test gets a folder of its own with the inputs under in/, runs the real tool through the
// shell, and judges it by exit status, standard error and the files it leaves. Many tests put the
// output straight into dir, where files() sees it but does not go down into in/. pack() has to
// clear away its own stderr file for that to work.
class PackCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // folders.
    dir = fs::temp_directory_path() / ("kf-pack-cli-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are used again, so a folder left by an earlier run that broke off may still be
    // there.
    fs::remove_all(dir);
    fs::create_directories(dir / "in");
  }
  void TearDown() override { fs::remove_all(dir); }

  struct Result {
    int status;
    std::string err;
  };
  Result pack(const std::string& args) {
    const fs::path err = dir / "stderr";
    // The command goes through a shell, so args may carry shell quoting. The cases below rely on
    // that to pass an empty name as '' and a leading blank as ' 1'.
    const std::string cmd = std::string(KF_PACK_EXE) + " " + args + " >/dev/null 2>" + err.string();
    const int raw = std::system(cmd.c_str());
    std::ifstream in(err);
    // A tool that a signal ended gives -1, which matches neither the 0 of success nor the 2 of bad
    // input.
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {std::istreambuf_iterator<char>(in), {}}};
    // Must go before the caller lists the folder, or every run would seem to have left a file
    // behind. Its text is already in r.
    fs::remove(err);
    return r;
  }
  fs::path write(const std::string& name, const Bytes& b) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before pack() can start the tool.
    std::ofstream(dir / "in" / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                             static_cast<std::streamsize>(b.size()));
    return dir / "in" / name;
  }
  fs::path write(const std::string& name, const std::string& text) { return write(name, Bytes(text.begin(), text.end())); }
  // A file that cannot be opened reads as empty, so the tests check a size or the exit status
  // before they index into the bytes.
  Bytes read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Every file in out, as name -> content.
  std::map<std::string, Bytes> files(const fs::path& out) {
    // A map ordered by name compares with ==, which lets a test hold the folder's state from
    // before a run against the one after it. A folder that does not exist gives an empty map.
    std::map<std::string, Bytes> all;
    if (fs::exists(out)) {
      for (const auto& e : fs::directory_iterator(out)) {
        if (e.is_regular_file()) all[e.path().filename().string()] = read(e.path());
      }
    }
    return all;
  }
  // Bad input: a non-zero exit and exactly one line on standard error that says what was wrong.
  static void expect_error(const Result& r, const std::string& says, const std::string& input) {
    EXPECT_EQ(r.status, 2) << input;
    // rfind from position 0 can only match at the very start, so this checks for the prefix and
    // does not search the whole text.
    EXPECT_EQ(r.err.rfind("kilnflash-pack: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << input << "\n" << r.err;
  }
  static Bytes pattern(std::size_t n, int k) {
    Bytes b(n);
    // Byte i is i * k + 1 modulo 256: with k = 13 the bytes start 1, 14, 27. An odd k, as the
    // tests use, runs through all 256 values before it repeats.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * k + 1);
    return b;
  }
  fs::path dir;
};

TEST_F(PackCli, ImageCarriesTheHeaderValuesAndTheCrcOfThePayload) {
  const Bytes payload = pattern(3000, 13);
  write("p.bin", payload);
  const auto r = pack("image --payload " + (dir / "in/p.bin").string() +
                      " --version 5.1 --date 2017/1/11 --mem-addr 0xC00A0000 --flag 8 -o " + (dir / "p.img").string());
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes img = read(dir / "p.img");
  ASSERT_EQ(img.size(), 256 + payload.size());
  EXPECT_EQ(le32(img, 0x00), zlib_crc(payload.data(), payload.size()));
  // The major number takes the upper 16 bits and the minor number the lower: 5.1 is 5 << 16 | 1.
  EXPECT_EQ(le32(img, 0x04), 0x00050001u);
  // The year takes the upper 16 bits, then come a byte for the month and one for the day: 2017 is
  // 0x7E1 and 11 is 0x0B.
  EXPECT_EQ(le32(img, 0x08), 0x07E1010Bu);
  EXPECT_EQ(le32(img, 0x0C), 3000u);
  EXPECT_EQ(le32(img, 0x10), 0xC00A0000u);
  EXPECT_EQ(le32(img, 0x14), 8u);
  EXPECT_EQ(le32(img, 0x18), 0xA324EB90u);
  // Without target options, everything from 0x1C to the end of the 256-byte header, 228 bytes,
  // must be zero.
  EXPECT_EQ(std::count(img.begin() + 0x1C, img.begin() + 256, 0), 256 - 0x1C);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), img.begin() + 256));
}

TEST_F(PackCli, BootStrapVariantCrcDefaultsToTheCrcOfVariantZero) {
  const Bytes payload = pattern(4096, 5);
  write("bst.bin", payload);
  // No --target-crc32 is given, so the tool has to work it out. The payload holds two variants of
  // 2048 bytes, and the date comes as the packed number that 2017/1/11 would give.
  const auto r = pack("image --payload " + (dir / "in/bst.bin").string() +
                      " --version 1.3 --date 0x07E1010B --target-count 2 --target-img-len 2048 -o " +
                      (dir / "bst.img").string());
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes img = read(dir / "bst.img");
  EXPECT_EQ(le32(img, 0x1C), 2u);
  // Variant zero is the first 2048 bytes; the CRC in the header's first word covers the whole
  // payload.
  EXPECT_EQ(le32(img, 0x20), zlib_crc(payload.data(), 2048));
  EXPECT_EQ(le32(img, 0x24), 2048u);
}

TEST_F(PackCli, BadImageInputGetsOneLineAndNoOutput) {
  write("p.bin", pattern(100, 3));
  const std::string ok = " --payload " + (dir / "in/p.bin").string() + " -o " + (dir / "out.img").string();
  struct Case {
    std::string args;
    std::string says;
  };
  // Several cases sit right at a limit: day 256 is the first that needs more than 8 bits,
  // 0x100000000 the first address beyond 32 bits, and a target length of 101 is one more than the
  // 100-byte payload.
  const Case cases[] = {
      {"image --payload " + (dir / "in/none.bin").string() + " --version 1.3 --date 2017/1/11 -o " +
           (dir / "out.img").string(),
       "cannot read payload"},
      {"image" + ok + " --version 70000.1 --date 2017/1/11", "does not fit 16 bits of major number"},
      {"image" + ok + " --version 1.3 --date 2017/1/256", "does not fit 8 bits of day"},
      {"image" + ok + " --version 1.3 --date 2017/1/11 --mem-addr 0x100000000", "does not fit its 32-bit field"},
      {"image" + ok + " --version 1.3 --date 2017/1/11 --flag -1", "is not a number"},
      {"image" + ok + " --version 0.0 --date 2017/1/11", "version 0"},
      {"image" + ok + " --version 1.3 --date 0", "date 0"},
      {"image" + ok + " --version 1.3 --date 2017/1/11 --target-img-len 101", "beyond the payload"},
      {"image" + ok + " --version 1.3 --date 2017/1/11 --target-img-len 16 --target-crc32 1", "not the CRC-32"},
      {"image" + ok + " --version 1.3", "--date is required"},
      {"image" + ok + " --version 1.3 --date 2017/1/11 --colour red", "colour"},
      {"", "A subcommand is required"},
      {"image" + ok + " --version 1.3 --date 2017/1/11 --mem-addr +1", "'+1' is not a number"},
      {"image" + ok + " --version 1.3 --date 2017/1/11 --mem-addr ' 1'", "' 1' is not a number"},
      {"image --payload /dev/zero --version 1.3 --date 2017/1/11 -o " + (dir / "out.img").string(),
       "cannot read payload /dev/zero: not a regular file"},
      {"image --payload " + (dir / "in").string() + " --version 1.3 --date 2017/1/11 -o " + (dir / "out.img").string(),
       "a directory, not a regular file"},
      {"image --payload '' --version 1.3 --date 2017/1/11 -o " + (dir / "out.img").string(),
       "cannot read payload: no file name given"},
      {"image --payload " + (dir / "in/p.bin").string() + " --version 1.3 --date 2017/1/11 -o " + (dir / "in").string(),
       "cannot write output " + (dir / "in").string() + ": a directory"},
  };
  for (const Case& c : cases) {
    expect_error(pack(c.args), c.says, c.args);
    // The output paths that could be created lie directly in dir, so a partly written image or a
    // leftover temporary file there would be listed.
    EXPECT_TRUE(files(dir).empty()) << "left a file behind: " << c.args;
  }
}

TEST_F(PackCli, OutputNeverReplacesItsPayload) {
  const Bytes payload = pattern(100, 3);
  const fs::path p = write("p.bin", payload);
  expect_error(pack("image --payload " + p.string() + " --version 1.3 --date 2017/1/11 -o " + p.string()),
               "would overwrite the input", "-o of the payload");
  // An error message is not enough here: the payload must still hold its bytes, and the folder
  // must hold no second file, such as a temporary one.
  EXPECT_EQ(read(p), payload);
  EXPECT_EQ(files(dir / "in").size(), 1u);
}

TEST_F(PackCli, ManifestOfOwnPayloadsAndImagesIsLaidOutOnTwoKiloByteBoundaries) {
  const Bytes bld = pattern(5000, 7);
  write("bld.bin", bld);
  write("hal.bin", pattern(700, 11));
  ASSERT_EQ(pack("image --payload " + (dir / "in/hal.bin").string() + " --version 5.1 --date 2017/1/11 -o " +
                 (dir / "in/hal.img").string())
                .status,
            0);
  // hal is listed before bld, so the layout check shows that slot order decides and not manifest
  // order. File names are relative to the manifest's folder, as the test does not run the tool
  // from there. JSON has no hexadecimal numbers, so 0xC0000000 is written as 3221225472.
  write("m.json", R"({"images": [
      {"slot": "hal", "image": "hal.img"},
      {"slot": "bld", "payload": "bld.bin", "version": "1.3", "date": "2017/1/11", "mem_addr": 3221225472}]})");
  const fs::path out = dir / "out";
  const auto r = pack("table " + (dir / "in/m.json").string() + " -o " + out.string() + " --depfile " +
                      (out / "images.d").string());
  ASSERT_EQ(r.status, 0) << r.err;

  const auto all = files(out);
  // The four are images.bin, images.S, images.ld and the dependency file images.d.
  ASSERT_EQ(all.size(), 4u);
  const Bytes& area = all.at("images.bin");
  const Bytes hal = read(dir / "in/hal.img");
  // bld (slot 2) first, hal (slot 3) on the next 2048-byte boundary; the area ends on a word.
  ASSERT_EQ(area.size(), 6144 + hal.size());
  EXPECT_EQ(le32(area, 0x0C), 5000u);
  EXPECT_EQ(le32(area, 0x10), 0xC0000000u);
  EXPECT_EQ(le32(area, 0), zlib_crc(bld.data(), bld.size()));
  EXPECT_TRUE(std::equal(bld.begin(), bld.end(), area.begin() + 256));
  // The finished hal image goes in byte for byte, its own header included, whereas bld gets its
  // header from the manifest's values.
  EXPECT_TRUE(std::equal(hal.begin(), hal.end(), area.begin() + 6144));

  const std::string source(all.at("images.S").begin(), all.at("images.S").end());
  EXPECT_NE(source.find("begin_bld_image:\n        .word __kf_images_offset + 0x00000000\n"), std::string::npos);
  // The end is the offset just behind the image's last byte: 6144 + 956 = 7100, written as
  // 00001bbc.
  EXPECT_NE(source.find("end_hal_image:\n        .word __kf_images_offset + 0x" +
                        [&] { char b[16]; std::snprintf(b, sizeof b, "%08zx", 6144 + hal.size()); return std::string(b); }() + "\n"),
            std::string::npos);
  // An empty slot holds a plain 0 without the area's offset added.
  EXPECT_NE(source.find("begin_bst_image:\n        .word 0\n"), std::string::npos);
  const std::string symbols(all.at("images.ld").begin(), all.at("images.ld").end());
  EXPECT_NE(symbols.find("__BEGIN_HAL_IMAGE__ = __kf_images_offset + 0x00001800;"), std::string::npos) << symbols;
  EXPECT_EQ(symbols.find("BST"), std::string::npos) << "symbols of an empty slot";
  const std::string deps(all.at("images.d").begin(), all.at("images.d").end());
  for (const char* in : {"m.json", "bld.bin", "hal.img"}) EXPECT_NE(deps.find(in), std::string::npos) << deps;
}

TEST_F(PackCli, BadManifestGetsOneLineAndLeavesEarlierOutputsAsTheyWere) {
  write("bld.bin", pattern(300, 3));
  write("good.json", R"({"images": [{"slot": "bld", "payload": "bld.bin", "version": "1.3", "date": "2017/1/11"}]})");
  const fs::path out = dir / "out";
  ASSERT_EQ(pack("table " + (dir / "in/good.json").string() + " -o " + out.string()).status, 0);
  // This good run's outputs are the state that each bad manifest below must leave as it was.
  const auto before = files(out);

  Bytes bad_crc = read(out / "images.bin");
  // The area holds one image, a 256-byte header and 300 payload bytes; cutting it to that length
  // makes it a valid image file on its own until the next step.
  bad_crc.resize(256 + 300);
  // Byte 300 is payload byte 44. Changing one bit there leaves the header as it was, so its CRC no
  // longer matches.
  bad_crc[300] ^= 1;
  write("bad_crc.img", bad_crc);

  // Entries that add this have a good version and date, so the complaint must be about the other
  // thing wrong with them.
  const std::string v = R"("version": "1.3", "date": "2017/1/11")";
  struct Case {
    std::string images;
    std::string says;
  };
  // The sample of 262145 bytes is one more than the whole partition: bld has 2 blocks of 64 pages
  // of 2048 bytes, which is 262144.
  const Case cases[] = {
      {R"({"slot": "bld", "sample": 10, )" + v + R"(}, {"slot": "bld", "sample": 20, )" + v + "}", "listed twice"},
      {R"({"slot": "boot", "sample": 10, )" + v + "}", "unknown slot 'boot'"},
      {R"({"slot": "ptb", "sample": 10, )" + v + "}", "takes no image"},
      {R"({"slot": "bld", "sample": 262145, )" + v + "}", "do not fit partition bld of 262144 bytes"},
      {R"({"slot": "bst", "sample": 2049, )" + v + "}", "do not fit partition bst"},
      {R"({"slot": "pba", "sample": 1, )" + v + "}", "do not fit partition pba of 0 bytes"},
      {R"({"slot": "bld", "payload": "none.bin", )" + v + "}", "cannot read payload"},
      {R"({"slot": "bld", "image": "bad_crc.img"})", "crc32 does not match"},
      {R"({"slot": "bld", "sample": 10, "target_count": 1, )" + v + "}", "kilnflash-pack: slot bld: target_count"},
      {R"({"slot": "bld", "sample": 10, "versoin": "1.3", "date": "2017/1/11"})", "unknown key 'versoin'"},
      {R"({"slot": "bld", "sample": 10, "date": "2017/1/11"})", "no version"},
      {R"({"slot": "bld", "sample": -4, )" + v + "}", "does not fit"},
      {R"({"slot": "bld", "sample": 10, "payload": "bld.bin", )" + v + "}", "exactly one of"},
      // Sizes are checked before anything is read or made.
      {R"({"slot": "dsp", "sample": "0xFFFFFFF9", )" + v + "}", "payload of 4294967289 bytes does not fit img_len"},
      {R"({"slot": "bld", "sample": 1073741824, )" + v + "}", "1073741824 bytes do not fit partition bld"},
      {R"({"slot": "bld", "payload": "/dev/zero", )" + v + "}", "cannot read payload /dev/zero: not a regular file"},
      {R"({"slot": "bld", "payload": ".", )" + v + "}", "a directory, not a regular file"},
      {R"({"slot": "bld", "image": "."})", "a directory, not a regular file"},
      {R"({"slot": "bld", "sample": 10, "sample": 20, )" + v + "}", "key \"sample\" is given twice"},
  };
  // Every case writes to the same out folder, so the comparison catches a changed output, a
  // removed one and a new one alike.
  for (const Case& c : cases) {
    write("bad.json", R"({"images": [)" + c.images + "]}");
    expect_error(pack("table " + (dir / "in/bad.json").string() + " -o " + out.string()), c.says, c.images);
    EXPECT_TRUE(files(out) == before) << "outputs changed or left behind: " << c.images;
  }
  write("bad.json", "{\"images\": [");
  expect_error(pack("table " + (dir / "in/bad.json").string() + " -o " + out.string()), "not valid JSON", "cut short");
  expect_error(pack("table " + (dir / "in/none.json").string() + " -o " + out.string()), "cannot read manifest",
               "no manifest");
  expect_error(pack("table " + (dir / "in").string() + " -o " + out.string()), "a directory, not a regular file",
               "a folder as the manifest");
  EXPECT_TRUE(files(out) == before);
}

TEST_F(PackCli, NoOutputReplacesAnInputOrAnotherOutputHoweverItIsNamed) {
  const fs::path p = write("p.bin", pattern(300, 3));
  // This payload has the name of one of the tool's own outputs. Sending the outputs to in/ would
  // therefore overwrite it, which the last case tries.
  write("images.S", pattern(300, 5));
  const fs::path m = write("m.json", R"({"images": [{"slot": "bld", "payload": "p.bin", "version": "1.3", "date": "2017/1/11"}]})");
  const fs::path s = write("s.json", R"({"images": [{"slot": "bld", "payload": "images.S", "version": "1.3", "date": "2017/1/11"}]})");
  const fs::path read_only = write("ro.d", "keep");
  // Root may open such a file for writing all the same, so a trial open would not be enough to
  // refuse it; the permission bits have to be looked at.
  fs::permissions(read_only, fs::perms::owner_read);  // read-only for root too
  // A relative link target is resolved from the folder that holds the link, so this leads to
  // in/p.bin.
  fs::create_symlink("p.bin", dir / "in/link");
  const fs::path out = dir / "out";
  // Fills out first, so the cases below meet a folder and output files that already exist.
  ASSERT_EQ(pack("table " + m.string() + " -o " + out.string()).status, 0);
  const std::string image = "image --payload " + p.string() + " --version 1.3 --date 2017/1/11 -o ";
  const std::string table = "table " + m.string() + " -o " + out.string();
  struct Case {
    std::string args;
    std::string says;
  };
  // The paths name the same file in different ways, through a link, a ./ or a ../ step, so
  // comparing them as text would miss the clash.
  const Case cases[] = {
      {image + (dir / "in/link").string(), "would overwrite the input payload " + p.string()},
      {image + (dir / "in/./p.bin").string(), "would overwrite the input payload"},
      {image + read_only.string(), "the file is read-only"},
      {table + " --depfile " + (out / "images.bin").string(), "are the same file"},
      {table + " --depfile " + (out / "../out/images.ld").string(), "are the same file"},
      {table + " --depfile " + out.string(), "--depfile " + out.string() + ": a directory"},
      {"table " + m.string() + " -o " + (dir / "new").string() + " --depfile " + (dir / "new").string(),
       "are a file and its folder"},
      {table + " --depfile " + m.string(), "would overwrite the input manifest"},
      {table + " --depfile " + read_only.string(), "the file is read-only"},
      {"table " + s.string() + " -o " + (dir / "in").string(), "would overwrite the input slot bld payload"},
  };
  // Taken once, after the good run and all the set-up, so each refused command is held against the
  // same state. It starts from dir, which holds the inputs as well as the outputs.
  const kf::test::FolderState before = kf::test::folder_state(dir);
  for (const Case& c : cases) {
    expect_error(pack(c.args), c.says, c.args);
    EXPECT_TRUE(kf::test::folder_state(dir) == before) << "a file was written, replaced or left behind: " << c.args;
  }
}

}  // namespace
}  // namespace kf::test
