# What the build holds, as the scripts around it need to know it.
#
# GoogleTest is needed by the test programs only.  Without it the project
# still configures (the example computation and the benchmarks need none of
# it): GTest::gtest and GTest::gtest_main stand in as empty targets, and every
# program or library that links them, directly or through a library, is left
# out of the default build.  Its tests then fail in ctest as programs not
# built.
find_package(GTest)
if(NOT GTest_FOUND)
  message(STATUS "GoogleTest not found: the test programs are not built "
                 "(scripts/install-deps test installs it)")
  add_library(GTest::gtest INTERFACE IMPORTED)
  add_library(GTest::gtest_main INTERFACE IMPORTED)
endif()

# morv_all_targets(<variable>): the targets defined in this directory and
# every directory below it.
function(morv_all_targets result)
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  set(all "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${result} ${all} PARENT_SCOPE)
endfunction()

# morv_links_gtest(<target> <variable>): whether the target links GoogleTest,
# directly or through the libraries it links.
function(morv_links_gtest target result)
  set(${result} FALSE PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "UTILITY")
    return()
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  if(NOT links)
    return()
  endif()
  foreach(link ${links})
    if(link MATCHES "^GTest::")
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${link} AND NOT link STREQUAL target)
      get_target_property(imported ${link} IMPORTED)
      if(NOT imported)
        morv_links_gtest(${link} linked)
        if(linked)
          set(${result} TRUE PARENT_SCOPE)
          return()
        endif()
      endif()
    endif()
  endforeach()
endfunction()

# Without GoogleTest, leaves the targets that need it out of the default
# build.
function(morv_leave_out_test_programs_without_gtest targets)
  if(GTest_FOUND)
    return()
  endif()
  set(count 0)
  foreach(target ${targets})
    morv_links_gtest(${target} links)
    if(links)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  message(STATUS "Left out of the default build for want of GoogleTest: ${count} targets")
endfunction()

# morv_write_target_list(<file> <targets>): the targets of the default build,
# one name a line (./run counts them; a test checks the demo's targets).
function(morv_write_target_list file targets)
  set(text "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT excluded)
      string(APPEND text "${target}\n")
    endif()
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
