// The inspector's card image reader and the whole inspection of a card: the layout of the card's size, the
// records of partition 1 (table at its first sector, meta record 8 sectors behind), every entry's payload,
// and the summary and JSON. Input: the card image, completed with zero bytes to whole sectors. An empty
// image is refused with the reader's one-line error; any other exception fails.
#include <sstream>

#include "fuzz/fuzz_input.h"
#include "tools/inspect/inspection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kf::tools;
  Bytes image(data, data + size);
  image.resize((size + CardImage::kSectorBytes - 1) / CardImage::kSectorBytes * CardImage::kSectorBytes, 0);
  const std::string path = kf::fuzz::scratch_path("card.img");
  kf::fuzz::write_file(path, image);
  try {
    const CardImage card(path);
    if (image.empty()) kf::fuzz::finding("an empty card image was taken");
    const Inspection r = inspect_card(card, nullptr);
    std::ostringstream out;
    print_inspection(r, out);
    (void)inspection_json_text(r);
  } catch (const InspectError&) {
    if (!image.empty()) throw;
  }
  return 0;
}
