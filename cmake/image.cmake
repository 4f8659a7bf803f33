# The image: firmware modules and the ARM platform layer, linked at 0xC0100000.
set(KF_TOOLS_DIR "" CACHE PATH "Build folder of the host-release preset (kilnflash-pack)")

set(KF_FIRMWARE_FLAGS
    -Os -ffreestanding -fno-exceptions -fno-rtti -fno-unwind-tables -fno-asynchronous-unwind-tables
    -fno-threadsafe-statics -fno-use-cxa-atexit -fno-builtin
    # The reset code leaves the control register's unaligned-access bit clear (legacy mode, where an
    # unaligned word load returns rotated data), so the compiler must never rely on unaligned accesses.
    -mno-unaligned-access)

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

# The embedded firmware images and the image table, packed by kilnflash-pack (host-release preset) from a
# manifest; by default the sample payloads of this build. Point KF_IMAGE_MANIFEST at a manifest of your own
# to pack your own payloads.
set(KF_IMAGE_MANIFEST "${CMAKE_SOURCE_DIR}/platform/arm/images.json" CACHE FILEPATH
    "JSON manifest of the firmware images to embed (see tools/pack/README.md)")
if(NOT KF_TOOLS_DIR)
  message(FATAL_ERROR "KF_TOOLS_DIR must name the host-release build folder that holds kilnflash-pack")
endif()
set(KF_PACK ${KF_TOOLS_DIR}/kilnflash-pack)
set(KF_IMAGES_DIR ${CMAKE_BINARY_DIR}/images)
add_custom_command(
    OUTPUT ${KF_IMAGES_DIR}/images.S ${KF_IMAGES_DIR}/images.bin ${KF_IMAGES_DIR}/images.ld
    COMMAND ${KF_PACK} table ${KF_IMAGE_MANIFEST} -o ${KF_IMAGES_DIR} --depfile ${KF_IMAGES_DIR}/images.d
    DEPENDS ${KF_PACK} ${KF_IMAGE_MANIFEST}
    DEPFILE ${KF_IMAGES_DIR}/images.d
    COMMENT "kilnflash-pack: the embedded images of ${KF_IMAGE_MANIFEST}")
target_sources(kilnflash PRIVATE ${KF_IMAGES_DIR}/images.S)
set_source_files_properties(${KF_IMAGES_DIR}/images.S PROPERTIES OBJECT_DEPENDS ${KF_IMAGES_DIR}/images.bin)
# images.ld holds only symbol assignments: the linker reads it beside the main script.
target_link_options(kilnflash PRIVATE ${KF_IMAGES_DIR}/images.ld)
set_property(TARGET kilnflash APPEND PROPERTY LINK_DEPENDS ${KF_IMAGES_DIR}/images.ld)
