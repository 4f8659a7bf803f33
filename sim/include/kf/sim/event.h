// Something a device model noticed, at the virtual time it noticed it.
#pragma once
#include <cstdint>
#include <string>

namespace kf::sim {

struct TimedEvent {
  std::uint64_t time_ns;
  std::string what;
};

}  // namespace kf::sim
