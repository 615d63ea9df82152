# Hardening, as Debian builds its packages (dpkg-buildflags with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all): checked format strings, fortified
# libc calls, strong stack protector, stack clash protection, control-flow
# protection, position-independent executables and full RELRO (-z now).
# Written out here rather than asked of dpkg-buildflags, so that every build
# gets the same flags, on any distribution and without dpkg-dev, and a build
# type's own -O and -g are left alone.
option(VELTRAC_HARDEN "Build with the hardening flags of Debian's packages" ON)

if(VELTRAC_HARDEN)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-Wformat -Werror=format-security -fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    add_compile_options(-fcf-protection)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    add_compile_options(-mbranch-protection=standard)
  endif()
  # The fortified calls need the optimiser; and the sanitizers check those
  # calls themselves, through interceptors that the fortified variants
  # would bypass.
  if(NOT VELTRAC_SANITIZE AND NOT VELTRAC_FUZZ)
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
