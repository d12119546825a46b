# Instrumented builds, each in a build directory of its own:
#
#   VELA_SANITIZE=ON  AddressSanitizer and UndefinedBehaviorSanitizer in every target
#                     (scripts/test-sanitized). Any report ends the process, so it fails its test.
#   VELA_FUZZ=ON      the fuzz targets of tests/fuzz, with libFuzzer; clang only (scripts/fuzz).
#                     The code they reach is instrumented for coverage and both sanitizers.
option(VELA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELA_FUZZ "Build the libFuzzer targets of tests/fuzz (needs clang)" OFF)

set(VELA_SANITIZERS address,undefined)
if(VELA_SANITIZE OR VELA_FUZZ)
  add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=all)
endif()
if(VELA_SANITIZE)
  add_compile_options(-fsanitize=${VELA_SANITIZERS})
  add_link_options(-fsanitize=${VELA_SANITIZERS})
endif()
if(VELA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELA_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,${VELA_SANITIZERS})
  add_link_options(-fsanitize=${VELA_SANITIZERS})
endif()
