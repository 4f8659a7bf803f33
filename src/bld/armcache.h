// Whole-cache operations and the cache switches in the system control register.
#pragma once

namespace kf {

void _enable_icache();
void _disable_icache();
void _flush_i_cache();
void _enable_dcache();
void _disable_dcache();
void _flush_d_cache();
void _clean_d_cache();
void _clean_flush_d_cache();
void _clean_flush_all_cache();
void _drain_write_buffer();

}  // namespace kf
