# The player's folders and what each may use: a folder's code includes only
# its own headers, those of the folders named here, the engine's API header
# (kwaudio.h) and the shared headers (common/). CMakeLists.txt links the
# libraries by this table; cmake/check_layers.cmake refuses an include the table
# does not allow, any "../", and GTK's headers in the folders without a window.
set(KW_PLAYER_LAYERS base directory core recording widgets desktop window)

set(KW_PLAYER_DEPS_base)
set(KW_PLAYER_DEPS_directory base)
# The core runs recordings, and a recording reads the core's buffer and
# workers: the two use each other.
set(KW_PLAYER_DEPS_core recording directory base)
set(KW_PLAYER_DEPS_recording core base)
set(KW_PLAYER_DEPS_widgets base)
set(KW_PLAYER_DEPS_desktop widgets core recording directory base)
set(KW_PLAYER_DEPS_window desktop widgets core recording directory base)

# Folders that build without GTK's include path (GLib is allowed).
set(KW_PLAYER_WITHOUT_GTK base directory core recording)
