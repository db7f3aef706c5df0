# The engine's layers and what each may use: a folder's code includes only
# its own headers, those of the folders named here and the shared headers
# (include/, common/). CMakeLists.txt links the layers by this table;
# cmake/check_layers.cmake refuses an include the table does not allow, and any
# "../" out of a folder.
set(KW_AUDIO_LAYERS base ogg format net source hls decode output engine enc api tools)

set(KW_LAYER_DEPS_base)
set(KW_LAYER_DEPS_ogg)
set(KW_LAYER_DEPS_format ogg)
set(KW_LAYER_DEPS_net base)
set(KW_LAYER_DEPS_source net base)
set(KW_LAYER_DEPS_hls source net format base)
set(KW_LAYER_DEPS_decode format base)
set(KW_LAYER_DEPS_output base)
set(KW_LAYER_DEPS_engine output decode hls source net format ogg base)
set(KW_LAYER_DEPS_enc base)
# The two libraries' entry points and the command-line client.
set(KW_LAYER_DEPS_api engine enc base)
set(KW_LAYER_DEPS_tools)
