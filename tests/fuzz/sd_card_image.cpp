// The SD card model's image loader (kilnflash-sim --sd-image) and its writer. Input: one byte (bits 1..0:
// the kind, sd1, sdsc, mmc or emmc; bit 2: the file as given, else completed with zeros to the card's
// size), then the image. The card holds the image's length rounded up to 2 KiB. The file is written
// sparse: its all-zero 4 KiB runs are holes. A file of the card's size must load sector for sector as
// it stands and be written back byte for byte; a file of another size must be refused with the card
// left as it was.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "fuzz/fuzz_input.h"
#include "kf/sim/files.h"
#include "kf/sim/sd_card.h"

namespace {

constexpr std::size_t kChunk = 4096;
constexpr std::size_t kCardUnit = 2048;

void write_sparse(const std::string& path, const kf::fuzz::Bytes& b) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) kf::fuzz::finding("cannot write " + path);
  for (std::size_t at = 0; at < b.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, b.size() - at);
    if (std::all_of(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n),
                    [](std::uint8_t v) { return v == 0; })) {
      continue;
    }
    if (::pwrite(fd, b.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
      kf::fuzz::finding("cannot write " + path);
    }
  }
  if (::ftruncate(fd, static_cast<off_t>(b.size())) != 0) kf::fuzz::finding("cannot size " + path);
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kf;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.u8();
  static constexpr sim::SdKind kKinds[] = {sim::SdKind::sd1, sim::SdKind::sdsc, sim::SdKind::mmc, sim::SdKind::emmc};
  fuzz::Bytes file = in.rest();
  sim::SdScenario scenario;
  scenario.kind = kKinds[mode & 3];
  const std::size_t capacity = std::max<std::size_t>(1, (file.size() + kCardUnit - 1) / kCardUnit) * kCardUnit;
  scenario.sectors = capacity / sim::SdCard::kSectorBytes;
  if (!(mode & 4)) file.resize(capacity, 0);
  std::vector<sim::SdFiredFault> fired;
  std::optional<sim::SdCard> card;
  try {
    card.emplace(0, scenario, fired);
  } catch (const std::invalid_argument&) {
    return 0;  // a size that the kind's registers cannot express
  }
  std::uint8_t before[sim::SdCard::kSectorBytes];
  std::fill(std::begin(before), std::end(before), 0x5A);
  card->poke(0, before);

  const std::string path = fuzz::scratch_path("card.img");
  write_sparse(path, file);
  try {
    card->load_image(path);
  } catch (const std::runtime_error&) {
    if (file.size() == capacity) throw;
    std::uint8_t s[sim::SdCard::kSectorBytes];
    card->peek(0, s);
    if (!std::equal(std::begin(s), std::end(s), std::begin(before)) || card->stored_sectors() != 1) {
      fuzz::finding("a refused image changed the card");
    }
    return 0;
  }
  if (file.size() != capacity) fuzz::finding("an image of another size was loaded");

  std::uint8_t s[sim::SdCard::kSectorBytes];
  for (std::uint64_t i = 0; i < scenario.sectors; ++i) {
    card->peek(i, s);
    if (!std::equal(std::begin(s), std::end(s), file.begin() + static_cast<std::ptrdiff_t>(i * sizeof s))) {
      fuzz::finding("sector " + std::to_string(i) + " loaded as another");
    }
  }
  const std::string copy = fuzz::scratch_path("copy.img");
  {
    sim::OutputFile out(copy, "SD image");
    card->write_image(out);
    out.commit();
  }
  if (fuzz::read_file(copy) != file) fuzz::finding("the card wrote back another image");
  return 0;
}
