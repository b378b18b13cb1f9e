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
