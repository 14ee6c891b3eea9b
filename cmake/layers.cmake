# The layers of the program and the rule that holds them together: a layer builds
# only on the layers below it. Each layer is one static library over one folder;
# its include lines name the folder (`#include "pow/pow.hpp"`), which is its
# prefix. docs/architecture.md draws the graph these calls declare.
#
# zelvo_add_layer(<target> [EXECUTABLE]
#   SOURCES <file>...         the layer's sources, relative to the calling folder
#   LAYERS <target>...        the layers it builds on (linked PUBLIC: its headers use them)
#   LIBS <target>...          third-party libraries its headers need
#   PRIVATE_LIBS <target>...  third-party libraries only its sources need
#   INCLUDE_ROOT <dir>        where its include lines start (default: src/)
#   PREFIXES <name>...)       the first component of its include lines (default: the folder's name)
#
# A new layer is one call in its folder's CMakeLists.txt and one add_subdirectory
# in the top CMakeLists.txt, below the layers it uses. Whether the includes keep
# to the declared graph is checked by the test `layer_includes`
# (cmake/check_layers.cmake): the shared include root would not catch it.

# Platform files: `<stem>_posix.cpp` or `<stem>_windows.cpp` per concern, chosen by
# ZELVO_PLATFORM (set in the top CMakeLists.txt), so that no other file of the
# build asks which system it builds for.
#
# zelvo_platform_sources(<target> [<stem>...]
#   [POSIX_ONLY <file>...] [WINDOWS_ONLY <file>...]     sources of one platform alone
#   [POSIX_LIBS <lib>...] [WINDOWS_LIBS <lib>...])      system libraries of one platform
function(zelvo_platform_sources target)
  cmake_parse_arguments(P "" "" "POSIX_ONLY;WINDOWS_ONLY;POSIX_LIBS;WINDOWS_LIBS" ${ARGN})
  string(TOUPPER ${ZELVO_PLATFORM} platform)
  foreach(stem IN LISTS P_UNPARSED_ARGUMENTS)
    target_sources(${target} PRIVATE ${stem}_${ZELVO_PLATFORM}.cpp)
  endforeach()
  target_sources(${target} PRIVATE ${P_${platform}_ONLY})
  target_link_libraries(${target} PRIVATE ${P_${platform}_LIBS})
endfunction()

# zelvo_record_layer(<target> FOLDER <dir> PREFIXES <name>... LAYERS <target>...):
# enters an existing target into the graph (zelvo_add_layer does it for its own).
function(zelvo_record_layer target)
  cmake_parse_arguments(R "" "FOLDER" "PREFIXES;LAYERS" ${ARGN})
  foreach(below IN LISTS R_LAYERS)
    get_property(known GLOBAL PROPERTY ZELVO_LAYERS)
    if(NOT below IN_LIST known)
      message(FATAL_ERROR "layer ${target} builds on ${below}, which is not a layer declared before it")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZELVO_LAYERS ${target})
  set_property(GLOBAL PROPERTY ZELVO_LAYER_${target}_FOLDER ${R_FOLDER})
  set_property(GLOBAL PROPERTY ZELVO_LAYER_${target}_PREFIXES ${R_PREFIXES})
  set_property(GLOBAL PROPERTY ZELVO_LAYER_${target}_BELOW ${R_LAYERS})
endfunction()

function(zelvo_add_layer target)
  cmake_parse_arguments(L "EXECUTABLE" "INCLUDE_ROOT" "SOURCES;LAYERS;LIBS;PRIVATE_LIBS;PREFIXES" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zelvo_add_layer(${target}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT L_INCLUDE_ROOT)
    set(L_INCLUDE_ROOT ${PROJECT_SOURCE_DIR}/src)
  endif()
  if(NOT L_PREFIXES)
    get_filename_component(L_PREFIXES ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  if(L_EXECUTABLE)
    add_executable(${target} ${L_SOURCES})
    set(scope PRIVATE)
  else()
    add_library(${target} STATIC ${L_SOURCES})
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} ${L_INCLUDE_ROOT})
  target_compile_features(${target} ${scope} cxx_std_20)
  target_link_libraries(${target} ${scope} ${L_LAYERS} ${L_LIBS} PRIVATE ${L_PRIVATE_LIBS} zelvo_warnings)
  zelvo_record_layer(${target} FOLDER ${CMAKE_CURRENT_SOURCE_DIR} PREFIXES ${L_PREFIXES} LAYERS ${L_LAYERS})
endfunction()

# Writes the graph for cmake/check_layers.cmake: per folder, the include prefixes
# its files may use (its own and those of every layer below it).
function(zelvo_write_layer_rules file)
  get_property(layers GLOBAL PROPERTY ZELVO_LAYERS)
  set(all_prefixes)
  set(folders)
  foreach(layer IN LISTS layers)
    get_property(prefixes GLOBAL PROPERTY ZELVO_LAYER_${layer}_PREFIXES)
    get_property(folder GLOBAL PROPERTY ZELVO_LAYER_${layer}_FOLDER)
    list(APPEND all_prefixes ${prefixes})
    list(APPEND folders ${folder})
    # Everything reachable downwards from this layer.
    set(reached ${layer})
    set(pending ${layer})
    while(pending)
      list(POP_FRONT pending current)
      get_property(below GLOBAL PROPERTY ZELVO_LAYER_${current}_BELOW)
      foreach(next IN LISTS below)
        if(NOT next IN_LIST reached)
          list(APPEND reached ${next})
          list(APPEND pending ${next})
        endif()
      endforeach()
    endwhile()
    foreach(r IN LISTS reached)
      get_property(p GLOBAL PROPERTY ZELVO_LAYER_${r}_PREFIXES)
      # Two targets in one folder (a layer and the part of it on top) share one rule.
      string(MD5 key "${folder}")
      list(APPEND allowed_${key} ${p})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES all_prefixes)
  list(REMOVE_DUPLICATES folders)
  set(text "# Generated by zelvo_write_layer_rules (cmake/layers.cmake).\n")
  string(APPEND text "set(ZELVO_PREFIXES \"${all_prefixes}\")\nset(ZELVO_FOLDERS \"${folders}\")\n")
  foreach(folder IN LISTS folders)
    string(MD5 key "${folder}")
    list(REMOVE_DUPLICATES allowed_${key})
    string(APPEND text "set(ZELVO_ALLOWED_${key} \"${allowed_${key}}\")\n")
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
endfunction()

# zelvo_forbid_includes(<target> <header>...): the build of <target> fails if any of
# these headers can be included from its sources, that is if its include path
# reaches a layer it must not build on.
function(zelvo_forbid_includes target)
  set(text "// Generated by zelvo_forbid_includes (cmake/layers.cmake): builds only while\n")
  string(APPEND text "// ${target} cannot reach these headers.\n")
  foreach(header IN LISTS ARGN)
    string(APPEND text "#if __has_include(\"${header}\")\n")
    string(APPEND text "#error \"${target} reaches ${header}: its include path holds a layer it must not use\"\n")
    string(APPEND text "#endif\n")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include_boundary.cpp)
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
  target_sources(${target} PRIVATE ${file})
endfunction()
