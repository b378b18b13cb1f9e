# Floating point must give the same bits everywhere: no contraction into
# fused multiply-adds, no fast-math, and SSE2 doubles on 32-bit x86 (x87's
# 80-bit registers round differently).
function(velmora_exact_fp target)
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
  # (WebAssembly's doubles are plain IEEE binary64: nothing to select.)
  if(NOT EMSCRIPTEN AND (CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" OR
     (CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "86")))
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
endfunction()

# Compiler warnings for the project's own targets (GCC and Clang);
# -DVELMORA_WERROR=ON (the test script's main leg) makes them errors.
option(VELMORA_WERROR "Treat compiler warnings as errors" OFF)
set(VELMORA_WARNING_FLAGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)

function(velmora_warnings target)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${VELMORA_WARNING_FLAGS})
  if(VELMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Every compiled target defined in `dir` and below whose sources are the
# project's own (not a third-party tree added to the build, such as
# GoogleTest's sources for the Windows tests) gets velmora_warnings.
function(velmora_warnings_everywhere dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(source_dir DIRECTORY ${dir} PROPERTY SOURCE_DIR)
  string(FIND "${source_dir}/" "${PROJECT_SOURCE_DIR}/" at)
  if(at EQUAL 0)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        velmora_warnings(${t})
      endif()
    endforeach()
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    velmora_warnings_everywhere(${sub})
  endforeach()
endfunction()
