# AddressSanitizer and UndefinedBehaviorSanitizer for every target of the build
# (programs, tests and the stand-in hidapi alike). Any finding ends the process:
# nothing is reported and then carried on from.
option(VELTRAC_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(VELTRAC_SANITIZE)
  set(VELTRAC_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${VELTRAC_SANITIZE_FLAGS})
  add_link_options(${VELTRAC_SANITIZE_FLAGS})
endif()
