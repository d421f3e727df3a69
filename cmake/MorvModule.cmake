# morv_add_module(<name> EXPORTS <symbol>... SOURCES <file>...)
#
# A module is a shared object that the host loads with dlopen.  Only its named
# entry points are visible (extern "C", a version script hides everything
# else, template instantiations of the standard library included); it links
# nothing but the C and C++ standard and maths libraries, resolves every
# symbol at link time (-z defs) and binds its own calls to itself
# (-Bsymbolic).  A test compares its dynamic symbols with the export list.
function(morv_add_module name)
  cmake_parse_arguments(M "" "" "EXPORTS;SOURCES" ${ARGN})
  if(NOT M_EXPORTS)
    message(FATAL_ERROR "module ${name}: no EXPORTS given")
  endif()
  add_library(${name} MODULE ${M_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${MORV_MODULE_DIR}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${name} PRIVATE -fno-gnu-unique -fno-exceptions)
  target_link_libraries(${name} PRIVATE morv_common m)

  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  set(map_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  list(SORT M_EXPORTS)
  string(REPLACE ";" "\n" list_text "${M_EXPORTS}")
  file(WRITE ${list_file} "${list_text}\n")
  string(REPLACE ";" ";\n    " map_text "${M_EXPORTS}")
  file(WRITE ${map_file} "{\n  global:\n    ${map_text};\n  local: *;\n};\n")
  target_link_options(${name} PRIVATE
    -Wl,-z,defs -Wl,-Bsymbolic -Wl,--version-script=${map_file})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map_file})

  add_test(NAME module_exports_${name}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-module
                   $<TARGET_FILE:${name}> ${list_file})
endfunction()
