// The SD values of kilnflash-sim's command line, parsed into scenario data. Each value may start with the
// host it is for, "0:" or "1:" (host 0 when not given). Every parser throws std::invalid_argument with a
// one-line message that names the option and the bad value.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "kf/sim/sd_fault.h"

namespace kf::sim {

// The host of a "[H:]VALUE" text and the value behind it.
std::pair<unsigned, std::string> split_sd_host(const std::string& text, const char* option);

// --sd-card KIND: none, sd1, sdsc, sdhc, sdxc, mmc, emmc.
SdKind parse_sd_kind(const std::string& value);
// --sd-size SIZE: bytes with an optional K, M, G or T suffix (powers of 1024), a multiple of 512, or a
// sector count with the suffix s ("124416s"); the result in sectors.
std::uint64_t parse_sd_size(const std::string& value);
// --sd-bus-lines 1|4|8.
unsigned parse_sd_bus_lines(const std::string& value);
// --sd-max-clock HZ: above 0.
std::uint32_t parse_sd_clock(const std::string& value);
// --sd-fault SPEC (the syntax of kSdFaultSpecHelp), without the host prefix.
SdFault parse_sd_fault_spec(const std::string& spec);
extern const char* const kSdFaultSpecHelp;

}  // namespace kf::sim
