# Host builds: the firmware modules against the device models, the simulator, the tools and the tests.
option(KF_TESTS "Build the tests" ON)
option(KF_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KF_FUZZ "Build the fuzz targets (clang's libFuzzer, with both sanitizers)" OFF)
set(KF_IMAGE_DIR "${CMAKE_SOURCE_DIR}/build/arm" CACHE PATH "Build folder of the arm preset (kilnflash.elf)")

# Devices reach firmware buffers by 32-bit address: every static object must lie below 4 GiB.
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
add_compile_options(-fno-pie)
add_link_options(-no-pie)
if(KF_SANITIZE OR KF_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KF_FUZZ)
  # Coverage for the fuzzer in every library; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link -O1
                      -fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/tests/fuzz/uninstrumented.txt)
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET unicorn)
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)

# Device models of the simulated SoC, and the host helpers that the simulator and the tools share.
file(GLOB KF_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/*.cpp)
list(FILTER KF_SIM_SOURCES EXCLUDE REGEX "/sim/nand_parts\\.cpp$")
add_library(kf_sim STATIC ${KF_SIM_SOURCES})
target_include_directories(kf_sim PUBLIC ${CMAKE_SOURCE_DIR}/sim/include)
target_compile_options(kf_sim PRIVATE ${KF_WARNINGS})
target_link_libraries(kf_sim PUBLIC nlohmann_json::nlohmann_json)

# The NAND device table is data that the simulator front end also reads (to fit a part by name or ID).
set(KF_NAND_DB_SOURCES ${KF_FIRMWARE_CXX})
list(FILTER KF_NAND_DB_SOURCES INCLUDE REGEX "/src/nand/db(\\.cpp|/)")
set(KF_HOST_FIRMWARE ${KF_FIRMWARE_CXX})
list(FILTER KF_HOST_FIRMWARE EXCLUDE REGEX "/src/nand/db(\\.cpp|/)")
add_library(kf_nand_db STATIC ${KF_NAND_DB_SOURCES})
target_include_directories(kf_nand_db PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/include)
target_compile_options(kf_nand_db PRIVATE ${KF_WARNINGS})

# The host tools' part table (names and geometry), made from the device table. The device models do not
# see the firmware's headers: they are the independent oracle.
add_library(kf_nand_parts STATIC ${CMAKE_SOURCE_DIR}/sim/nand_parts.cpp)
target_compile_options(kf_nand_parts PRIVATE ${KF_WARNINGS})
target_link_libraries(kf_nand_parts PUBLIC kf_sim PRIVATE kf_nand_db)

# The firmware modules, built for the host: register access goes to the device bus.
file(GLOB KF_HOST_PLATFORM CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/host/*.cpp)
add_library(kf_firmware STATIC ${KF_HOST_FIRMWARE} ${KF_FIRMWARE_PORTABLE} ${KF_HOST_PLATFORM})
target_include_directories(kf_firmware PUBLIC ${CMAKE_SOURCE_DIR}/platform/host/include ${CMAKE_SOURCE_DIR}/src/include ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(kf_firmware PUBLIC KF_TARGET_HOST=1)
target_compile_options(kf_firmware PRIVATE ${KF_WARNINGS} -fno-exceptions -fno-rtti)
target_link_libraries(kf_firmware PUBLIC kf_sim kf_nand_db)

# The image as the emulator loads it (kilnflash.elf, or the .bin with the ELF beside it), which
# kilnflash-inspect reads too.
add_library(kf_elf STATIC ${CMAKE_SOURCE_DIR}/emu/elf_image.cpp)
target_include_directories(kf_elf PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(kf_elf PRIVATE ${KF_WARNINGS})
target_link_libraries(kf_elf PUBLIC kf_sim PkgConfig::LIBELF)

# The ARM core emulator around the device models, and all of kilnflash-sim but its main().
file(GLOB KF_EMU_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/emu/*.cpp)
list(FILTER KF_EMU_SOURCES EXCLUDE REGEX "/(main|elf_image)\\.cpp$")
add_library(kf_emu STATIC ${KF_EMU_SOURCES})
target_include_directories(kf_emu PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(kf_emu PRIVATE ${KF_WARNINGS})
target_link_libraries(kf_emu PUBLIC kf_sim kf_elf kf_nand_parts CLI11::CLI11 PkgConfig::UNICORN)

add_executable(kilnflash-sim ${CMAKE_SOURCE_DIR}/emu/main.cpp)
target_compile_options(kilnflash-sim PRIVATE ${KF_WARNINGS})
target_link_libraries(kilnflash-sim PRIVATE kf_emu CLI11::CLI11)

foreach(tool pack)
  file(GLOB KF_TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/${tool}/*.cpp)
  if(KF_TOOL_SOURCES)
    add_executable(kilnflash-${tool} ${KF_TOOL_SOURCES})
    target_compile_options(kilnflash-${tool} PRIVATE ${KF_WARNINGS})
    target_link_libraries(kilnflash-${tool} PRIVATE kf_sim CLI11::CLI11 nlohmann_json::nlohmann_json ZLIB::ZLIB)
  endif()
endforeach()

# kilnflash-inspect takes parts by the names and IDs that kilnflash-sim takes (the shared part table, which
# is device-table data), the models' spare layout, the packer's format definitions and the image reader of
# the emulator; it uses no firmware code. Everything but its command line is a library, which the unit tests
# use on the flash that a test left.
file(GLOB KF_INSPECT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/inspect/*.cpp)
list(FILTER KF_INSPECT_SOURCES EXCLUDE REGEX "/main\\.cpp$")
add_library(kf_inspect STATIC ${KF_INSPECT_SOURCES})
target_include_directories(kf_inspect PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(kf_inspect PRIVATE ${KF_WARNINGS})
target_link_libraries(kf_inspect PUBLIC kf_sim kf_elf kf_nand_parts nlohmann_json::nlohmann_json ZLIB::ZLIB)
add_executable(kilnflash-inspect ${CMAKE_SOURCE_DIR}/tools/inspect/main.cpp)
target_compile_options(kilnflash-inspect PRIVATE ${KF_WARNINGS})
target_link_libraries(kilnflash-inspect PRIVATE kf_inspect CLI11::CLI11)

if(KF_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)

  file(GLOB KF_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
  add_executable(kf_unit_tests ${KF_UNIT_TESTS})
  target_include_directories(kf_unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(kf_unit_tests PRIVATE ${KF_WARNINGS})
  target_link_libraries(kf_unit_tests PRIVATE kf_firmware kf_inspect GTest::gtest_main ZLIB::ZLIB)
  gtest_discover_tests(kf_unit_tests DISCOVERY_TIMEOUT 60)

  file(GLOB KF_SYSTEM_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/system/*.cpp)
  add_executable(kf_system_tests ${KF_SYSTEM_TESTS})
  target_include_directories(kf_system_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(kf_system_tests PRIVATE ${KF_WARNINGS})
  target_compile_definitions(kf_system_tests PRIVATE
      KF_IMAGE_ELF="${KF_IMAGE_DIR}/kilnflash.elf" KF_IMAGE_BIN="${KF_IMAGE_DIR}/kilnflash.bin"
      KF_SIM_EXE="$<TARGET_FILE:kilnflash-sim>"
      KF_INSPECT_EXE="$<TARGET_FILE:kilnflash-inspect>"
      KF_README="${CMAKE_SOURCE_DIR}/README.md")
  target_link_libraries(kf_system_tests PRIVATE kf_emu GTest::gtest_main ZLIB::ZLIB)
  target_compile_definitions(kf_system_tests PRIVATE KF_PACK_EXE="$<TARGET_FILE:kilnflash-pack>"
      KF_DEFAULT_MANIFEST="${CMAKE_SOURCE_DIR}/platform/arm/images.json")
  gtest_discover_tests(kf_system_tests DISCOVERY_TIMEOUT 60)

  # The campaign of whole runs: boards drawn from seeds, each run of the release kilnflash-sim judged by
  # the release kilnflash-inspect. The judge is a library that the system tests hold to crafted outcomes.
  set(KF_RELEASE_DIR "${CMAKE_SOURCE_DIR}/build/host-release" CACHE PATH
      "Build folder of the host-release preset (the tools the campaign runs)")
  set(KF_CAMPAIGN_IMAGE_DIR "${CMAKE_SOURCE_DIR}/build/arm-campaign" CACHE PATH
      "Build folder of the arm-campaign preset (the image with small embedded images)")
  add_library(kf_campaign_judge STATIC ${CMAKE_SOURCE_DIR}/tests/campaign/board.cpp
      ${CMAKE_SOURCE_DIR}/tests/campaign/runner.cpp
      ${CMAKE_SOURCE_DIR}/tests/campaign/judge.cpp)
  target_include_directories(kf_campaign_judge PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(kf_campaign_judge PRIVATE ${KF_WARNINGS})
  target_link_libraries(kf_campaign_judge PUBLIC kf_sim kf_nand_parts GTest::gtest nlohmann_json::nlohmann_json)
  target_link_libraries(kf_system_tests PRIVATE kf_campaign_judge)
  target_compile_definitions(kf_system_tests PRIVATE
      KF_CAMPAIGN_IMAGE_BIN="${KF_CAMPAIGN_IMAGE_DIR}/kilnflash.bin")
  add_executable(kf_campaign ${CMAKE_SOURCE_DIR}/tests/campaign/main.cpp)
  target_compile_options(kf_campaign PRIVATE ${KF_WARNINGS})
  target_compile_definitions(kf_campaign PRIVATE
      KF_CAMPAIGN_SIM="${KF_RELEASE_DIR}/kilnflash-sim" KF_CAMPAIGN_INSPECT="${KF_RELEASE_DIR}/kilnflash-inspect"
      KF_CAMPAIGN_IMAGE="${KF_CAMPAIGN_IMAGE_DIR}/kilnflash.bin")
  target_link_libraries(kf_campaign PRIVATE kf_campaign_judge CLI11::CLI11)
  # Every run uses the release tools, so the sanitizer build adds nothing: the campaign runs once, from the
  # Debug build, in slices of seeds that ctest runs side by side; and a few runs of the default image.
  if(NOT KF_SANITIZE)
    foreach(slice RANGE 15)
      math(EXPR seed "1 + ${slice} * 100000")
      add_test(NAME Campaign.WholeRuns.${slice} COMMAND kf_campaign --runs 64 --seed ${seed})
    endforeach()
    add_test(NAME Campaign.DefaultImage COMMAND kf_campaign --runs 6 --seed 7000001
             --image ${KF_IMAGE_DIR}/kilnflash.bin)
  endif()
endif()

if(KF_FUZZ)
  include(cmake/fuzz.cmake)
endif()
