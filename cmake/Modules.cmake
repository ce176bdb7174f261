# Warnings that apply to our own code only.
add_library(corvane_warnings INTERFACE)
target_compile_options(corvane_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)

# corvane_module(<folder> [PUBLIC deps...] [PRIVATE deps...])
# One static library per subsystem folder, named corvane_<folder>. Its sources are the .cpp files of
# the folder and of its subfolders, except a subfolder that is a module of its own (it has a
# CMakeLists.txt: platform/window); the deps given here are the layering rule: a folder may only
# use what it links.
#
# The compiler enforces that rule: src/ is no include root. Each module has one of its own,
# <build>/include/<module>, that holds only a link named like its folder (include/library/library ->
# src/library), so "library/library.hpp" is found by the module and by what links it, and by
# nothing else. A module with a submodule inside its folder (platform) gets a real folder there,
# with one link per entry except the submodule's folder, so linking platform does not reach
# platform/window. The links are made at configure time; the globs re-run configure when a file or
# folder comes or goes.
function(corvane_module_include_root name out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  set(stage ${root}/${folder})
  file(GLOB submodules CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  if(NOT submodules)
    if(NOT IS_SYMLINK ${stage})
      file(REMOVE_RECURSE ${stage})
      get_filename_component(parent ${stage} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${stage} SYMBOLIC)
    endif()
  else()
    if(IS_SYMLINK ${stage})
      file(REMOVE ${stage})
    endif()
    file(MAKE_DIRECTORY ${stage})
    file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*)
    set(wanted)
    foreach(entry ${entries})
      if(NOT entry STREQUAL "CMakeLists.txt"
         AND NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${entry}/CMakeLists.txt)
        list(APPEND wanted ${entry})
        if(NOT IS_SYMLINK ${stage}/${entry})
          file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${entry} ${stage}/${entry} SYMBOLIC)
        endif()
      endif()
    endforeach()
    # Links of entries that are gone, or that became modules of their own.
    file(GLOB staged LIST_DIRECTORIES true RELATIVE ${stage} ${stage}/*)
    foreach(entry ${staged})
      if(NOT entry IN_LIST wanted)
        file(REMOVE ${stage}/${entry})
      endif()
    endforeach()
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

function(corvane_module name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  file(GLOB_RECURSE submodules CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(submodule ${submodules})
    get_filename_component(subdir ${submodule} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${subdir}/")
  endforeach()
  corvane_module_include_root(${name} include_root)
  if(sources)
    add_library(corvane_${name} STATIC ${sources})
    target_include_directories(corvane_${name} PUBLIC ${include_root})
    target_link_libraries(corvane_${name} PUBLIC ${ARG_PUBLIC} PRIVATE corvane_warnings ${ARG_PRIVATE})
  else()
    add_library(corvane_${name} INTERFACE)
    target_include_directories(corvane_${name} INTERFACE ${include_root})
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
