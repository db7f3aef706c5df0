# Fails when a file includes against its tree's layer table: a header of a
# layer its own does not declare, a path climbing out with "..", or GTK's
# headers in a layer that builds without a window. Include roots cannot stop
# all of these: a quoted include is looked up beside the file first, and a
# declared layer brings the roots of its own layers along. The engine and the
# player each have a table (audio/layers.cmake, src/layers.cmake):
#   cmake -DROOT=<folder> -DTABLE=<layers.cmake> -DLAYERS=<list variable>
#         -DDEPS=<prefix of the per-layer lists> [-DNO_GTK=<list variable>]
#         [-DHEADER_HOMES=ON: bare header names are unique across layers]
#         [-DKIND=folder: what the reports call a layer]
#         -P check_layers.cmake
cmake_minimum_required(VERSION 3.20)
foreach(required ROOT TABLE LAYERS DEPS)
  if(NOT ${required})
    message(FATAL_ERROR "check_layers.cmake: -D${required}=… is missing")
  endif()
endforeach()
include(${TABLE})
if(NOT KIND)
  set(KIND layer)
endif()
get_filename_component(tree ${ROOT} NAME)
set(layers ${${LAYERS}})
set(without_gtk)
if(NO_GTK)
  set(without_gtk ${${NO_GTK}})
endif()

if(HEADER_HOMES)
  foreach(layer IN LISTS layers)
    file(GLOB_RECURSE headers RELATIVE ${ROOT}/${layer} ${ROOT}/${layer}/*.h)
    foreach(header IN LISTS headers)
      set(home_${header} ${layer})
    endforeach()
  endforeach()
endif()

# The layer a quoted or angled include names, empty when none of ours.
function(owning_layer quote target out)
  set(owner "")
  if(target MATCHES "^([^/]+)/")
    set(folder ${CMAKE_MATCH_1})
    # <ogg/ogg.h> is the system's libogg; <ogg/ogg_page.h> would be ours.
    if(folder IN_LIST layers AND (quote STREQUAL "\"" OR EXISTS ${ROOT}/${target}))
      set(owner ${folder})
    endif()
  elseif(quote STREQUAL "\"" AND DEFINED home_${target})
    set(owner ${home_${target}})
  endif()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

set(faults 0)
foreach(layer IN LISTS layers)
  set(allowed ${layer} ${${DEPS}${layer}})
  file(GLOB_RECURSE files ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp ${ROOT}/${layer}/*.c)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH shown ${ROOT} ${file})
    set(shown ${tree}/${shown})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)")
        continue()
      endif()
      set(quote ${CMAKE_MATCH_1})
      set(target ${CMAKE_MATCH_2})
      owning_layer("${quote}" "${target}" owner)
      if(target MATCHES "(^|/)\\.\\.(/|$)")
        message(NOTICE "${shown}: \"${target}\" reaches out of its folder")
        math(EXPR faults "${faults} + 1")
      elseif(quote STREQUAL "<" AND target MATCHES "^(gtk|gdk|gdk-pixbuf)/" AND layer IN_LIST without_gtk)
        message(NOTICE "${shown}: <${target}>: the ${KIND} ${layer} builds without GTK")
        math(EXPR faults "${faults} + 1")
      elseif(owner AND NOT owner IN_LIST allowed)
        message(NOTICE "${shown}: \"${target}\" is in ${owner}, which the ${KIND} ${layer} does not declare (${TABLE})")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) against the layers of ${tree}/")
endif()
