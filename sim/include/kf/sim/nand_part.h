// What a simulated NAND part is: its ID bytes, geometry, banks and partial-program limit, the spare-area
// layout the controller and the driver agree on, and the busy times of its operations.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kf::sim {

struct NandGeometry {
  std::uint32_t main_bytes = 2048;  // main-area bytes per page: 512 or 2048
  std::uint32_t spare_bytes = 64;   // spare bytes per page: main_bytes / 32
  std::uint32_t block_pages = 64;   // pages per block
  std::uint32_t bank_blocks = 1024; // blocks per bank (chip enable)
  std::uint32_t banks = 1;          // chips fitted, 1 to 4
  bool operator==(const NandGeometry&) const = default;
};

struct PartDescription {
  std::string name;     // for reports; empty when the part was given by ID alone
  std::uint32_t id = 0; // maker << 24 | device << 16 | third byte << 8 | fourth byte
  NandGeometry geometry;
  std::uint32_t partial_programs = 4;  // program operations one page takes between two erases

  std::uint32_t page_bytes() const { return geometry.main_bytes + geometry.spare_bytes; }
  std::uint32_t total_blocks() const { return geometry.banks * geometry.bank_blocks; }
  std::uint64_t bank_main_bytes() const {
    return std::uint64_t{geometry.main_bytes} * geometry.block_pages * geometry.bank_blocks;
  }
  // Size of a raw dump: every page of every bank, main bytes then spare bytes.
  std::uint64_t dump_bytes() const {
    return std::uint64_t{page_bytes()} * geometry.block_pages * total_blocks();
  }
};

// The shape of a raw dump of that geometry, for messages: "1 bank x 1024 blocks x 64 pages x (2048 + 64) bytes".
std::string dump_shape(const NandGeometry& geometry);

// A part from an ID word and a geometry; throws std::invalid_argument for a geometry no supported part has.
// The partial-program limit is the usual one of SLC parts of that page size (4 for 2048-byte pages, 2 for
// 512-byte pages).
PartDescription make_part(std::uint32_t id, const NandGeometry& geometry, std::string name = {});

// One entry of the table the simulator chooses parts from (built from the firmware's device table).
struct PartRecord {
  std::string name;  // record name, such as "k9f1g08u0b"
  std::uint32_t id;
  NandGeometry geometry;
};

// The part the firmware falls back on: 2048 + 64 bytes per page, 64 pages per block, 1024 blocks, one bank.
const PartRecord& default_part_record();
PartDescription default_part();

// A run of spare bytes.
struct SpareArea {
  std::uint32_t offset;
  std::uint32_t length;
};

// Where the spare area holds what. The one place in the models that knows it per page size.
struct SpareLayout {
  std::uint32_t spare_bytes;
  std::uint32_t marker_byte;  // bad-block marker
  std::uint32_t sectors;      // 512-byte ECC sectors per page
  std::uint32_t ecc_first;    // first ECC byte of sector 0
  std::uint32_t ecc_stride;   // distance between the ECC bytes of consecutive sectors
  // The bytes free for data, in the order in which data packed into the spare area fills them; the
  // marker, the ECC bytes and the reserved bytes lie outside them.
  std::array<SpareArea, 8> free_areas;
  std::uint32_t free_area_count;

  std::uint32_t ecc_byte(std::uint32_t sector) const { return ecc_first + sector * ecc_stride; }
  std::vector<std::uint32_t> free_bytes() const;  // every free byte, in fill order
};
const SpareLayout& spare_layout(std::uint32_t main_bytes);  // 512: small-page layout; 2048: large-page

// Busy times of the flash, defaults from typical SLC datasheets.
struct NandTiming {
  std::uint64_t page_read_ns = 25'000;        // array to page register
  std::uint64_t page_program_ns = 200'000;
  std::uint64_t block_erase_ns = 2'000'000;
  std::uint64_t reset_ns = 5'000;
  std::uint64_t byte_ns = 25;                 // one byte over the flash bus (data, ID, status)
};

}  // namespace kf::sim
