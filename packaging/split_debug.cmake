# Install-time step of the programs' debug information (see CMakeLists.txt).
# Set by the caller:
#   VANTREL_MODE      strip:   drop the DWARF sections of the programs named
#                              in VANTREL_PROGRAMS (paths under VANTREL_ROOT,
#                              the installation's prefix) (the
#                              symbol table stays, so functions keep their
#                              names), then stamp VANTREL_STAMPED again;
#                     extract: write the DWARF of the programs (full paths in
#                              VANTREL_PROGRAMS) to VANTREL_DEBUGDIR/xx/rest.debug
#                              by their build-id.
#   VANTREL_STAMP_TOOL the post-link stamp program.
find_program(VANTREL_OBJCOPY NAMES objcopy REQUIRED)
find_program(VANTREL_READELF NAMES readelf REQUIRED)

function(vantrel_build_id file out)
  execute_process(COMMAND ${VANTREL_READELF} -n "${file}"
    OUTPUT_VARIABLE notes RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f]+)")
    message(FATAL_ERROR "${file} carries no build-id")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

function(vantrel_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

foreach(program IN LISTS VANTREL_PROGRAMS)
  if(VANTREL_MODE STREQUAL "extract")
    vantrel_build_id("${program}" id)
    string(SUBSTRING "${id}" 0 2 head)
    string(SUBSTRING "${id}" 2 -1 rest)
    set(target "${VANTREL_DEBUGDIR}/${head}/${rest}.debug")
    message(STATUS "Debug information: ${target}")
    file(MAKE_DIRECTORY "${VANTREL_DEBUGDIR}/${head}")
    vantrel_run(${VANTREL_OBJCOPY} --only-keep-debug --compress-debug-sections=zlib "${program}" "${target}")
    file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  else()
    set(installed "${VANTREL_ROOT}/${program}")
    message(STATUS "Dropping debug sections: ${installed}")
    vantrel_run(${VANTREL_OBJCOPY} --strip-debug "${installed}")
    get_filename_component(name "${program}" NAME)
    if(name STREQUAL VANTREL_STAMPED)
      vantrel_run("${VANTREL_STAMP_TOOL}" "${installed}")
    endif()
  endif()
endforeach()
