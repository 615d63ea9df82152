# veltrac_flags, an interface target that every target of the project links
# privately: the warnings, and the hardening of Debian's packages
# (dpkg-buildflags with DEB_BUILD_MAINT_OPTIONS=hardening=+all): checked
# format strings, fortified libc calls, strong stack protector, stack clash
# protection, control-flow protection, position-independent executables and
# full RELRO (-z now). Written out here rather than asked of dpkg-buildflags,
# so that every build gets the same flags, on any distribution and without
# dpkg-dev, and a build type's own -O and -g are left alone.
add_library(veltrac_flags INTERFACE)
target_compile_options(veltrac_flags INTERFACE -Wall -Wextra -Wpedantic)
# No path of the machine that builds goes into what is built: the source and
# build directories are "." in the debug information (and so in the build
# IDs) and in __FILE__, so that the same sources give the same programs in
# any directory. The build directory comes last, as the compiler tries the
# last prefix first and the build directory may lie inside the sources.
target_compile_options(veltrac_flags INTERFACE
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")

if(VELTRAC_HARDEN)
  include(CheckPIESupported)
  check_pie_supported()
  set_property(TARGET veltrac_flags PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
  target_compile_options(veltrac_flags INTERFACE
    -Wformat -Werror=format-security -fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    target_compile_options(veltrac_flags INTERFACE -fcf-protection)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    target_compile_options(veltrac_flags INTERFACE -mbranch-protection=standard)
  endif()
  # The fortified calls need the optimiser; and the sanitizers check those
  # calls themselves, through interceptors that the fortified variants
  # would bypass.
  if(NOT VELTRAC_SANITIZE AND NOT VELTRAC_FUZZ)
    target_compile_options(veltrac_flags INTERFACE $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  target_link_options(veltrac_flags INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()

# veltrac_installed_program(TARGET): what every program that is installed
# is linked with: the flags above, the C++ runtime linked in (hidapi and
# libsystemd stay shared) and unreferenced sections dropped, with the
# relative relocations packed: a smaller binary maps fewer pages at start.
# The programs land together at the top of the build tree, since each
# companion runs the Veltrac beside it; they know the project's version.
function(veltrac_installed_program target)
  target_link_libraries(${target} PRIVATE veltrac_flags)
  target_compile_definitions(${target} PRIVATE VELTRAC_VERSION="${PROJECT_VERSION}")
  if(VELTRAC_STATIC_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  target_link_options(${target} PRIVATE -Wl,--gc-sections -Wl,-z,pack-relative-relocs)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}")
endfunction()
