# Writes a C++ source that defines `std::string_view NAMESPACE::FUNCTION() noexcept`
# returning the text of INPUT. Run as: cmake -DINPUT=... -DOUTPUT=... -DNAMESPACE=... -DFUNCTION=... -P embed_text.cmake
# (zelvo_embed_text in cmake/embed.cmake does, at build time).
file(READ "${INPUT}" text)
set(delimiter "zelvo_embedded")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delimiter}\"")
endif()
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${name} at build time; edit that file instead.
#include <string_view>

namespace ${NAMESPACE} {

std::string_view ${FUNCTION}() noexcept {
    static constexpr std::string_view text = R\"${delimiter}(${text})${delimiter}\";
    return text;
}

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
