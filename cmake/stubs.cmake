# The static stubs: the program that mkvusfx puts in front of an archive,
# linked statically so that a self-extracting file needs nothing on the
# machine it lands on (no loader, no libstdc++, no glibc of a given age).
#
# vusfx_stub is built for this machine from the same sources as vusfx, without
# sanitizers (they cannot be linked statically), optimised for size except for
# the decoder and the CRC, which keep their speed, and stripped. Stubs for the
# other machine kinds are sub-builds of this project with a cross toolchain
# that build nothing but vusfx_stub. Every stub lands in
# <build>/stubs/<arch>/vusfx, where the mkvusfx of the build tree finds it, and
# is installed under lib/vusfx/stubs/<arch>/.
#
# What static glibc cannot do does not touch the stub: owners and groups are
# restored by number, so no name-service look-up (getpwnam and the like, which
# would need the build machine's NSS modules) is ever made; the date order is
# read from the locale data of the machine it runs on (setlocale reads the
# files itself), and without such data the default order stays.

# Machine kinds mkvusfx knows, with the Debian package of each cross compiler.
set(VUSFX_TARGETS x86_64 aarch64 s390x)
set(VUSFX_CROSS_PACKAGE_x86_64 g++-x86-64-linux-gnu)
set(VUSFX_CROSS_PACKAGE_aarch64 g++-aarch64-linux-gnu)
set(VUSFX_CROSS_PACKAGE_s390x g++-s390x-linux-gnu)

string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" VUSFX_ARCH)
if(VUSFX_ARCH STREQUAL "amd64")
  set(VUSFX_ARCH x86_64)
elseif(VUSFX_ARCH STREQUAL "arm64")
  set(VUSFX_ARCH aarch64)
endif()

set(VUSFX_STUB_DIR ${CMAKE_BINARY_DIR}/stubs)
set(VUSFX_HOST_STUB ${VUSFX_STUB_DIR}/${VUSFX_ARCH}/vusfx)

if(NOT VUSFX_STATIC_STUB AND NOT VUSFX_STUB_ONLY)
  return()
endif()

add_executable(vusfx_stub src/driver/main.cpp src/driver/static_terminate.cpp ${VUSFX_CORE_SOURCES})
target_include_directories(vusfx_stub PRIVATE src)
set_target_properties(vusfx_stub PROPERTIES
  VUSFX_PLAIN ON
  OUTPUT_NAME vusfx
  RUNTIME_OUTPUT_DIRECTORY ${VUSFX_STUB_DIR}/${VUSFX_ARCH})
# Size first: each function and datum in its own section, so the linker drops
# what nothing reaches; no debug information (the stub is stripped anyway).
target_compile_options(vusfx_stub PRIVATE -Os -g0 -ffunction-sections -fdata-sections)
# Nothing in the program catches an exception: one that is thrown (memory
# running out in the standard library) ends the run wherever it starts, so
# the stub carries no unwind tables for its own code, close to a tenth of it.
target_compile_options(vusfx_stub PRIVATE -fno-exceptions -fno-asynchronous-unwind-tables -fno-unwind-tables)
# The builder's half of the installer block refuses an oversized setting by
# throwing; the stub only reads blocks, but the file is compiled whole.
set_source_files_properties(src/archive/installerblock.cpp TARGET_DIRECTORY vusfx_stub
  PROPERTIES COMPILE_OPTIONS "$<$<BOOL:$<TARGET_PROPERTY:VUSFX_PLAIN>>:-fexceptions>")
target_compile_definitions(vusfx_stub PRIVATE NDEBUG)
# One read-only segment for code and constants: separate ones are padded to
# whole pages in the file.
target_link_options(vusfx_stub PRIVATE -static -Wl,--gc-sections -s -Wl,-z,noseparate-code)
target_link_libraries(vusfx_stub PRIVATE Threads::Threads ${VUSFX_ZSTD_STATIC})
# The hot paths keep the speed of -O2: the decoder, the CRC and the write path
# every decoded byte goes through. The option applies only to the stub's copy.
set_source_files_properties(
  src/extract/inflate.cpp src/extract/crc.cpp src/extract/stream.cpp
  TARGET_DIRECTORY vusfx_stub
  PROPERTIES COMPILE_OPTIONS "$<$<BOOL:$<TARGET_PROPERTY:VUSFX_PLAIN>>:-O2>")

if(VUSFX_STUB_ONLY)
  return()
endif()

install(PROGRAMS ${VUSFX_HOST_STUB} DESTINATION lib/vusfx/stubs/${VUSFX_ARCH})

# Cross stubs, when the cross compiler is there. Each is a small Release
# sub-build (no tests, no builder) redone on every build so that it follows
# the sources; it only recompiles what changed.
include(ExternalProject)
# Under make, the sub-build shares the parent's job slots.
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(VUSFX_SUB_BUILD "$(MAKE)" vusfx_stub)
else()
  set(VUSFX_SUB_BUILD ${CMAKE_COMMAND} --build . --target vusfx_stub)
endif()
set(VUSFX_CROSS_ARCHES "")
set(VUSFX_CROSS_ZSTD ${PROJECT_SOURCE_DIR}/build/cross-zstd CACHE PATH
    "Where scripts/cross-zstd.sh unpacked libzstd-dev for the other machine kinds")
foreach(arch IN LISTS VUSFX_TARGETS)
  if(arch STREQUAL VUSFX_ARCH)
    continue()
  endif()
  find_program(VUSFX_CXX_${arch} ${arch}-linux-gnu-g++)
  if(NOT VUSFX_CXX_${arch})
    message(STATUS "No ${arch} stub: install ${VUSFX_CROSS_PACKAGE_${arch}} to build it")
    continue()
  endif()
  list(APPEND VUSFX_CROSS_ARCHES ${arch})
  set(sub ${CMAKE_BINARY_DIR}/cross/${arch})
  # That machine's libzstd, as scripts/cross-zstd.sh unpacks Debian's
  # package of it; without it the stub decodes no zstd entries.
  set(zstd_args "")
  set(zstd_root ${VUSFX_CROSS_ZSTD}/${arch}/usr)
  if(EXISTS ${zstd_root}/lib/${arch}-linux-gnu/libzstd.a AND EXISTS ${zstd_root}/include/zstd.h)
    set(zstd_args -DVUSFX_ZSTD_STATIC=${zstd_root}/lib/${arch}-linux-gnu/libzstd.a
                  -DVUSFX_ZSTD_INCLUDE=${zstd_root}/include)
  else()
    message(STATUS "No libzstd for the ${arch} stub: scripts/cross-zstd.sh fetches it")
  endif()
  ExternalProject_Add(vusfx_stub_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${sub}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/${arch}-linux-gnu.cmake
      -DCMAKE_BUILD_TYPE=Release -DVUSFX_STUB_ONLY=ON -DVUSFX_TESTS=OFF
      -DVUSFX_WERROR=${VUSFX_WERROR} ${zstd_args}
    BUILD_COMMAND ${VUSFX_SUB_BUILD}
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy ${sub}/stubs/${arch}/vusfx ${VUSFX_STUB_DIR}/${arch}/vusfx
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD OFF)
  install(PROGRAMS ${VUSFX_STUB_DIR}/${arch}/vusfx DESTINATION lib/vusfx/stubs/${arch})
endforeach()
