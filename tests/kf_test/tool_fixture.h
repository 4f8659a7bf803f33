// Running a tool of the tree as a user does (its exit status and what it printed, standard error
// included), with a fresh temporary folder per test for the files it reads and writes, and the state of
// the files in a folder, to show that a refused run left them all as they were.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

namespace kf::test {

struct CommandResult {
  int status;  // exit status, -1 when the command did not exit normally
  std::string out;
};

inline CommandResult run_command(const std::string& command) {
  const std::string cmd = command + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  CommandResult r{-1, {}};
  if (!p) return r;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  const int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// A refused run: status 2 and one line that says `says`.
inline void expect_refused(const CommandResult& r, const std::string& says, const std::string& args) {
  EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
  EXPECT_NE(r.out.find(says), std::string::npos) << args << "\n" << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << args << "\n" << r.out;
}

// What identifies each file under a folder: inode, size, time of change and mode, so that a file replaced
// or written shows, and so do files added or taken away.
using FolderState = std::map<std::string, std::tuple<ino_t, off_t, std::int64_t, mode_t>>;
inline FolderState folder_state(const std::filesystem::path& dir) {
  FolderState state;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_directory() && !e.is_symlink()) continue;
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    state[e.path().lexically_relative(dir).string()] = {st.st_ino, st.st_size,
                                                        st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec, st.st_mode};
  }
  return state;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("kf-" + std::string(t->test_suite_name()) + "-" + std::to_string(::getpid()) + "-" + t->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  nlohmann::json json(const std::filesystem::path& p) {
    std::ifstream in(p);
    return nlohmann::json::parse(in);
  }
  std::filesystem::path dir;
};

}  // namespace kf::test
