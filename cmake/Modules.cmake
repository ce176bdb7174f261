# Warnings that apply to our own code only.
add_library(corvane_warnings INTERFACE)
target_compile_options(corvane_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)

# corvane_module(<folder> [PUBLIC deps...] [PRIVATE deps...])
# One static library per subsystem folder, named corvane_<folder>. Its sources are the .cpp files of
# the folder and of its subfolders, except a subfolder that is a module of its own (it has a
# CMakeLists.txt: platform/window); the deps given here are the layering rule: a folder may only
# use what it links.
function(corvane_module name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  file(GLOB_RECURSE submodules CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(submodule ${submodules})
    get_filename_component(subdir ${submodule} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${subdir}/")
  endforeach()
  if(sources)
    add_library(corvane_${name} STATIC ${sources})
    target_include_directories(corvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(corvane_${name} PUBLIC ${ARG_PUBLIC} PRIVATE corvane_warnings ${ARG_PRIVATE})
  else()
    add_library(corvane_${name} INTERFACE)
    target_include_directories(corvane_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(corvane_${name} INTERFACE ${ARG_PUBLIC})
  endif()
  add_library(corvane::${name} ALIAS corvane_${name})
endfunction()

# corvane_test(<folder> deps... [PROPERTIES prop value...]): one GoogleTest executable per folder of
# tests/. PROPERTIES are added to every test of the executable (after TIMEOUT 300).
function(corvane_test name)
  cmake_parse_arguments(ARG "" "" "PROPERTIES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE corvane_warnings ${ARG_UNPARSED_ARGUMENTS}
    GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES})
endfunction()
