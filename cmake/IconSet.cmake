# The drawings of the fetched icon set (scripts/fetch-icons) that the symbol table names,
# compiled into a generated source file: quorvan_icon_set_source is that file's path.
# Configuring fails when the set is missing and cannot be fetched, or when the table
# names a drawing the pinned set does not hold: a bad name is caught here, not at run time.
set(QUORVAN_ICON_SET_DIR "${CMAKE_BINARY_DIR}/_deps/tabler-icons" CACHE PATH
    "Folder holding the fetched icon set (scripts/fetch-icons fills it)")
set(_icon_names "${CMAKE_SOURCE_DIR}/Sources/QuorvanWidgets/IconSet.names")
if(NOT EXISTS "${QUORVAN_ICON_SET_DIR}/LICENSE")
  message(STATUS "Icon set missing; fetching it into ${QUORVAN_ICON_SET_DIR}")
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/fetch-icons" "${QUORVAN_ICON_SET_DIR}"
                  RESULT_VARIABLE _fetch_rc)
  if(NOT _fetch_rc EQUAL 0)
    message(FATAL_ERROR "Could not fetch the icon set (run scripts/install-deps)")
  endif()
endif()
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${_icon_names}" "${QUORVAN_ICON_SET_DIR}/.integrity")
file(STRINGS "${_icon_names}" _icon_lines)
set(_icon_body "")
foreach(_line IN LISTS _icon_lines)
  if(_line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT _line MATCHES "^([A-Za-z0-9.]+)[ \t]+((outline|filled)/[a-z0-9-]+)[ \t]*$")
    message(FATAL_ERROR "IconSet.names: cannot read the line '${_line}'")
  endif()
  set(_symbol "${CMAKE_MATCH_1}")
  set(_file "${QUORVAN_ICON_SET_DIR}/${CMAKE_MATCH_2}.svg")
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "IconSet.names: ${_symbol} names ${CMAKE_MATCH_2}, which the icon set does not hold")
  endif()
  file(READ "${_file}" _svg)
  string(FIND "${_svg}" ")svg\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "IconSet.names: ${CMAKE_MATCH_2} cannot be embedded")
  endif()
  string(APPEND _icon_body "    {\"${_symbol}\", R\"svg(${_svg})svg\"},\n")
endforeach()
set(quorvan_icon_set_source "${CMAKE_BINARY_DIR}/generated/IconSetData.cpp")
file(CONFIGURE OUTPUT "${quorvan_icon_set_source}" CONTENT
"// Generated at configure time from Sources/QuorvanWidgets/IconSet.names and the
// fetched icon set (Tabler Icons, MIT licence; its LICENSE ships with the install root).
#include <string_view>
#include <utility>
#include <vector>
namespace quorvan::widgets::IconSet {
const std::vector<std::pair<std::string_view, std::string_view>>& drawings();
const std::vector<std::pair<std::string_view, std::string_view>>& drawings() {
  static const std::vector<std::pair<std::string_view, std::string_view>> table = {
${_icon_body}  };
  return table;
}
}  // namespace quorvan::widgets::IconSet
" @ONLY)
