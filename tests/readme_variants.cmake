# The README's list of kernel variants (its VELMORA_KERNEL=a|b|... line)
# must be the x86 rows of cmake/VelmoraKernels.cmake, in their order.
#   cmake -DREADME=README.md -DNAMES="scalar;sse2;..." -P readme_variants.cmake
file(READ "${README}" text)
string(REGEX MATCH "`VELMORA_KERNEL=([a-z0-9|]+)`" found "${text}")
list(JOIN NAMES "|" want)
if(NOT CMAKE_MATCH_1 STREQUAL want)
  message(FATAL_ERROR "README lists VELMORA_KERNEL=${CMAKE_MATCH_1}; the rows are ${want}")
endif()
