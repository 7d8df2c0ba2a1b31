# TolvaneGlyphs.cmake -- the font: glyphs rasterised at build time from GNU Unifont into a
# generated source (by the desktop build's tool, which the page's build borrows), and the
# build-time tools' rule for a generated source.
if(EMSCRIPTEN)
  # The glyphs and the sample bank are made by build-time tools that run on this machine: the
  # desktop build's.
  set(TOLVANE_HOST_BUILD ${CMAKE_CURRENT_SOURCE_DIR}/build CACHE PATH
      "The desktop build, whose tools made the glyphs and the sample bank")
  if(NOT EXISTS ${TOLVANE_HOST_BUILD}/generated/glyphs.cpp OR
     NOT EXISTS ${TOLVANE_HOST_BUILD}/OCT3/041.wav)
    message(FATAL_ERROR "No desktop build at ${TOLVANE_HOST_BUILD}: build it first "
                        "(scripts/setup.sh), or name it with -DTOLVANE_HOST_BUILD=")
  endif()
  set(TOLVANE_GLYPHS_SOURCE ${TOLVANE_HOST_BUILD}/generated/glyphs.cpp)
else()
  find_package(PkgConfig REQUIRED)
  find_package(Threads REQUIRED)
  # generated/NAME.cpp, written by the build-time TOOL from INPUT: `TOOL INPUT [ARGS...] OUTPUT`.
  function(tolvane_generated_source name tool input comment)
    set(out ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
      COMMAND ${tool} ${input} ${ARGN} ${out}
      DEPENDS ${tool} ${input}
      COMMENT "${comment}")
  endfunction()
  # The glyphs are rasterised from GNU Unifont (fonts-unifont) at build time, by SDL2_ttf, into a
  # generated source: the program itself loads no font and no font library.
  find_file(TOLVANE_FONT_FILE NAMES unifont.otf unifont.ttf
    PATHS /usr/share/fonts/opentype/unifont /usr/share/fonts/truetype/unifont NO_DEFAULT_PATH)
  if(NOT TOLVANE_FONT_FILE)
    message(FATAL_ERROR "GNU Unifont was not found: install fonts-unifont")
  endif()
  pkg_check_modules(SDL2_TTF REQUIRED IMPORTED_TARGET SDL2_ttf)
  add_executable(make_glyphs tools/make_glyphs.cpp)
  target_link_libraries(make_glyphs PRIVATE PkgConfig::SDL2_TTF)
  tolvane_generated_source(glyphs make_glyphs ${TOLVANE_FONT_FILE}
    "Rasterising the glyphs of ${TOLVANE_FONT_FILE}")
  set(TOLVANE_GLYPHS_SOURCE ${CMAKE_BINARY_DIR}/generated/glyphs.cpp)
endif()
# The font with its look-up, shared by both platforms and their tests.
add_library(tolvane_glyphs STATIC platform/common/glyphs.cpp ${TOLVANE_GLYPHS_SOURCE})
target_include_directories(tolvane_glyphs PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
