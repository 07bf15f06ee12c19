# Writes the lane's pin table from the lane library just built: the client refuses every lane
# library whose digest differs from the one this build ships.
file(SHA256 "${LIB}" digest)
set(text "// Made at build time from the lane library built beside this program.\n#include \"pilot.h\"\n\nnamespace kiv {\n\nconst Pilot::Pins Pilot::HASHES = {{\"${OS}\", \"${digest}\"}};\n\n}  // namespace kiv\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
