# Cuts the embedding section of README.md into a host project, so that the
# snippets are built as a reader would copy them:
#   CMakeLists.txt  the section's CMake snippet, after a project() line
#   main.cpp        ReadmeHost.cpp.in with the section's C++ snippets in it:
#                   their #include lines at the top, the rest in order as the
#                   body of one function
#   readme_host_project(README WRAPPER OUTPUT_DIR)
set(TAMSEL_README_SECTION "## Embedding the bundle in a C++ host")

# The text of every ```LANGUAGE block of `text`, in order, one after another.
function(fenced_blocks text language out)
  set(blocks "")
  set(rest "${text}")
  while(TRUE)
    string(FIND "${rest}" "```${language}\n" start)
    if(start EQUAL -1)
      break()
    endif()
    string(LENGTH "```${language}\n" opening)
    math(EXPR start "${start} + ${opening}")
    string(SUBSTRING "${rest}" ${start} -1 rest)
    string(FIND "${rest}" "```" length)
    if(length EQUAL -1)
      message(FATAL_ERROR "a ```${language} block of README.md does not end")
    endif()
    string(SUBSTRING "${rest}" 0 ${length} block)
    string(APPEND blocks "${block}\n")
    string(SUBSTRING "${rest}" ${length} -1 rest)
  endwhile()
  set(${out} "${blocks}" PARENT_SCOPE)
endfunction()

function(readme_host_project readme wrapper output_dir)
  file(READ ${readme} text)
  string(FIND "${text}" "${TAMSEL_README_SECTION}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README.md has no section \"${TAMSEL_README_SECTION}\"")
  endif()
  string(SUBSTRING "${text}" ${start} -1 section)
  string(LENGTH "${TAMSEL_README_SECTION}" heading)
  string(SUBSTRING "${section}" ${heading} -1 afterHeading)
  string(FIND "${afterHeading}" "\n## " next)
  if(NOT next EQUAL -1)
    string(SUBSTRING "${afterHeading}" 0 ${next} section)
  endif()

  fenced_blocks("${section}" cmake cmakeSnippet)
  fenced_blocks("${section}" cpp cppSnippets)
  if(cmakeSnippet STREQUAL "" OR cppSnippets STREQUAL "")
    message(FATAL_ERROR "the embedding section of README.md lacks its CMake or C++ snippets")
  endif()
  string(REGEX MATCHALL "#include [^\n]*" includeLines "${cppSnippets}")
  string(JOIN "\n" README_INCLUDES ${includeLines})
  string(REGEX REPLACE "#include [^\n]*\n" "" README_SNIPPETS "${cppSnippets}")

  file(WRITE ${output_dir}/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)\nproject(ReadmeHost LANGUAGES CXX)\n${cmakeSnippet}")
  configure_file(${wrapper} ${output_dir}/main.cpp @ONLY)
endfunction()
