// The files that the host tools read and write: only regular inputs, outputs that replace their file only
// when complete and never replace an input or each other, however the names are spelled.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "kf/sim/files.h"

namespace kf::sim {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, with helpers that make, read and list files in it, and runs
// the input, output, file set and JSON checks there. Refusals arrive as FileError, which error_of
// turns into text so that tests can compare the message. An output leaves its target alone until
// commit, so the tests look at the folder before and after that call. SetUp and TearDown both
// clear the folder, so no test sees the files of another.
class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test name keeps tests of one process apart;
    // remove_all below clears what an earlier process with the same id may have left.
    dir = fs::temp_directory_path() /
          ("kf-files-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Without write access to the folder its entries could not be removed.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  std::string make(const std::string& name, const std::string& text) const {
    std::ofstream(at(name), std::ios::binary) << text;
    return at(name);
  }
  // A file that cannot be opened also gives an empty string, so an empty result alone does not
  // prove that the file exists.
  std::string text(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::set<std::string> names() const {
    std::set<std::string> all;
    for (const auto& e : fs::directory_iterator(dir)) all.insert(e.path().filename().string());
    return all;
  }
  // Gives the message of a FileError, or "accepted" when nothing is thrown. Exceptions of other
  // types pass through and fail the test.
  template <typename F>
  static std::string error_of(F&& f) {
    try {
      f();
    } catch (const FileError& e) {
      return e.what();
    }
    return "accepted";
  }
  fs::path dir;
};

TEST_F(HostFiles, SkippedBytesAreHolesOfZerosTheTrailingOneIncluded) {
  OutputFile out(at("sparse"), "image");
  out.write("ab");
  out.skip(std::uint64_t{1} << 30);
  out.write("c");
  out.skip(10);
  out.commit();
  struct stat st {};
  ASSERT_EQ(::stat(at("sparse").c_str(), &st), 0);
  // 2 bytes, the gap of 2^30, 1 byte and the trailing 10 make 2^30 + 13; the last skip must count
  // although no write follows it.
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), (std::uint64_t{1} << 30) + 13);
  // st_blocks counts units of 512 bytes. The temporary folder has to be on a file system that
  // supports holes.
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, std::uint64_t{1} << 20) << "the gap takes no space";
  std::ifstream in(at("sparse"), std::ios::binary);
  std::string head(4, '?');
  in.read(head.data(), 4);
  // The length is given because the literal holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(head, std::string("ab\0\0", 4));
  in.seekg((std::int64_t{1} << 30) + 2);
  std::string tail(11, '?');
  in.read(tail.data(), 11);
  EXPECT_EQ(tail, std::string("c\0\0\0\0\0\0\0\0\0\0", 11));
}

TEST_F(HostFiles, InputsAreRegularFilesOnly) {
  const std::string small = make("small", "12345");
  fs::create_directory(dir / "folder");
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {at("none"), at("none") + ": no such file"},
      {at("folder"), at("folder") + ": a directory, not a regular file"},
      {at("fifo"), at("fifo") + ": not a regular file"},  // refused, not waited on
      {"/dev/zero", "/dev/zero: not a regular file"},
      {"", ": no file name given"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { InputFile(c.path, "dump"); }), "cannot read dump" + std::string(c.path.empty() ? "" : " ") + c.says);
  }
  const InputFile in(small, "dump");
  EXPECT_EQ(in.size(), 5u);
  // The argument is the largest size accepted: 5 bytes pass a limit of 5, and the next check shows
  // a limit of 4 refusing them.
  EXPECT_EQ(in.read_all(5), (std::vector<std::uint8_t>{'1', '2', '3', '4', '5'}));
  EXPECT_EQ(error_of([&] { in.read_all(4); }), "cannot read dump " + small + ": 5 bytes, more than 4");
  std::uint8_t b[2];
  // Byte 4 exists and byte 5 does not: a read across the end is refused as a whole, not cut short.
  EXPECT_EQ(error_of([&] { in.read_at(4, b, 2); }), "cannot read dump " + small + ": the file ends at byte 5");
}

TEST_F(HostFiles, AnOutputReplacesItsFileOnlyWhenCommittedAndKeepsItsMode) {
  const std::string file = make("out.bin", "old");
  ::chmod(file.c_str(), 0640);
  // A file that already has the obvious temporary name must come through both the abandoned and
  // the committed output unchanged.
  const std::string users_own = make("out.bin.tmp", "the user's own file");
  {
    OutputFile out(file, "--json");
    EXPECT_TRUE(out.exists());
    out.write("new");
    // finish does not replace the target; the output is given up when it goes out of scope without
    // a commit.
    out.finish();
    EXPECT_EQ(text(file), "old") << "replaced before commit";
  }
  EXPECT_EQ(text(file), "old") << "an output given up leaves the file";
  EXPECT_EQ(names(), (std::set<std::string>{"out.bin", "out.bin.tmp"})) << "a temporary file left behind";

  OutputFile out(file, "--json");
  out.write(std::string(100000, 'x'));  // more than one buffer
  out.commit();
  EXPECT_EQ(text(file), std::string(100000, 'x'));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. The new contents carry the 0640 of the file they replaced.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(text(users_own), "the user's own file");
  EXPECT_EQ(names(), (std::set<std::string>{"out.bin", "out.bin.tmp"}));

  // A new file gets the mode the umask leaves.
  const mode_t mask = ::umask(022);
  // Created and committed under the umask set above: 0666 without 022 leaves 0644. The old mask
  // comes back afterwards because it belongs to the whole process.
  OutputFile fresh(at("fresh"), "--json");
  EXPECT_FALSE(fresh.exists());
  fresh.commit();
  ::umask(mask);
  ASSERT_EQ(::stat(at("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(text(at("fresh")), "");
}

TEST_F(HostFiles, AnOutputThroughASymbolicLinkWritesItsTarget) {
  fs::create_directory(dir / "real");
  make("real/old.dump", "old");
  // This link is relative, resolved from its own folder, and its target exists; the next is
  // absolute and its target is yet to be made.
  fs::create_symlink("real/old.dump", dir / "link.dump");
  fs::create_symlink(dir / "real/new.dump", dir / "dangling.dump");
  for (const char* link : {"link.dump", "dangling.dump"}) {
    OutputFile out(at(link), "--nand-dump");
    out.write("new");
    out.commit();
    // Replacing the link itself would also make the text match, so the link has to be checked
    // separately.
    EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    EXPECT_EQ(text(at(link)), "new") << link;
  }
  EXPECT_EQ(text(at("real/old.dump")), "new");
  EXPECT_EQ(text(at("real/new.dump")), "new");
}

TEST_F(HostFiles, AnOutputThatCannotBeWrittenIsRefusedBeforeAnyWrite) {
  fs::create_directory(dir / "folder");
  const std::string read_only = make("read-only", "keep");
  ::chmod(read_only.c_str(), 0444);  // read-only for root too: no write permission at all
  make("plain", "x");
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {at("folder"), "a directory, not a regular file"},
      {read_only, "the file is read-only"},
      {at("missing/out"), "there is no folder " + at("missing")},
      {at("plain/out"), at("plain") + " is not a folder"},
      {"", "no file name given"},
  };
  for (const auto& c : cases) {
    const std::string e = error_of([&] { OutputFile(c.path, "--nand-dump"); });
    // rfind from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(e.rfind("cannot write --nand-dump", 0), 0u) << e;
    EXPECT_NE(e.find(c.says), std::string::npos) << c.path << ": " << e;
  }
  EXPECT_EQ(text(read_only), "keep");
  if (::geteuid() != 0) {  // root may create files in any folder
    fs::permissions(dir / "folder", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NE(error_of([&] { OutputFile(at("folder/out"), "--json"); }).find("cannot create files in"), std::string::npos);
  }
  // A stream holds no file to lose: it is written as it is, never replaced.
  OutputFile null("/dev/null", "--console");
  null.write("gone");
  null.commit();
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // Folders that are to be made are made when the file is written.
  OutputFile made(at("missing/deeper/out"), "output", true);
  // The third argument lets the missing folders through, which the "missing/out" case above
  // refuses; constructing the output must not make them yet.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  made.commit();
  EXPECT_TRUE(fs::is_regular_file(dir / "missing/deeper/out"));
}

TEST_F(HostFiles, TheSameFileIsFoundHoweverItIsSpelled) {
  const std::string input = make("image.bin", "image");
  fs::create_directory(dir / "sub");
  fs::create_symlink("image.bin", dir / "link");
  // A hard link has a path of its own that leads to no other name, so only the identity of the
  // file can reveal it.
  fs::create_hard_link(dir / "image.bin", dir / "hard");
  for (const std::string& spelling : {input, at("./image.bin"), at("sub/../image.bin"), at("link"), at("hard")}) {
    FileSet files;
    files.add_input(input, "image");
    EXPECT_EQ(error_of([&] { files.add_output(spelling, "--console"); }),
              "--console " + spelling + " would overwrite the input image " + input);
    // Registered the other way round, the clash must be found by add_input and give the same
    // message.
    FileSet reversed;
    reversed.add_output(spelling, "--console");
    EXPECT_EQ(error_of([&] { reversed.add_input(input, "image"); }),
              "--console " + spelling + " would overwrite the input image " + input);
  }
  FileSet files;
  files.add_output(at("new.json"), "--json");
  // new.json does not exist yet, so here the match has to come from the resolved path and not from
  // an existing file.
  EXPECT_EQ(error_of([&] { files.add_output(at("sub/../new.json"), "--console"); }),
            "--console " + at("sub/../new.json") + " and --json " + at("new.json") + " are the same file");
  EXPECT_EQ(error_of([&] { files.add_output(at("other.json"), "--console"); }), "accepted");
  files.add_output("/dev/null", "--dump-mem");
  EXPECT_EQ(error_of([&] { files.add_output("/dev/null", "--dump-mem"); }), "accepted") << "a stream takes both";
  files.add_input(at("not-there"), "scenario");  // left to its reader
  files.commit();
  // The refused additions above leave the set usable: its accepted outputs are committed, even
  // though nothing was written to them.
  EXPECT_TRUE(fs::exists(dir / "new.json") && fs::exists(dir / "other.json"));
}

TEST_F(HostFiles, JsonFilesGiveEachKeyOnce) {
  // A key is repeated only within one object: "b" occurs in four separate objects of the third
  // case. Byte 7 of the fourth is just past its six characters, where the value is missing, and
  // 1e999 exceeds the range of a double.
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {R"({"seed": 1, "seed": 2})", ": key \"seed\" is given twice"},
      {R"({"a": {"b": 1, "b": 1}})", ": key \"b\" is given twice"},
      {R"({"a": {"b": 1}, "c": {"b": 2}, "d": [{"b": 3}, {"b": 4}]})", "accepted"},
      {R"({"a": )", " is not valid JSON (byte 7)"},
      {R"({"seed": 1e999})", " holds a number out of range"},
  };
  for (const auto& c : cases) {
    const std::string path = make("s.json", c.text);
    const std::string e = error_of([&] { read_json_file(path, "scenario", 1000); });
    EXPECT_EQ(e, c.says == std::string("accepted") ? c.says : "scenario " + path + c.says) << c.text;
  }
}

}  // namespace
}  // namespace kf::sim
