# Fuzz targets: every reader of outside input, fed by libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. The build preset builds kf_fuzzers alone, so clang compiles only the
# libraries and sources that the targets link. Each target is a test that fuzzes for KF_FUZZ_SECONDS
# (tests/fuzz/run) from its checked-in seeds under tests/fuzz/corpus/<target>.
enable_testing()
add_custom_target(kf_fuzzers)

# The board options of kilnflash-sim and their parsing into a scenario, without the emulator around them.
add_library(kf_fuzz_board STATIC ${CMAKE_SOURCE_DIR}/emu/board_options.cpp ${CMAKE_SOURCE_DIR}/emu/board_scenario.cpp)
target_include_directories(kf_fuzz_board PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(kf_fuzz_board PRIVATE ${KF_WARNINGS})
target_link_libraries(kf_fuzz_board PUBLIC kf_sim kf_nand_parts CLI11::CLI11)

# kf_fuzz_target(NAME LIBS... [OPTIONS libFuzzer options...]): tests/fuzz/NAME.cpp, linked with LIBS.
function(kf_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "OPTIONS")
  add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.cpp)
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(fuzz_${name} PRIVATE ${KF_WARNINGS})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_UNPARSED_ARGUMENTS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(kf_fuzzers fuzz_${name})
  add_test(NAME fuzz_${name}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/fuzz/run $<TARGET_FILE:fuzz_${name}>
                   ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name} ${CMAKE_BINARY_DIR}/runs/${name} ${ARG_OPTIONS})
  # The run's length is chosen when it runs; ctest's own limit must not cut a long one short.
  set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 0)
endfunction()

kf_fuzz_target(validate_image kf_firmware ZLIB::ZLIB OPTIONS -max_len=8192)
kf_fuzz_target(image_table kf_firmware OPTIONS -max_len=16384)
kf_fuzz_target(inspect_records kf_inspect OPTIONS -max_len=8193)
kf_fuzz_target(inspect_nand kf_inspect OPTIONS -max_len=65536)
kf_fuzz_target(nand_dump kf_inspect OPTIONS -max_len=65536)
kf_fuzz_target(inspect_card kf_inspect OPTIONS -max_len=65536)
kf_fuzz_target(sd_card_image kf_sim OPTIONS -max_len=65536)
kf_fuzz_target(image_file kf_inspect OPTIONS -max_len=65536)
kf_fuzz_target(elf_image kf_elf OPTIONS -max_len=16384)
kf_fuzz_target(scenario_file kf_fuzz_board kf_sim OPTIONS -max_len=4096)
kf_fuzz_target(board_values kf_fuzz_board kf_sim OPTIONS -max_len=256)
