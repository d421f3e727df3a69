# morv_link_choice(<variable> ARCHIVES <archive>... [WITH <shared library>...]
#                  SHARED <item>...)
#
# Link items for a library that programs may take from its static archives:
# a program whose MORV_STATIC_LINK property is on links the archives (and
# the shared libraries they need, WITH), every other program the SHARED
# items.  The driver links this way so that the dynamic loader need not map
# and relocate these libraries at each of its starts; the other programs
# keep the shared ones.  When an archive or a library WITH is not on the
# machine, every program gets the SHARED items.
function(morv_link_choice variable)
  cmake_parse_arguments(arg "" "" "ARCHIVES;WITH;SHARED" ${ARGN})
  set(found "")
  foreach(name ${arg_ARCHIVES} ${arg_WITH})
    string(MAKE_C_IDENTIFIER "MORV_LIB_${name}" cache)
    find_library(${cache} NAMES ${name})
    if(NOT ${cache})
      set(${variable} ${arg_SHARED} PARENT_SCOPE)
      return()
    endif()
    list(APPEND found ${${cache}})
  endforeach()
  set(static "$<BOOL:$<TARGET_PROPERTY:MORV_STATIC_LINK>>")
  set(items "")
  foreach(item ${found})
    list(APPEND items "$<${static}:${item}>")
  endforeach()
  foreach(item ${arg_SHARED})
    list(APPEND items "$<$<NOT:${static}>:${item}>")
  endforeach()
  set(${variable} ${items} PARENT_SCOPE)
endfunction()
