# Installs a build tree into a fresh prefix and uses the C API and the Python
# package there as a newcomer would: the README's "From C" program built with
# its own command line and run, and the package imported, both finding the
# installed bundle with no TAMSEL_BUNDLE.
#   cmake -DBUILD_DIR=… -DREADME=… -DWORK_DIR=… -DC_COMPILER=… -DC_FLAGS=…
#         [-DPYTHON=… -DPYTHON_DIR=…] -P InstallCheck.cmake
cmake_minimum_required(VERSION 3.25)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The text of the first ```LANGUAGE block of `text`.
function(first_block text language out)
  string(FIND "${text}" "```${language}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "the \"From C\" section of README.md has no ```${language} block")
  endif()
  string(LENGTH "```${language}\n" opening)
  math(EXPR start "${start} + ${opening}")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "```" length)
  string(SUBSTRING "${rest}" 0 ${length} block)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed include/tamsel/tamsel.h lib/libtamsel.so lib/tamsel/Tamsel.bundle/description.json)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

file(READ ${README} readme)
string(FIND "${readme}" "\n## From C\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no section \"From C\"")
endif()
string(SUBSTRING "${readme}" ${start} -1 section)
string(FIND "${section}" "\n## " next)
string(SUBSTRING "${section}" 1 -1 section)
string(FIND "${section}" "\n## " next)
string(SUBSTRING "${section}" 0 ${next} section)
first_block("${section}" c program)
first_block("${section}" sh commands)
file(WRITE ${WORK_DIR}/shadow.c "${program}")
# The README's command line, with this build's compiler and flags for `cc`
# (a sanitized libtamsel needs a sanitized program).
string(REPLACE "cc -std=c99" "${C_COMPILER} ${C_FLAGS} -std=c99" commands "${commands}")
run(${CMAKE_COMMAND} -E env --unset=TAMSEL_BUNDLE PREFIX=${prefix} sh -e -c "${commands}")
if(NOT out MATCHES "shadow alpha below the square's corner: [1-9]")
  message(FATAL_ERROR "unexpected output of the README's C program:\n${out}")
endif()

if(PYTHON)
  run(${CMAKE_COMMAND} -E env --unset=TAMSEL_BUNDLE PYTHONPATH=${prefix}/${PYTHON_DIR} PYTHONDONTWRITEBYTECODE=1
      ${PYTHON} -c "import tamsel\nprint(tamsel.__file__, [entry['alias'] for entry in tamsel.filters()])")
  if(NOT out MATCHES "^${prefix}/${PYTHON_DIR}/tamsel/__init__.py .*'inner-glow'")
    message(FATAL_ERROR "the installed package said:\n${out}")
  endif()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
