# VELTRAC_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer for every
# target of the build (programs, tests and the stand-in hidapi alike). Any
# finding ends the process: nothing is reported and then carried on from.
# VELTRAC_FUZZ: the libFuzzer targets in fuzz/: clang and libc++ (libstdc++
# 12 offers <expected> only to compilers that announce C++20 concepts in
# full, which clang 16 does not), the same sanitizers, and libFuzzer's
# coverage feedback in every source.

if(VELTRAC_SANITIZE OR VELTRAC_FUZZ)
  set(VELTRAC_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${VELTRAC_SANITIZE_FLAGS})
  add_link_options(${VELTRAC_SANITIZE_FLAGS})
endif()

if(VELTRAC_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELTRAC_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-16")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link $<$<COMPILE_LANGUAGE:CXX>:-stdlib=libc++>)
  add_link_options($<$<LINK_LANGUAGE:CXX>:-stdlib=libc++>)
endif()
