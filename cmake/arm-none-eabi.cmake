# Cross toolchain for the image: ARM1136 core, ARM state, software floating point, no C library.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the image")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(KF_ARM_CPU_FLAGS "-mcpu=arm1136jf-s -marm -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${KF_ARM_CPU_FLAGS} -ffreestanding")
set(CMAKE_CXX_FLAGS_INIT "${KF_ARM_CPU_FLAGS} -ffreestanding")
set(CMAKE_ASM_FLAGS_INIT "${KF_ARM_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -nostartfiles")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
