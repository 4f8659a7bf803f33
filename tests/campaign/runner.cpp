// Runs of the campaign's boards through the tools, as a user runs them.
#include "tests/campaign/runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern "C" char** environ;

namespace kf::test {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parsing without exceptions marks bad input as discarded, so a report that is missing or cut
// short, say by a killed tool, ends as nullopt rather than as an exception.
std::optional<Json> read_json(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  Json j = Json::parse(in, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace

// Spawns the tool, polls for its end and reads the log back into `out`. `args` must not be empty,
// and `args[0]` must be a path, since posix_spawn does not search PATH; argv only points into the
// strings of `args`.
ToolOutput run_tool(const std::vector<std::string>& args, const fs::path& log, unsigned limit_s) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The actions run in order: descriptor 1 must already be the log when it is copied to 2, or the
  // errors would go to the campaign's own output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ToolOutput t;
  if (spawned != 0) {
    t.out = "cannot start " + args[0] + ": " + std::strerror(spawned);
    return t;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
  int raw = 0;
  // Waits for this pid alone, so that workers do not reap each other's tools. WNOHANG gives 0
  // while the tool still runs, which leaves room to check the deadline; after the kill, the
  // blocking wait reaps the child so that no zombie stays.
  while (::waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      t.out = read_text(log) + "\nkilled after " + std::to_string(limit_s) + " s\n";
      return t;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  t.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  t.out = read_text(log);
  return t;
}

ToolOutput inspect_dump(const CampaignTools& tools, const Board& board, std::size_t run, const fs::path& dir,
                        bool by_markers) {
  // Keeps the files of both inspections of a run apart: for run 2, inspect-2.json and
  // inspect-markers-2.json.
  const std::string n = (by_markers ? "markers-" : "") + std::to_string(run);
  std::vector<std::string> inspect = {tools.inspect, (dir / "nand.dump").string(), "--image", tools.image, "--json",
                                      (dir / ("inspect-" + n + ".json")).string()};
  const std::vector<std::string> part = inspect_part_args(board);
  inspect.insert(inspect.end(), part.begin(), part.end());
  if (by_markers) inspect.push_back("--by-markers");
  ToolOutput t = run_tool(inspect, dir / ("inspect-" + n + ".txt"), tools.time_limit_s);
  t.json = read_json(dir / ("inspect-" + n + ".json"));
  return t;
}

// nand.dump and card.img have one name for all runs of the case, so the runs must go one at a time
// and in order in `dir`, and each is inspected here before the next can change them.
RunOutput run_board(const CampaignTools& tools, const Board& board, std::size_t run, const fs::path& dir) {
  const std::string n = std::to_string(run);
  const fs::path dump = dir / "nand.dump", card = dir / "card.img";
  std::vector<std::string> sim = {tools.sim, tools.image, "--quiet", "--max-instructions",
                                  std::to_string(tools.max_instructions), "--console",
                                  (dir / ("console-" + n + ".txt")).string(), "--json",
                                  (dir / ("run-" + n + ".json")).string(), "--nand-dump", dump.string()};
  if (!board.card.empty()) sim.insert(sim.end(), {"--sd-image", card.string()});
  const std::vector<std::string> args = sim_board_args(board, run);
  sim.insert(sim.end(), args.begin(), args.end());
  {
    // The block closes the file before the simulator starts, so the command is written out even
    // when the run has to be killed.
    std::ofstream command(dir / ("command-" + n + ".txt"));
    for (const std::string& a : sim) command << a << " ";
    command << "\n";
  }

  RunOutput out;
  out.sim = run_tool(sim, dir / ("sim-" + n + ".txt"), tools.time_limit_s);
  out.sim.json = read_json(dir / ("run-" + n + ".json"));
  out.console = read_text(dir / ("console-" + n + ".txt"));
  if (board.boot != Boot::spi && fs::exists(dump)) {
    out.nand = inspect_dump(tools, board, run, dir);
    // Only an explicit false asks for the second inspection; a missing entry reads as null, which
    // does not equal false.
    if (out.nand->json && (*out.nand->json)["bbt"]["consistent"] == false) {
      out.nand_by_markers = inspect_dump(tools, board, run, dir, true);
    }
  }
  if (!board.card.empty() && fs::exists(card)) {
    out.card = run_tool({tools.inspect, "--sd-image", card.string(), "--image", tools.image, "--json",
                         (dir / ("card-" + n + ".json")).string()},
                        dir / ("card-" + n + ".txt"), tools.time_limit_s);
    out.card->json = read_json(dir / ("card-" + n + ".json"));
  }
  return out;
}

}  // namespace kf::test
