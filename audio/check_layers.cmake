# Fails when a file of the engine includes against its layers (layers.cmake):
# a folder it does not declare, or a path climbing out with "..". Include
# roots alone cannot stop either: a quoted include is looked up beside the
# file first, and a declared layer brings the roots of its own layers along.
#   cmake -DAUDIO_DIR=<the audio folder> -P check_layers.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT AUDIO_DIR)
  message(FATAL_ERROR "usage: cmake -DAUDIO_DIR=<audio folder> -P check_layers.cmake")
endif()
include(${AUDIO_DIR}/layers.cmake)

set(faults 0)
foreach(layer IN LISTS KW_AUDIO_LAYERS)
  set(allowed ${layer} ${KW_LAYER_DEPS_${layer}})
  file(GLOB_RECURSE files ${AUDIO_DIR}/${layer}/*.h ${AUDIO_DIR}/${layer}/*.cpp ${AUDIO_DIR}/${layer}/*.c)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH shown ${AUDIO_DIR} ${file})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)")
        continue()
      endif()
      set(quoted ${CMAKE_MATCH_1})
      set(target ${CMAKE_MATCH_2})
      if(target MATCHES "(^|/)\\.\\.(/|$)")
        message(NOTICE "audio/${shown}: \"${target}\" reaches out of its folder; include \"<layer>/<name>.h\"")
        math(EXPR faults "${faults} + 1")
      elseif(target MATCHES "^([^/]+)/")
        set(folder ${CMAKE_MATCH_1})
        # <ogg/ogg.h> is the system's libogg; <ogg/ogg_page.h> would be ours.
        if(folder IN_LIST KW_AUDIO_LAYERS AND NOT folder IN_LIST allowed AND
           (quoted STREQUAL "\"" OR EXISTS ${AUDIO_DIR}/${target}))
          message(NOTICE "audio/${shown}: \"${target}\": the layer ${layer} does not declare ${folder} (audio/layers.cmake)")
          math(EXPR faults "${faults} + 1")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) against the engine's layers")
endif()
