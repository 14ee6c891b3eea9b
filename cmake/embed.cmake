# Texts carried inside a program or library (the OpenCL kernel, the miner's page),
# turned into C++ at build time from the files they are edited in; nothing
# generated is committed.
#
# zelvo_embed_text(<variable> INPUT <file> NAMESPACE <namespace> FUNCTION <name>)
# sets <variable> to a source, generated in the build folder, that defines
# `std::string_view <namespace>::<name>() noexcept` returning the text of <file>;
# add it to the sources of the targets that need it.
set(ZELVO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake)

function(zelvo_embed_text variable)
  cmake_parse_arguments(E "" "INPUT;NAMESPACE;FUNCTION" "" ${ARGN})
  if(E_UNPARSED_ARGUMENTS OR NOT E_INPUT OR NOT E_NAMESPACE OR NOT E_FUNCTION)
    message(FATAL_ERROR "zelvo_embed_text: needs INPUT, NAMESPACE and FUNCTION; unknown: ${E_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(name ${E_INPUT} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${E_FUNCTION}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${E_INPUT} -DOUTPUT=${output} -DNAMESPACE=${E_NAMESPACE} -DFUNCTION=${E_FUNCTION}
            -P ${ZELVO_EMBED_SCRIPT}
    DEPENDS ${E_INPUT} ${ZELVO_EMBED_SCRIPT}
    COMMENT "Embedding ${name}"
    VERBATIM)
  set(${variable} ${output} PARENT_SCOPE)
endfunction()
