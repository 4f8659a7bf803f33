// The judge of one whole run. It reads only what the tools report: kilnflash-sim's JSON report, console
// and closing lines, and kilnflash-inspect's findings on the dump and the card image. What the flash
// shows is first collected as findings of their area (an image partition, the bad-block table, the
// records of ptb, the media partitions); each is then held against the outcomes known and accepted,
// by the faults that fired, before it counts as a disagreement.
#include "tests/campaign/judge.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "kf/sim/nand_part.h"
#include "kf/sim/partitions.h"
#include "kf_test/flprog_texts.h"
#include "tools/pack/format.h"

namespace kf::test {

const std::vector<std::string> kDisagreementKinds = {
    "simulator error",
    "hang",
    "exception",
    "unclaimed device access",
    "device misuse",
    "partial-program violation",
    "card touched",
    "result block",
    "console",
    "programmed image not on the flash",
    "media partitions",
    "partition records",
    "bad-block table",
    "inspector error",
};

const std::vector<std::string> kKnownKinds = {
    "marks beyond the partial-program limit on a block that refused to erase",
    "a block the table holds worn bad whose marks could not be written",
    "a stale bad-block table copy in a block that refused to erase or to take its marks",
    "a stale copy met first by a reader's search, which starts at a block whose marks could not be written: the table's findings",
    "no bad-block table copy: bank 0 has no block outside the firmware partitions: the stale table's findings",
    "a marker read with a flipped bit: a good block taken as bad",
    "a failed image's old entry kept over its rewritten blocks",
    "a meta record whose write failed, as the result block reports",
    "a failed partition-table write, as the result block reports: no meta record, and the images before it lose their entries",
    "no media sizing: no partition-table write of the run succeeded",
    "a media partition whose sizing failed during the run and that fits on the flash it left",
    "sector-medium boot: nothing written, the card is never started",
};

namespace {

using sim::kPartitionNames;

enum Known : std::size_t {
  kMarksOnUnerasable,
  kUnmarkable,
  kStaleCopy,
  kStaleCopyFirst,
  kNoCopyRoom,
  kFlippedMarker,
  kStaleEntry,
  kMetaFailed,
  kTableWriteFailed,
  kNoSizing,
  kSizedEarlier,
  kSectorMedium,
};

constexpr std::uint32_t kResultMagic = 0xB0329AC3;
constexpr std::uint32_t kLengthMask = 0x00FFFFFF;
constexpr unsigned kCodeShift = 24;
constexpr std::uint32_t kMediaCode = 11;  // a media partition whose sizing failed
constexpr std::uint32_t kProgramFailed = 6;
constexpr std::uint32_t kSetPtbFailed = 8;
constexpr std::uint32_t kSetMetaFailed = 19;
constexpr std::uint32_t kMarkerPages = 4;  // factory marks in pages 0 and 1, worn marks in pages 2 and 3
constexpr std::uint32_t kIdRaw = 15, kIdPrf = 18, kIdCal = 19;
const std::string kClosing = "\r\n\t- Program Terminated -\r\n";
const std::string kReportHead = "\r\n------ Report ------\r\n";
const std::string kNoFlash = "\r\nthe boot medium has no flash to program\r\n";

std::string name_of(std::uint32_t id) { return std::string(kPartitionNames[id]); }
std::string hex(std::uint32_t v) {
  char s[11];
  std::snprintf(s, sizeof s, "0x%08x", v);
  return s;
}
bool starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string failure_text(std::uint32_t magnitude) {
  for (const FailureLine& l : failure_lines()) {
    if (static_cast<std::uint32_t>(-l.code) == magnitude) return l.text;
  }
  return "\r\nfailed: (error -" + std::to_string(magnitude) + ")!\r\n";
}
// "program image failed", for the figures.
std::string failure_name(std::uint32_t magnitude) {
  const std::string t = failure_text(magnitude);
  const std::size_t open = t.find('('), close = t.rfind(')');
  return open == std::string::npos ? t : t.substr(open + 1, close - open - 1);
}

// What the inspector finds on the flash, by area, before it is judged.
enum class Area { image, bbt, records, media };
struct FlashFinding {
  Area area;
  std::uint32_t id;  // the image partition
  std::string kind, text;
};

class Judge {
 public:
  Judge(const Board& board, const RunOutput& out, const std::vector<RunOutput>& earlier)
      : board_(board), out_(out), earlier_(earlier) {}

  Verdict judge() {
    if (!out_.sim.json) {
      disagree("simulator error", "exit status " + std::to_string(out_.sim.status) + ", no report: " + last_line(out_.sim.out));
      return std::move(v_);
    }
    const Json& r = *out_.sim.json;
    read_faults(r["nand"]);
    devices(r);
    const std::string stop = r.value("stop", "");
    if (stop == "budget") {
      disagree("hang", "ran out of its instruction budget at pc " + hex(r.value("pc", 0u)));
    } else if (stop == "exception") {
      disagree("exception", r.value("handler", "?") + " handler at pc " + hex(r.value("pc", 0u)));
    } else if (stop != "done") {
      disagree("simulator error", "stop " + stop + ": " + r.value("fault", ""));
    } else if (out_.sim.status != 0) {
      disagree("simulator error", "exit status " + std::to_string(out_.sim.status) + ": " + last_line(out_.sim.out));
    }
    if (stop != "done") return std::move(v_);

    if (board_.boot == Boot::spi) {
      early_end(r);
    } else {
      result_and_console(r);
      judge_flash();
    }
    return std::move(v_);
  }

 private:
  void disagree(const std::string& kind, const std::string& detail) { v_.disagreements.push_back({kind, detail}); }
  void known(Known which, const std::string& detail) { v_.known.push_back({kKnownKinds[which], detail}); }
  void flash(Area area, std::uint32_t id, const std::string& kind, const std::string& text) {
    flash_.push_back({area, id, kind, text});
  }

  static std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const std::size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
  }

  // The faults that fired: erase failures and programs of the mark pages that failed (in any run of the
  // case: a block keeps what it held), and reads that flipped a marker bit, in this run.
  void read_faults(const Json& nand) {
    const std::uint32_t marker = sim::spare_layout(board_.description.geometry.main_bytes).marker_byte;
    const auto kept = [&](const Json& f) {
      const std::uint32_t block = f["block"], page = f["page"];
      if (f["kind"] == "erase") erase_failed_.insert(block);
      if (f["kind"] == "program" && page >= 2 && page < kMarkerPages) unmarkable_.insert(block);
    };
    for (const RunOutput& e : earlier_) {
      if (!e.sim.json) continue;
      for (const Json& f : (*e.sim.json)["nand"]["faults_fired"]) kept(f);
    }
    for (const Json& f : nand["faults_fired"]) {
      const std::uint32_t block = f["block"];
      ++v_.fired[f["kind"].get<std::string>()];
      kept(f);
      unsigned byte = 0, bit = 0, b = 0, p = 0;
      const std::string what = f["what"];
      if (f["kind"] == "flip" && std::sscanf(what.c_str(), "read of block %u page %u flipped spare byte %u bit %u", &b, &p, &byte, &bit) == 4 &&
          p < kMarkerPages && byte == marker) {
        flipped_markers_.insert(block);
      }
    }
  }

  // What the device models saw: accesses no model claims, misuse of the flash controller and the DMA,
  // programs beyond the part's limit, and any command to a card.
  void devices(const Json& r) {
    for (const Json& a : r.value("unclaimed", Json::array())) disagree("unclaimed device access", a.dump());
    const Json& nand = r["nand"];
    const Json& ctl = nand["controller"];
    for (const Json& e : ctl["protocol_errors"]) disagree("device misuse", "flash controller: " + e["what"].get<std::string>());
    for (const Json& e : nand["dma"]["errors"]) disagree("device misuse", "DMA: " + e["what"].get<std::string>());
    if (ctl["absent_bank_accesses"] != 0) disagree("device misuse", "accesses to an absent bank: " + ctl["absent_bank_accesses"].dump());
    if (nand["factory_bad_erases"] != 0) disagree("device misuse", "erases of factory-bad blocks: " + nand["factory_bad_erases"].dump());
    if (nand["write_protect_refusals"] != 0) disagree("device misuse", "write-protect refusals: " + nand["write_protect_refusals"].dump());

    for (const Json& v : nand["partial_program_violations"]) {
      const std::uint32_t block = v["block"], page = v["page"];
      const std::string what = "block " + std::to_string(block) + " page " + std::to_string(page) + " programmed " +
                               v["programs"].dump() + " times (limit " + v["limit"].dump() + ")";
      // A mark goes onto pages 2 and 3 of a block that has just refused to erase.
      if (page >= 2 && page < kMarkerPages && erase_failed_.count(block)) {
        known(kMarksOnUnerasable, what);
      } else {
        disagree("partial-program violation", what);
      }
    }
    for (const Json& host : r["sd"]) {
      if (!host["commands"].empty()) disagree("card touched", "SD host " + host["host"].dump() + ": " + host["commands"].dump());
    }
  }

  // A boot medium without flash: the run ends after the banner with no magic, and touches no flash.
  void early_end(const Json& r) {
    const Json& result = r["result"];
    if (result["magic"] != false || result["words"] != Json(std::vector<std::uint32_t>(22, 0))) {
      disagree("result block", "an early end leaves the block cleared without the magic: " + result["words"].dump());
    }
    if (out_.console.find(kNoFlash) == std::string::npos) disagree("console", "no line on the boot medium without flash");
    if (r["flash_busy_ns"] != 0) disagree("device misuse", "flash busy on a boot medium without flash");
  }

  // The images that the image file carries, by slot, with the length the result block must hold.
  struct Slot {
    std::uint32_t id;
    std::uint32_t extent;
    bool refused;
  };
  std::vector<Slot> slots() const {
    std::vector<Slot> s;
    if (!out_.nand || !out_.nand->json) return s;
    const Json& image = (*out_.nand->json)["image"];
    if (image.is_null()) return s;
    for (const Json& slot : image["slots"]) {
      const auto at = std::find(tools::kSlotNames.begin(), tools::kSlotNames.end(), slot["slot"].get<std::string>());
      const auto id = static_cast<std::uint32_t>(at - tools::kSlotNames.begin());
      s.push_back({id, slot["img_len"].get<std::uint32_t>() + tools::kHeaderBytes, !slot["refused"].is_null()});
    }
    return s;
  }

  void inspector_ok(const std::optional<ToolOutput>& t, const char* what) {
    if (t && t->json && (t->status == 0 || t->status == 1)) return;
    disagree("inspector error", std::string(what) + ": exit status " + std::to_string(t ? t->status : -1) + ": " +
                                    last_line(t ? t->out : std::string()));
  }

  void result_and_console(const Json& r) {
    const Json& result = r["result"];
    if (result.is_null() || result["magic"] != true) {
      disagree("result block", "no magic at the end of a run that programs");
      return;
    }
    words_ = result["words"].get<std::vector<std::uint32_t>>();
    if (words_.size() != 22 || words_[0] != kResultMagic) {
      disagree("result block", "not 22 words behind the magic");
      words_.clear();
      return;
    }
    inspector_ok(out_.nand, "NAND dump");
    if (!board_.card.empty()) inspector_ok(out_.card, "card image");
    if (!out_.nand || !out_.nand->json) return;
    nand_ = read_ = &*out_.nand->json;
    if (table_stale()) {
      inspector_ok(out_.nand_by_markers, "NAND dump by the markers");
      read_ = out_.nand_by_markers && out_.nand_by_markers->json ? &*out_.nand_by_markers->json : nullptr;
      if (!read_) return;
    }

    std::set<std::uint32_t> ids;  // partitions whose result word is not 0
    std::uint32_t mask = 0;
    for (const Slot& s : slots()) {
      ids.insert(s.id);
      const std::uint32_t word = words_[2 + s.id];
      const std::uint32_t code = word >> kCodeShift;
      if ((word & kLengthMask) != s.extent) {
        disagree("result block", name_of(s.id) + ": word " + hex(word) + ", but the image is " + std::to_string(s.extent) +
                                     " bytes with its header");
      }
      if (code == kProgramFailed) mask |= 1u << s.id;
      image_on_console(s.id, code);
      if (s.refused && code == 0) disagree("result block", name_of(s.id) + ": an image the utility refuses is called programmed");
      if (code != 0) ++v_.failed[failure_name(code)];
      if (code == 0 && board_.boot == Boot::nand) ++v_.programmed;
      if (code != 0 && board_.boot != Boot::nand) {
        disagree("result block", name_of(s.id) + ": failed on a sector-medium boot, where nothing is written");
      }
    }
    if (result["failed_mask"] != mask || words_[1] != mask) {
      disagree("result block", "failed mask " + hex(words_[1]) + ", but the images that failed to program give " + hex(mask));
    }
    media(ids);
    for (std::uint32_t id = 0; id < kPartitionNames.size(); ++id) {
      if (!ids.count(id) && words_[2 + id] != 0) {
        disagree("result block", name_of(id) + ": word " + hex(words_[2 + id]) + " for a partition with nothing to program");
      }
    }
    report_on_console(ids);
    summary_line();
  }

  std::uint32_t code_of(std::uint32_t id) const { return words_.empty() ? 0 : words_[2 + id] >> kCodeShift; }

  // The console's own account of an image: its section ends with the outcome of its code.
  void image_on_console(std::uint32_t id, std::uint32_t code) {
    const std::string& c = out_.console;
    const std::string head = name_of(id) + " code found in firmware!\r\n";
    const std::size_t start = c.find(head);
    if (start == std::string::npos) {
      disagree("console", name_of(id) + ": no section");
      return;
    }
    std::size_t end = c.find(" code found in firmware!\r\n", start + head.size());
    end = end == std::string::npos ? c.find(kReportHead, start) : c.rfind("\r\n", end);
    if (end == std::string::npos) end = c.size();
    const std::string section = c.substr(start, end - start);
    const std::string want = failure_text(code);
    if (section.size() < want.size() || section.compare(section.size() - want.size(), want.size(), want) != 0) {
      disagree("console", name_of(id) + ": the section does not end with \"" + want.substr(2, want.size() - 4) +
                              "\" for code -" + std::to_string(code));
    }
  }

  // The media partitions of a NAND boot. The sizing runs with every partition-table write that
  // succeeds; one that fails prints its lines and sets the partition's word to code 11 with its
  // configured size, which no later sizing clears. The words must match the console's sizing lines, and
  // the partition whose sizing fails on the flash the run left (no room at all fails cal) must have its
  // word set. A sector-medium boot sizes nothing on NAND.
  void media(std::set<std::uint32_t>& ids) {
    const Json& problem = (*read_)["layout"]["media_problem"];
    std::optional<std::uint32_t> failing;
    if (problem.is_string() && board_.boot == Boot::nand) {
      const std::string t = problem;
      failing = starts(t, "raw ") ? kIdRaw : starts(t, "prf ") ? kIdPrf : kIdCal;
    }
    bool sized = false;  // a table write of the run succeeded
    for (const Slot& s : slots()) sized = sized || code_of(s.id) == 0 || code_of(s.id) == kSetMetaFailed;
    for (std::uint32_t id : {kIdRaw, kIdPrf, kIdCal}) {
      const std::uint32_t word = words_[2 + id];
      const std::uint32_t failed_word = kMediaCode << kCodeShift | tools::kPartitionSizes[id];
      if (word != 0) {
        ids.insert(id);
        ++v_.failed["media partition " + name_of(id)];
      }
      if (word != 0 && word != failed_word) disagree("result block", name_of(id) + ": word " + hex(word));
      const bool said = sizing_failed_on_console(id);
      if ((word != 0) != said) {
        disagree(said ? "result block" : "console",
                 name_of(id) + ": word " + hex(word) + (said ? ", but the console shows its sizing failing" : ", but no sizing line"));
      }
      if (board_.boot != Boot::nand) {
        if (word != 0) disagree("result block", name_of(id) + ": sized on a sector-medium boot");
        continue;
      }
      const std::string text = name_of(id) + ": word " + hex(word) + ", but the layout gives " +
                               hex(failing == id ? failed_word : 0) +
                               (problem.is_string() ? " (" + problem.get<std::string>() + ")" : "");
      if (failing == id && word == 0) {
        if (sized) {
          flash(Area::media, id, "media partitions", text);
        } else {
          known(kNoSizing, text);
        }
      } else if (failing != id && word != 0) {
        known(kSizedEarlier, text);
      }
    }
    // The first media partition that failed is named once more after the report.
    std::optional<std::uint32_t> first;
    for (std::uint32_t id : {kIdRaw, kIdPrf, kIdCal}) {
      if (!first && words_[2 + id] != 0) first = id;
    }
    const std::size_t report = out_.console.find(kReportHead);
    const std::size_t from = report == std::string::npos ? 0 : report;
    const bool line = out_.console.find(":\tfailed!!\n", from) != std::string::npos;
    if (first ? out_.console.find("\r\n" + name_of(*first) + ":\tfailed!!\n", from) == std::string::npos : line) {
      disagree("console", first ? "no \"" + name_of(*first) + ":\\tfailed!!\" line" : "a media failure line without a failed word");
    }
  }

  // The lines of a sizing that failed for the partition: no room at all (cal), or its overlap report.
  bool sizing_failed_on_console(std::uint32_t id) const {
    const std::string& c = out_.console;
    if (id == kIdCal && c.find(" blocks. No space for media partition!\r\n") != std::string::npos) return true;
    const char* upper = id == kIdRaw ? "RAW" : id == kIdPrf ? "PRF" : "CAL";
    return c.find(" bytes) for " + std::string(upper) + " partition.\r\nWarning: Partition overlapped!!\r\n") !=
           std::string::npos;
  }

  // The report: one line per partition with a result word, in id order, then the closing line.
  void report_on_console(const std::set<std::uint32_t>& ids) {
    std::string want = kReportHead;
    for (std::uint32_t id : ids) want += name_of(id) + ":\t" + (code_of(id) ? "*** FAILED! ***" : "success") + "\r\n";
    const std::string& c = out_.console;
    const std::size_t at = c.find(kReportHead);
    if (at == std::string::npos || c.compare(at, want.size(), want) != 0) {
      disagree("console", "the report is not the result block's: " +
                              (at == std::string::npos ? std::string("no report") : c.substr(at, want.size())));
    }
    if (c.size() < kClosing.size() || c.compare(c.size() - kClosing.size(), kClosing.size(), kClosing) != 0) {
      disagree("console", "does not end with the closing line");
    }
  }

  // kilnflash-sim's summary behind its closing line, from the words.
  void summary_line() {
    unsigned programmed = 0, failures = 0;
    std::string names;
    for (std::uint32_t id = 0; id < kPartitionNames.size(); ++id) {
      if ((words_[2 + id] & kLengthMask) == 0) continue;
      if (code_of(id)) {
        names += (failures++ ? ", " : "") + name_of(id);
      } else {
        ++programmed;
      }
    }
    const std::string want = "kilnflash-sim: result: " + std::to_string(programmed) + " programmed, " +
                             std::to_string(failures) + " failed" + (failures ? " (" + names + ")" : "") + "\n";
    if (out_.sim.out.find(want) == std::string::npos) disagree("console", "no summary line \"" + want.substr(0, want.size() - 1) + "\"");
  }

  // Everything the inspector finds on the flash, gathered by area, then judged.
  // Where the table is stale, the images and records are judged by the reading by the markers, and the
  // table by the reading by the table.
  void judge_flash() {
    if (!read_ || words_.empty()) return;
    const Json& read = *read_;
    std::set<std::string> taken;  // the partitions' own problems among the inspector's disagreements
    for (const Slot& s : slots()) {
      const Json& p = read["partitions"][s.id];
      for (const Json& t : p["problems"]) taken.insert(name_of(s.id) + ": " + t.get<std::string>());
      if (board_.boot == Boot::nand) image_on_flash(s.id, p);
    }
    for (const Json& d : (*nand_)["disagreements"]) {
      const std::string text = d;
      if (starts(text, "bad-block table")) flash(Area::bbt, 0, "bad-block table", text);
    }
    for (const Json& d : read["disagreements"]) {
      const std::string text = d;
      if (!starts(text, "bad-block table") && !taken.count(text)) flash(Area::records, 0, "partition records", text);
    }
    if (board_.boot == Boot::sd) sector_medium();
    for (const FlashFinding& f : flash_) {
      if (const std::optional<Known> k = explained(f)) {
        known(*k, f.text);
      } else {
        disagree(f.kind, f.text);
      }
    }
  }

  // An image the result block calls programmed has its entry and payload on the flash. A failed image
  // has none, or, on a flash that an earlier run programmed, its old entry, which the failure path writes
  // back unchanged over blocks that the failed write erased.
  void image_on_flash(std::uint32_t id, const Json& p) {
    std::string problems;
    for (const Json& s : p["problems"]) problems += (problems.empty() ? "" : "; ") + s.get<std::string>();
    if (code_of(id) == 0) {
      if (p["state"] != "image" || !problems.empty()) {
        flash(Area::image, id, "programmed image not on the flash",
              name_of(id) + ": " + p["state"].get<std::string>() + ": " + problems);
      }
    } else if (p["state"] == "image" && !problems.empty()) {
      if (!earlier_.empty()) {
        known(kStaleEntry, name_of(id) + ": " + problems);
      } else {
        flash(Area::image, id, "partition records", name_of(id) + ": failed, but its entry describes an image: " + problems);
      }
    }
  }

  // The blocks whose markers say bad.
  std::set<std::uint32_t> marked_blocks() const {
    std::set<std::uint32_t> marked;
    for (const char* which : {"factory_bad", "worn_bad"}) {
      for (const Json& b : (*nand_)[which]) marked.insert(b.get<std::uint32_t>());
    }
    return marked;
  }

  // Where the firmware partitions fill bank 0, a copy that fails after start-up has nowhere to go, and
  // the copy left behind goes stale: it disagrees with the markers.
  bool no_copy_room() const {
    const Json& nand = *nand_;
    const Json& bbt = nand["bbt"];
    const bool copy_missing = bbt["main"].is_null() || bbt["mirror"].is_null();
    return copy_missing && nand["layout"]["used"].get<std::uint64_t>() + 2 >= nand["part"]["bank_blocks"].get<std::uint64_t>();
  }

  // A reader's search starts at the highest block of bank 0 whose markers read good. When that is a
  // block that the table holds worn bad but whose marks could not be written, the search meets it and
  // the blocks below it, among them one that refused to erase and so still holds an old copy: the copy the
  // inspector reads is then older than the other one.
  bool stale_copy_first() const {
    const Json& nand = *nand_;
    const Json& bbt = nand["bbt"];
    const Json& read = bbt["main"].is_null() ? bbt["mirror"] : bbt["main"];
    const Json& other = bbt["main"].is_null() ? bbt["main"] : bbt["mirror"];
    if (read.is_null() || other.is_null() || read["version"] >= other["version"]) return false;
    if (!erase_failed_.count(read["block"].get<std::uint32_t>())) return false;
    const std::set<std::uint32_t> marked = marked_blocks();
    std::uint32_t start = nand["part"]["bank_blocks"].get<std::uint32_t>() - 1;
    while (start > 0 && marked.count(start)) --start;
    return unmarkable_.count(start) && start >= read["block"].get<std::uint32_t>();
  }

  // An image finding that names only blocks, not erased behind the data, that carry a copy's pattern
  // below a copy in a block that refused to erase or to take its marks.
  bool stale_copy_below(const std::string& text) const {
    const std::string head = ": image: not erased behind the data: ";
    const std::size_t at = text.find(head);
    if (at == std::string::npos || text.find(';') != std::string::npos || text.find(" more") != std::string::npos) {
      return false;
    }
    std::set<std::uint32_t> below;
    for (const char* which : {"main", "mirror"}) {
      const Json& c = (*nand_)["bbt"][which];
      if (c.is_null()) continue;
      const std::uint32_t block = c["block"];
      if (!erase_failed_.count(block) && !unmarkable_.count(block)) continue;
      for (const Json& b : c["other_blocks"]) below.insert(b.get<std::uint32_t>());
    }
    std::istringstream items(text.substr(at + head.size()));
    std::string item;
    unsigned count = 0;
    while (std::getline(items, item, ',')) {
      unsigned block = 0, page = 0;
      if (std::sscanf(item.c_str(), " block %u page %u", &block, &page) != 2 || !below.count(block)) return false;
      ++count;
    }
    return count > 0;
  }

  // A table that the inspector reads stale: the run's writers went by the table it held in memory, which
  // the start-up scan built from the markers and which every block marked since has joined, as the
  // markers show. The images, records and media partitions are then judged by the markers alone.
  bool table_stale() const { return no_copy_room() || stale_copy_first(); }

  // The accepted outcome that accounts for a finding on the flash, if any.
  std::optional<Known> explained(const FlashFinding& f) const {
    const Json& nand = *nand_;
    const Json& bbt = nand["bbt"];
    const std::uint64_t bank_blocks = nand["part"]["bank_blocks"];
    // The stale table disagrees with the markers and with the other copy.
    if (f.area == Area::bbt && no_copy_room()) return kNoCopyRoom;
    if (f.area == Area::bbt && stale_copy_first()) return kStaleCopyFirst;
    // Read by the markers, a block whose marks could not be written reads good, though the run held it
    // worn bad: at the top of the device it moves the end area, and the media partitions below it.
    if (read_ != nand_ && (f.area == Area::media || starts(f.text, "meta record: block ranges"))) {
      const std::set<std::uint32_t> marked = marked_blocks();
      for (std::uint32_t x : unmarkable_) {
        if (!marked.count(x) && x >= (*read_)["layout"]["used"].get<std::uint32_t>()) return kUnmarkable;
      }
    }

    // A block of a further bank is answered by its markers at every read, and one of bank 0 by the table
    // that the start-up scan built: one flipped marker read that no table on the flash keeps moves the
    // data of its partition, and of every partition placed behind it, past the block.
    const bool no_table = (bbt["main"].is_null() && bbt["mirror"].is_null()) || read_ != nand_;
    for (std::uint32_t x : flipped_markers_) {
      if (x < bank_blocks && !no_table) continue;
      if (f.area == Area::media || starts(f.text, "meta record: block ranges")) return kFlippedMarker;
      if (f.area == Area::image) {
        const Json& p = (*read_)["partitions"][f.id];
        if (p["start"].get<std::uint64_t>() + p["count"].get<std::uint64_t>() > x) return kFlippedMarker;
      }
    }
    if (f.area == Area::bbt) {
      for (const Json& m : bbt["marker_mismatches"]) {
        const std::uint32_t block = m["block"];
        const std::string text = "bad-block table: block " + std::to_string(block) + " is listed " +
                                 m["table"].get<std::string>() + ", but its markers say " + m["markers"].get<std::string>();
        if (text != f.text || m["markers"] != "good") continue;
        if (flipped_markers_.count(block)) return kFlippedMarker;
        if (m["table"] == "worn bad" && unmarkable_.count(block)) return kUnmarkable;
      }
      // A copy whose block refused to erase (or to take its marks) keeps a stale copy where a reader's
      // search meets it.
      for (const char* which : {"main", "mirror"}) {
        const Json& c = bbt[which];
        if (c.is_null()) continue;
        const std::uint32_t block = c["block"];
        if (!erase_failed_.count(block) && !unmarkable_.count(block)) continue;
        if (starts(f.text, "bad-block table: the copies disagree") ||
            starts(f.text, "bad-block table, " + std::string(which) + " copy in block " + std::to_string(block) + ":")) {
          return kStaleCopy;
        }
      }
    }
    // The copy that moved below the stale one holds its block in the partition where the firmware
    // partitions reach the top of bank 0; the inspector, reading the stale copy, takes that block for
    // the partition's own.
    if (f.area == Area::image && stale_copy_below(f.text)) return kStaleCopy;
    // A table write that fails has erased the table, and the next image starts a table of its own.
    std::optional<std::uint32_t> last_table_failure;
    for (const Slot& s : slots()) {
      if (code_of(s.id) == kSetPtbFailed) last_table_failure = s.id;
    }
    if (last_table_failure) {
      if (f.area == Area::records && (starts(f.text, "ptb: no unmarked block") || starts(f.text, "meta record:"))) {
        return kTableWriteFailed;
      }
      const std::string state = f.area == Area::image ? (*read_)["partitions"][f.id]["state"].get<std::string>() : "";
      if (f.id < *last_table_failure && (state == "no image" || state == "no table")) return kTableWriteFailed;
    }
    if (board_.boot == Boot::sd && f.area == Area::records && starts(f.text, "ptb: no unmarked block")) return kSectorMedium;
    if (f.area == Area::records && starts(f.text, "meta record:")) {
      for (const Slot& s : slots()) {
        if (code_of(s.id) == kSetMetaFailed) return kMetaFailed;
      }
    }
    return std::nullopt;
  }

  // A sector-medium boot validates every image and writes none: the card, when there is one, stays blank;
  // on NAND it leaves the bad-block table alone.
  void sector_medium() {
    if (board_.card.empty()) {
      known(kSectorMedium, "no card");
      return;
    }
    if (!out_.card || !out_.card->json) return;
    const Json& card = *out_.card->json;
    bool blank = !card["records"]["table"].is_object() && !card["records"]["meta"].is_object();
    for (const Json& p : card["partitions"]) blank = blank && p["state"] != "image";
    if (blank) {
      known(kSectorMedium, board_.card + " card blank");
    } else {
      disagree("card touched", "the card holds records or images");
    }
  }

  const Board& board_;
  const RunOutput& out_;
  const std::vector<RunOutput>& earlier_;
  Verdict v_;
  std::vector<std::uint32_t> words_;
  const Json* nand_ = nullptr;  // the inspector's reading by the table
  const Json* read_ = nullptr;  // the reading the images and records are judged by
  std::vector<FlashFinding> flash_;
  std::set<std::uint32_t> erase_failed_, unmarkable_, flipped_markers_;
};

}  // namespace

Verdict judge_run(const Board& board, const RunOutput& out, const std::vector<RunOutput>& earlier) {
  return Judge(board, out, earlier).judge();
}

}  // namespace kf::test
