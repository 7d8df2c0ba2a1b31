# EmscriptenToolchain.cmake -- emscripten's own toolchain file, wherever emscripten is installed:
# under EMSCRIPTEN_ROOT where that is set, else where the emcc on the PATH really lives (Debian's
# /usr/bin/emcc leads to /usr/share/emscripten).
if(DEFINED ENV{EMSCRIPTEN_ROOT})
  set(tolvane_emscripten $ENV{EMSCRIPTEN_ROOT})
else()
  find_program(TOLVANE_EMCC emcc)
  if(NOT TOLVANE_EMCC)
    message(FATAL_ERROR "emscripten's emcc is not on the PATH: install emscripten "
                        "(scripts/web.sh does), or set EMSCRIPTEN_ROOT")
  endif()
  file(REAL_PATH ${TOLVANE_EMCC} tolvane_emcc)
  get_filename_component(tolvane_emscripten ${tolvane_emcc} DIRECTORY)
endif()
set(tolvane_toolchain ${tolvane_emscripten}/cmake/Modules/Platform/Emscripten.cmake)
if(NOT EXISTS ${tolvane_toolchain})
  message(FATAL_ERROR "No emscripten toolchain file at ${tolvane_toolchain}")
endif()
include(${tolvane_toolchain})
