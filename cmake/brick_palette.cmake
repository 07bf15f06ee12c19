# Turns the BrickColor palette (data/brickcolor.tsv: number, name, red, green, blue) into a C++
# table at configure time, so the client carries the palette and never reads the file at run time.
set(KIV_BRICK_TSV ${CMAKE_SOURCE_DIR}/data/brickcolor.tsv)
set(KIV_BRICK_INC ${CMAKE_BINARY_DIR}/generated/brick_palette.inc)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KIV_BRICK_TSV})
file(STRINGS ${KIV_BRICK_TSV} kiv_brick_lines)
set(kiv_brick_rows "")
set(kiv_brick_count 0)
foreach(line IN LISTS kiv_brick_lines)
  if(line MATCHES "^([0-9]+)\t([^\t]+)\t([0-9]+)\t([0-9]+)\t([0-9]+)$")
    string(APPEND kiv_brick_rows
      "    {${CMAKE_MATCH_1}, \"${CMAKE_MATCH_2}\", ${CMAKE_MATCH_3}, ${CMAKE_MATCH_4}, ${CMAKE_MATCH_5}},\n")
    math(EXPR kiv_brick_count "${kiv_brick_count} + 1")
  elseif(NOT line MATCHES "^number\t")
    message(FATAL_ERROR "brickcolor.tsv: unreadable row '${line}'")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${KIV_BRICK_INC} CONTENT
"// Generated from data/brickcolor.tsv by cmake/brick_palette.cmake; do not edit.
constexpr std::size_t BRICK_ROWS = ${kiv_brick_count};
constexpr std::array<Brick, BRICK_ROWS> BRICK{{
${kiv_brick_rows}}};
" @ONLY)
