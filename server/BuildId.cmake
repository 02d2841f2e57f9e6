# Writes OUTPUT, the definition of g_buildId, from the commit id of SOURCE_DIR:
# its first 26 hex digits as 13 bytes, zeros without git or a revision.
# Run at every build; the file is rewritten only when the bytes change, so a
# build without a new commit compiles nothing.
set(digits "")
if(GIT_EXECUTABLE)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --verify -q HEAD
                  OUTPUT_VARIABLE revision RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(LENGTH "${revision}" length)
  if(status EQUAL 0 AND revision MATCHES "^[0-9a-f]+$" AND length GREATER_EQUAL 26)
    string(SUBSTRING "${revision}" 0 26 digits)
  endif()
endif()
if(digits STREQUAL "")
  string(REPEAT "0" 26 digits)
endif()

string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " bytes "${digits}")
string(REGEX REPLACE ", $" "" bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
  "// Generated from the source revision ${digits} at build time.\n"
  "#include \"server/BuildId.h\"\n\n"
  "const std::array<std::uint8_t, kBuildIdSize> g_buildId = {${bytes}};\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
