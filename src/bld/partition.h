// The flash partition map: partition ids and names, the compiled-in byte sizes of the image partitions,
// and the device kind of every partition, set once per run from the boot medium.
#pragma once
#include <cstdint>

namespace kf {

// Partition ids. 0 to 14 hold firmware images (image slot i goes to partition i; 1 holds the partition
// table and meta record), 15 to 19 are media partitions, 20 names every partition at once.
inline constexpr std::uint32_t PART_BST = 0;
inline constexpr std::uint32_t PART_PTB = 1;
inline constexpr std::uint32_t PART_BLD = 2;
inline constexpr std::uint32_t PART_HAL = 3;
inline constexpr std::uint32_t PART_PBA = 4;
inline constexpr std::uint32_t PART_PRI = 5;
inline constexpr std::uint32_t PART_SEC = 6;
inline constexpr std::uint32_t PART_BAK = 7;
inline constexpr std::uint32_t PART_RMD = 8;
inline constexpr std::uint32_t PART_ROM = 9;
inline constexpr std::uint32_t PART_DSP = 10;
inline constexpr std::uint32_t PART_LNX = 11;
inline constexpr std::uint32_t PART_SWP = 12;
inline constexpr std::uint32_t PART_ADD = 13;
inline constexpr std::uint32_t PART_ADC = 14;
inline constexpr std::uint32_t PART_RAW = 15;
inline constexpr std::uint32_t PART_STG2 = 16;
inline constexpr std::uint32_t PART_STG = 17;
inline constexpr std::uint32_t PART_PRF = 18;
inline constexpr std::uint32_t PART_CAL = 19;
inline constexpr std::uint32_t PART_ALL = 20;

inline constexpr std::uint32_t PART_FW_COUNT = 15;    // ids with an image slot and a compiled-in size
inline constexpr std::uint32_t PART_DEV_COUNT = 20;   // ids with a device kind
inline constexpr std::uint32_t PART_NAME_COUNT = 21;  // ids with a name

// Device kinds of g_part_dev (0: not set).
inline constexpr std::uint32_t PART_DEV_NAND = 1;
inline constexpr std::uint32_t PART_DEV_SM = 3;
inline constexpr std::uint32_t PART_DEV_NAND_KIND4 = 4;  // counted in blocks like NAND
inline constexpr std::uint32_t PART_DEV_KIND5 = 5;       // supported by no driver

extern const char* const g_part_str[PART_NAME_COUNT];
extern std::uint32_t g_part_dev[PART_DEV_COUNT];

// Fills sizes[0..14] with the compiled-in byte sizes; 0 means no space on the device.
void get_part_size(std::uint32_t* sizes);

// The device kind of a boot medium (a boot_media_mask); 0 when it has none.
std::uint32_t part_dev_kind(std::uint32_t boot_media_mask);

// Gives every partition without a kind the kind of the boot medium. Returns 0, or -1 when the boot medium
// has no device kind (nothing is written then, and the run must end before anything is programmed).
int set_part_dev();

std::uint32_t get_part_dev(std::uint32_t id);  // id 0 to 19; 0 for any other id

}  // namespace kf
