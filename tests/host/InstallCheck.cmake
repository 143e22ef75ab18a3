# Installs a build tree into a fresh prefix and uses it as a user would:
# builds the embedding example and the README's embedding snippets against it
# with find_package(Tamsel), runs both on the installed bundle, and runs the
# installed command, which must find that bundle under its own prefix.
#   cmake -DBUILD_DIR=… -DEXAMPLE_DIR=… -DREADME=… -DWORK_DIR=… -DCXX_COMPILER=…
#         -DCXX_FLAGS=… -P InstallCheck.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ReadmeSnippets.cmake)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(installed
    include/tamsel/Foundation.h include/tamsel/CoreImage.h include/tamsel/Raster.h include/tamsel/PCCocoaFilter.h
    include/tamsel/TamselBundle.h include/tamsel/effects/PCShadowEffectFilter.h lib/libtamsel-forwarding.a
    lib/tamsel/Tamsel.bundle/description.json lib/cmake/Tamsel/TamselConfig.cmake bin/tamsel)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/example -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/example)

# No bundle named: the example uses the one its package pointed to.
run(${CMAKE_COMMAND} -E env --unset=TAMSEL_BUNDLE ${WORK_DIR}/example/tamsel_embed)
if(NOT out MATCHES "drop shadow alpha below the square")
  message(FATAL_ERROR "unexpected output of the example:\n${out}")
endif()

# The README's snippets, as written, against the installed package.
readme_host_project(${README} ${CMAKE_CURRENT_LIST_DIR}/ReadmeHost.cpp.in ${WORK_DIR}/readme)
run(${CMAKE_COMMAND} -S ${WORK_DIR}/readme -B ${WORK_DIR}/readme/build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/readme/build)
run(${WORK_DIR}/readme/build/myhost)
if(NOT out MATCHES "README snippets: shadow alpha")
  message(FATAL_ERROR "unexpected output of the README's snippets:\n${out}")
endif()

run(${CMAKE_COMMAND} -E env --unset=TAMSEL_BUNDLE ${prefix}/bin/tamsel list --json)
if(NOT out MATCHES "PCInnerGlowEffectFilter")
  message(FATAL_ERROR "the installed command listed:\n${out}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
