# Every function that the plug-in exports under a C name, and the C++ maker of
# tamsel/Raster.h, has a forwarder in Tamsel::Tamsel, so that a host can call
# it by name.
#   cmake -DNM=… -DBUNDLE_LIBRARY=… -DFORWARDING_ARCHIVE=… -P ForwardingCoversExports.cmake
cmake_minimum_required(VERSION 3.25)

# The global functions that `nm ARGS FILE` lists as defined.
function(defined_functions out)
  execute_process(COMMAND ${NM} --defined-only ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE listing)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${ARGN} failed")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ [Tt] [A-Za-z_][A-Za-z0-9_]*" entries "${listing}")
  set(names "")
  foreach(entry ${entries})
    string(REGEX REPLACE "^[0-9a-f]+ [Tt] " "" name "${entry}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

defined_functions(exported -D ${BUNDLE_LIBRARY})
defined_functions(forwarded ${FORWARDING_ARCHIVE})
set(missing "")
foreach(name ${exported})
  # C names (those of the compiler's runtimes begin with "_") and the maker.
  if((NOT name MATCHES "^_" OR name MATCHES "^_ZN11PCAdditions") AND NOT name IN_LIST forwarded)
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "exported by the plug-in but not forwarded by Tamsel::Tamsel: ${missing}")
endif()
