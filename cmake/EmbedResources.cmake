# Writes OUTPUT, a C++ source defining trevalo::resourceData() over the files
# in FILES (absolute paths below ROOT), each by its path relative to ROOT.
# Run with cmake -P.
set(body "")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(RELATIVE_PATH name "${ROOT}" "${file}")
  string(APPEND body "const uint8_t kData${index}[] = {${bytes}};\n")
  string(APPEND table "    {\"${name}\", kData${index}, sizeof kData${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from resources/: do not edit.
#include \"Resources.h\"

#include <cstddef>

namespace trevalo {
namespace {
${body}
struct Entry {
    std::string_view name;
    const uint8_t* data;
    size_t size;
};
const Entry kEntries[] = {
${table}};
}  // namespace

std::span<const uint8_t> resourceData(std::string_view name) {
    for (const Entry& e : kEntries) {
        if (e.name == name) return {e.data, e.size};
    }
    return {};
}

}  // namespace trevalo
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
