# TolvaneFlags.cmake -- how our own code is compiled: the sanitizer and fuzzing builds, hardening
# as Debian builds its packages, and the warnings, which reach only the targets that link
# tolvane_warnings (ours), never a library built beside them (GoogleTest in the WebAssembly tests).
option(TOLVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TOLVANE_TSAN "Build with ThreadSanitizer (the tests whose threads share memory)" OFF)
# The fuzz target of the sample loader, built with clang's libFuzzer (CXX=clang++).
option(TOLVANE_FUZZ "Build the sample loader's fuzz target with libFuzzer" OFF)
# Our own scripts and CI turn warnings into errors; a packager's newer compiler only warns.
option(TOLVANE_WERROR "Treat warnings as errors" OFF)

if(TOLVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TOLVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(TOLVANE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(NOT EMSCRIPTEN)
  # Stack protector, fortified libc calls where optimised, position-independent executables,
  # read-only relocations bound at start.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  add_compile_options(-fstack-protector-strong)
  if(NOT TOLVANE_SANITIZE AND NOT TOLVANE_TSAN)
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(-Wl,-z,relro,-z,now)
endif()

add_library(tolvane_warnings INTERFACE)
target_compile_options(tolvane_warnings INTERFACE -Wall -Wextra $<$<BOOL:${TOLVANE_WERROR}>:-Werror>)

# Links tolvane_warnings into every library and program made in the folders named: all of them
# ours, so a target added later is not forgotten.
function(tolvane_warn_in)
  foreach(dir ${ARGN})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
        target_link_libraries(${t} PRIVATE tolvane_warnings)
      endif()
    endforeach()
  endforeach()
endfunction()
