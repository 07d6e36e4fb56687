# The hardening a Debian package is built with: the flags dpkg-buildflags
# gives with hardening=+all (fortified C library calls, the stack
# protector, format checks, read-only relocations bound at start). Only
# those flags are taken: the build type keeps its own optimisation and
# debug information, and the source paths in the debug information stay
# as they are (bug reports name them). Included before any target.
option(VANTREL_HARDENING "Build with the hardening flags of dpkg-buildflags" ON)
if(NOT VANTREL_HARDENING OR VANTREL_SANITIZE)
  return()
endif()
find_program(VANTREL_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT VANTREL_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: building without its hardening flags")
  return()
endif()
set(vantrel_compile_hardening)
set(vantrel_link_hardening)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${VANTREL_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      # Fortification needs an optimising build.
      list(APPEND vantrel_compile_hardening "$<$<NOT:$<CONFIG:Debug>>:${flag}>")
    elseif(flag MATCHES "^-fstack-protector|^-fstack-clash-protection|^-fcf-protection|^-Wformat|^-Werror=format-security")
      list(APPEND vantrel_compile_hardening ${flag})
    elseif(flag MATCHES "^-Wl,-z,")
      list(APPEND vantrel_link_hardening ${flag})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES vantrel_compile_hardening)
list(REMOVE_DUPLICATES vantrel_link_hardening)
message(STATUS "Hardening: ${vantrel_compile_hardening} ${vantrel_link_hardening}")
add_compile_options(${vantrel_compile_hardening})
add_link_options(${vantrel_link_hardening})
