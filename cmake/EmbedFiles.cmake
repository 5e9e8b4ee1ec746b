# Writes one C++ source holding each dashboard file as a byte array.
# Inputs: OUTPUT (the .cpp to write), INPUT_DIR, FILES (names inside INPUT_DIR).
set(body "")
set(table "")
set(index 0)
foreach(name IN LISTS FILES)
  file(READ ${INPUT_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "constexpr unsigned char file${index}[${size}] = {\n    ${bytes}};\n\n")
  string(APPEND table "    EmbeddedFile{\"static/${name}\", asText(file${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from src/handlers/static by cmake/EmbedFiles.cmake; do not edit.
#include \"handlers/static_files.h\"

namespace handlers {
namespace {

${body}template <std::size_t N>
std::string_view asText(const unsigned char (&bytes)[N]) {
    return {reinterpret_cast<const char*>(bytes), N};
}

} // namespace

std::span<const EmbeddedFile> staticFiles() {
    static const EmbeddedFile files[] = {
${table}    };
    return files;
}

} // namespace handlers
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
