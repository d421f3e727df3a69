# morv_link_choice(<variable> ARCHIVES <archive>... [WITH <item>...]
#                  SHARED <item>...)
#
# Link items for a library that programs may take from its static archives:
# a program whose MORV_STATIC_LINK property is on links the archives (and
# what they need, WITH: files as given), every other program the SHARED
# items.  The driver links this way so that the dynamic loader need not map
# and relocate these libraries at each of its starts; the other programs
# keep the shared ones.  When an archive is not on the machine, or WITH is
# empty, every program gets the SHARED items.
function(morv_link_choice variable)
  cmake_parse_arguments(arg "" "" "ARCHIVES;WITH;SHARED" ${ARGN})
  set(found "")
  foreach(name ${arg_ARCHIVES})
    string(MAKE_C_IDENTIFIER "MORV_LIB_${name}" cache)
    find_library(${cache} NAMES ${name})
    if(NOT ${cache})
      set(${variable} ${arg_SHARED} PARENT_SCOPE)
      return()
    endif()
    list(APPEND found ${${cache}})
  endforeach()
  if(NOT arg_WITH)
    set(${variable} ${arg_SHARED} PARENT_SCOPE)
    return()
  endif()
  set(static "$<BOOL:$<TARGET_PROPERTY:MORV_STATIC_LINK>>")
  set(items "")
  foreach(item ${found} ${arg_WITH})
    list(APPEND items "$<${static}:${item}>")
  endforeach()
  foreach(item ${arg_SHARED})
    list(APPEND items "$<$<NOT:${static}>:${item}>")
  endforeach()
  set(${variable} ${items} PARENT_SCOPE)
endfunction()

# morv_fortran_runtime(<variable>): the Fortran runtime that LAPACK's
# archive calls, to link with it: the archives of libgfortran and
# libquadmath where the compiler has them (gfortran's development files,
# which the benchmark's dependencies install), else the shared libgfortran;
# empty when neither is there.
function(morv_fortran_runtime variable)
  set(archives "")
  foreach(name libgfortran.a libquadmath.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
      list(APPEND archives ${path})
    endif()
  endforeach()
  list(LENGTH archives count)
  if(count EQUAL 2)
    set(${variable} ${archives} PARENT_SCOPE)
    return()
  endif()
  find_library(MORV_LIB_libgfortran_so_5 NAMES libgfortran.so.5)
  if(MORV_LIB_libgfortran_so_5)
    set(${variable} ${MORV_LIB_libgfortran_so_5} PARENT_SCOPE)
  else()
    set(${variable} "" PARENT_SCOPE)
  endif()
endfunction()
