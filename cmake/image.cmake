# The image: firmware modules and the ARM platform layer, linked at 0xC0100000.
set(KF_TOOLS_DIR "" CACHE PATH "Build folder of the host-release preset (kilnflash-pack)")

set(KF_FIRMWARE_FLAGS
    -Os -ffreestanding -fno-exceptions -fno-rtti -fno-unwind-tables -fno-asynchronous-unwind-tables
    -fno-threadsafe-statics -fno-use-cxa-atexit -fno-builtin)

file(GLOB KF_ARM_PLATFORM CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/arm/*.cpp ${CMAKE_SOURCE_DIR}/platform/arm/*.S)
set(KF_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/platform/arm/kilnflash.ld)

add_executable(kilnflash ${KF_FIRMWARE_CXX} ${KF_FIRMWARE_ASM} ${KF_ARM_PLATFORM})
set_target_properties(kilnflash PROPERTIES OUTPUT_NAME kilnflash.elf SUFFIX "" LINK_DEPENDS ${KF_LINKER_SCRIPT})
target_include_directories(kilnflash PRIVATE ${CMAKE_SOURCE_DIR}/platform/arm/include ${CMAKE_SOURCE_DIR}/src/include ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(kilnflash PRIVATE KF_TARGET_ARM=1)
target_compile_options(kilnflash PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${KF_FIRMWARE_FLAGS} ${KF_WARNINGS}>
    $<$<COMPILE_LANGUAGE:C>:${KF_FIRMWARE_FLAGS} ${KF_WARNINGS}>)
target_link_options(kilnflash PRIVATE -T${KF_LINKER_SCRIPT} -Wl,-Map=kilnflash.map
    -Wl,--no-warn-rwx-segments -Wl,--fatal-warnings)
target_link_libraries(kilnflash PRIVATE gcc)

add_custom_command(TARGET kilnflash POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:kilnflash> ${CMAKE_BINARY_DIR}/kilnflash.bin
    BYPRODUCTS ${CMAKE_BINARY_DIR}/kilnflash.bin
    COMMENT "kilnflash.bin: the loadable bytes from 0xC0100000 to the end of the initialised data")
