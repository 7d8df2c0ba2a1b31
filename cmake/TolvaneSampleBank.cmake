# TolvaneSampleBank.cmake -- the sample bank, generated at build time into OCT3/ beside the
# program, and the pitch measurement its generator tunes with (the sound tests listen with it).
add_library(tolvane_pitch STATIC tools/pitch.cpp)
target_include_directories(tolvane_pitch PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

# The sample bank is generated, never stored: OCT3/ beside the program in the build folder. It is
# the nylon guitar of the MuseScore General soundfont rendered through libfluidsynth where both are
# installed, else our own plucked-string synthesis.
add_executable(make_samples tools/make_samples.cpp)
target_link_libraries(make_samples PRIVATE tolvane_pitch)
target_compile_options(make_samples PRIVATE -ffp-contract=off) # the same bytes on every run
target_compile_options(tolvane_pitch PRIVATE -ffp-contract=off)
pkg_check_modules(FLUIDSYNTH IMPORTED_TARGET fluidsynth)
find_file(TOLVANE_SOUNDFONT NAMES MuseScore_General_Lite.sf3 MuseScore_General.sf3
  PATHS /usr/share/sounds/sf3 NO_DEFAULT_PATH)
set(TOLVANE_SOUNDFONT_COPYRIGHT /usr/share/doc/musescore-general-soundfont-small/copyright)
if(FLUIDSYNTH_FOUND)
  target_compile_definitions(make_samples PRIVATE TOLVANE_WITH_FLUIDSYNTH)
  target_link_libraries(make_samples PRIVATE PkgConfig::FLUIDSYNTH)
endif()
if(FLUIDSYNTH_FOUND AND TOLVANE_SOUNDFONT)
  target_compile_definitions(make_samples PRIVATE TOLVANE_SOUNDFONT="${TOLVANE_SOUNDFONT}")
  set(TOLVANE_BANK soundfont)
  message(STATUS "Sample bank: the nylon guitar of ${TOLVANE_SOUNDFONT}, rendered by libfluidsynth")
else()
  set(TOLVANE_BANK synth)
  message(STATUS "Sample bank: plucked-string synthesis (no MuseScore General soundfont or no libfluidsynth)")
endif()
set(TOLVANE_SAMPLE_DIR ${CMAKE_BINARY_DIR}/OCT3)
set(TOLVANE_SAMPLE_FILES)
foreach(i RANGE 1 41)
  string(LENGTH "${i}" len)
  if(len EQUAL 1)
    set(num "00${i}")
  else()
    set(num "0${i}")
  endif()
  list(APPEND TOLVANE_SAMPLE_FILES ${TOLVANE_SAMPLE_DIR}/${num}.wav)
endforeach()
add_custom_command(
  OUTPUT ${TOLVANE_SAMPLE_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVANE_SAMPLE_DIR}
  COMMAND make_samples ${TOLVANE_SAMPLE_DIR}
  DEPENDS make_samples
  COMMENT "Generating the sample bank in OCT3/")
add_custom_target(samples ALL DEPENDS ${TOLVANE_SAMPLE_FILES})

