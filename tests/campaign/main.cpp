// kf_campaign: seeded whole runs of kilnflash-sim on boards drawn from each case's seed, each run judged by
// what kilnflash-inspect reads on the flash and the card it left, in parallel, with the campaign's figures
// at the end. Case i of a campaign has the seed SEED + i; `--case SEED` repeats one case, and `--keep DIR`
// keeps the files of every case that disagrees.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "tests/campaign/board.h"
#include "tests/campaign/judge.h"
#include "tests/campaign/runner.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

struct Options {
  std::uint64_t runs = 100;
  std::uint64_t seed = 1;
  std::optional<std::uint64_t> one_case;
  unsigned jobs = 1;
  // Filled by position, so the order must stay sim, inspect, image; the instruction budget and the
  // time limit keep the defaults of CampaignTools.
  CampaignTools tools{KF_CAMPAIGN_SIM, KF_CAMPAIGN_INSPECT, KF_CAMPAIGN_IMAGE};
  std::string work, keep;
};

// Counters of one worker while it runs, and of the whole campaign once merged. `bad_blocks` and
// `cards` are counted per case, `boots` per run, `known` per finding.
struct Figures {
  std::uint64_t runs = 0, cases = 0, reused = 0, programmed = 0, bad_blocks = 0, cards = 0;
  std::map<std::string, std::uint64_t> boots, failed, fired, disagreements, known, known_runs;
  std::uint64_t runs_disagreeing = 0;

  // Sums field by field, so a counter added to the struct must be added here too, or it is lost
  // when its worker ends.
  void add(const Figures& o) {
    runs += o.runs, cases += o.cases, reused += o.reused, programmed += o.programmed, bad_blocks += o.bad_blocks;
    cards += o.cards, runs_disagreeing += o.runs_disagreeing;
    const auto merge = [](std::map<std::string, std::uint64_t>& mine, const std::map<std::string, std::uint64_t>& theirs) {
      for (const auto& [k, n] : theirs) mine[k] += n;
    };
    merge(boots, o.boots), merge(failed, o.failed), merge(fired, o.fired);
    merge(disagreements, o.disagreements), merge(known, o.known), merge(known_runs, o.known_runs);
  }
};

// Gives the total and its parts in key order: counts a 2 and b 3 give "5 (a 2, b 3)", and an empty
// map gives just "0".
std::string sum_text(const std::map<std::string, std::uint64_t>& m) {
  std::uint64_t total = 0;
  std::string each;
  for (const auto& [k, n] : m) {
    total += n;
    each += (each.empty() ? "" : ", ") + k + " " + std::to_string(n);
  }
  return std::to_string(total) + (each.empty() ? "" : " (" + each + ")");
}

// The boards are made before the workers start and only read afterwards. `mutex_` guards what the
// workers write in common, `figures_` and the standard output; it is not recursive, so code that
// holds it must not lock it again.
class Campaign {
 public:
  explicit Campaign(const Options& o) : o_(o) {}

  int run() {
    std::vector<Board> boards;
    if (o_.one_case) {
      boards.push_back(make_board(*o_.one_case));
    } else {
      // The limit counts runs, not cases, so the last board is cut to fit: with a limit of 5 and
      // boards of 3 and 4 runs, the second keeps 2. A board needs at least one run, or the count
      // would not advance.
      for (std::uint64_t runs = 0, s = o_.seed; runs < o_.runs; ++s) {
        boards.push_back(make_board(s));
        Board& b = boards.back();
        if (runs + b.runs.size() > o_.runs) b.runs.resize(o_.runs - runs);
        runs += b.runs.size();
      }
    }
    fs::create_directories(work_);
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < std::max(1u, o_.jobs); ++j) {
      workers.emplace_back([&] {
        Figures mine;
        // The atomic increment hands each index to one worker, so the runs of a case stay on one
        // thread and in order; the figures gather in `mine` and are merged under the lock once, at
        // the end.
        for (std::size_t i; (i = next++) < boards.size();) run_case(boards[i], mine);
        const std::lock_guard lock(mutex_);
        figures_.add(mine);
      });
    }
    for (std::thread& w : workers) w.join();
    std::error_code ec;
    // A folder named with --work stays; a failed removal of the default one lands in `ec` and does
    // not alter the result.
    if (o_.work.empty()) fs::remove_all(work_, ec);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    print(seconds);
    return figures_.disagreements.empty() ? 0 : 1;
  }

 private:
  void run_case(const Board& b, Figures& f) {
    const fs::path dir = work_ / ("case-" + std::to_string(b.seed));
    // A --work folder can still hold this case from before, and run_board would take a leftover
    // dump or card image for one that the new run made.
    fs::remove_all(dir);
    fs::create_directories(dir);
    ++f.cases;
    f.bad_blocks += b.bad_blocks.size();
    bool disagrees = false;
    std::vector<RunOutput> earlier;
    for (std::size_t r = 0; r < b.runs.size(); ++r) {
      RunOutput out = run_board(o_.tools, b, r, dir);
      // judge_run takes the index of this run from `earlier.size()`, so `out` joins the list only
      // after it has been judged.
      const Verdict v = judge_run(b, out, earlier);
      ++f.runs;
      ++f.boots[boot_name(b.boot)];
      if (r > 0) ++f.reused;
      if (r == 0 && !b.card.empty()) ++f.cards;
      f.programmed += v.programmed;
      for (const auto& [k, c] : v.failed) f.failed[k] += c;
      for (const auto& [k, c] : v.fired) f.fired[k] += c;
      std::set<std::string> kinds;
      for (const Finding& k : v.known) {
        ++f.known[k.kind];
        // The set starts empty for each run: three findings of one kind add 3 to `known` but 1 to
        // `known_runs`.
        if (kinds.insert(k.kind).second) ++f.known_runs[k.kind];
      }
      if (!v.disagreements.empty()) {
        disagrees = true;
        ++f.runs_disagreeing;
        // Held over the whole block so that the findings of one run and their repeat line are not
        // mixed with another worker's.
        const std::lock_guard lock(mutex_);
        for (const Finding& d : v.disagreements) {
          ++f.disagreements[d.kind];
          std::cout << "case " << b.seed << " run " << r << " (" << board_text(b) << "): " << d.kind << ": " << d.detail
                    << "\n";
        }
        std::cout << "  repeat: kf_campaign --case " << b.seed << " --image " << o_.tools.image << " --keep DIR\n" << std::flush;
      }
      earlier.push_back(std::move(out));
    }
    std::error_code ec;
    if (disagrees && !o_.keep.empty()) {
      fs::create_directories(o_.keep);
      // A rename onto a folder with files in it fails, so the old one goes first. A rename cannot
      // cross file systems either, such as from /dev/shm to a disk, and then the copy takes over.
      fs::remove_all(fs::path(o_.keep) / dir.filename(), ec);
      fs::rename(dir, fs::path(o_.keep) / dir.filename(), ec);
      if (ec) fs::copy(dir, fs::path(o_.keep) / dir.filename(), fs::copy_options::recursive, ec);
    }
    fs::remove_all(dir, ec);
  }

  void print(double seconds) const {
    const Figures& f = figures_;
    std::cout << "campaign: " << f.runs << " runs in " << f.cases << " cases from seed "
              << (o_.one_case ? *o_.one_case : o_.seed) << ", image " << o_.tools.image << ", " << static_cast<int>(seconds + 0.5)
              << " s on " << o_.jobs << " jobs\n"
              << "  boots: " << sum_text(f.boots) << "; with a card " << f.cards << "; on the dump of an earlier run "
              << f.reused << "\n"
              << "  images programmed: " << f.programmed << "; failed: " << sum_text(f.failed) << "\n"
              << "  factory-bad blocks: " << f.bad_blocks << "; NAND faults fired: " << sum_text(f.fired) << "\n"
              << "  disagreements: " << sum_text(f.disagreements) << " in " << f.runs_disagreeing << " runs\n";
    for (const std::string& k : kDisagreementKinds) std::cout << "    " << k << ": " << (f.disagreements.count(k) ? f.disagreements.at(k) : 0) << "\n";
    std::uint64_t known = 0;
    for (const auto& [k, n] : f.known) known += n;
    std::cout << "  known outcomes, counted apart: " << known << " findings\n";
    for (const std::string& k : kKnownKinds) {
      const auto n = [&](const std::map<std::string, std::uint64_t>& m) { return m.count(k) ? m.at(k) : 0; };
      std::cout << "    " << k << ": " << n(f.known) << " in " << n(f.known_runs) << " runs\n";
    }
  }

  static fs::path work_dir(const std::string& given) {
    if (!given.empty()) return given;
    // The dumps are written and read once per run: memory-backed storage spares the disk when it has room.
    fs::path base = fs::temp_directory_path();
    std::error_code ec;
    // When the query fails, `available` is the largest value and would pass the size test, hence
    // the check of `ec`. The bound of 4 << 30 bytes is 4 GiB.
    if (fs::space("/dev/shm", ec).available > (std::uintmax_t{4} << 30) && !ec) base = "/dev/shm";
    return base / ("kf-campaign-" + std::to_string(::getpid()));
  }

  const Options& o_;
  fs::path work_ = work_dir(o_.work);
  std::mutex mutex_;
  Figures figures_;
};

}  // namespace
}  // namespace kf::test

// Exit status: 0 without disagreements, 1 with some, 2 when an exception arrives here; on bad
// arguments or --help, CLI11_PARSE returns from main itself with the parser's own code.
int main(int argc, char** argv) {
  kf::test::Options o;
  CLI::App app{"kf_campaign: seeded whole runs of kilnflash-sim, each judged by kilnflash-inspect"};
  app.add_option("--runs", o.runs, "runs of the campaign (default 100)");
  app.add_option("--seed", o.seed, "seed of its first case; case i has seed SEED + i (default 1)");
  app.add_option("--case", o.one_case, "run only the case of this seed, all its runs");
  app.add_option("--jobs", o.jobs, "cases run in parallel (default 1)");
  app.add_option("--sim", o.tools.sim, "kilnflash-sim")->capture_default_str();
  app.add_option("--inspect", o.tools.inspect, "kilnflash-inspect")->capture_default_str();
  app.add_option("--image", o.tools.image, "the image the runs program")->capture_default_str();
  app.add_option("--max-instructions", o.tools.max_instructions, "instruction budget of each run")->capture_default_str();
  app.add_option("--work", o.work, "folder for the runs' files (default a fresh one, removed afterwards)");
  app.add_option("--keep", o.keep, "keep the files of every case that disagrees in this folder");
  CLI11_PARSE(app, argc, argv);
  try {
    return kf::test::Campaign(o).run();
  } catch (const std::exception& e) {
    std::cerr << "kf_campaign: " << e.what() << "\n";
    return 2;
  }
}
