# The Windows release zip:
#   cmake --build build/win32 --target package   -> build/win32/Velmora-<version>-win32.zip
# (win64 for the 64-bit build): Velmora.dll, README.txt for Windows hosts,
# LICENSE.txt and SHA256SUMS.txt. The same sources give the same zip, byte
# for byte, in any build folder (scripts/ci-windows.sh builds it twice and
# compares): the DLL carries no link time or build path (CMakeLists.txt), and
# the zip fixes every entry's time, mode and order (cmake/VelmoraZip.cmake).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VELMORA_WINDOWS_BITS 32)
  set(VELMORA_WINDOWS_CPU ", on a processor with SSE2 (any x86 since about 2001)")
else()
  set(VELMORA_WINDOWS_BITS 64)
  set(VELMORA_WINDOWS_CPU "")
endif()
set(_velmora_stage ${CMAKE_BINARY_DIR}/package/Velmora-${PROJECT_VERSION}-win${VELMORA_WINDOWS_BITS})
# Windows' own editors expect CRLF line ends.
configure_file(${PROJECT_SOURCE_DIR}/packaging/README-Windows.txt ${_velmora_stage}/README.txt
  @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${_velmora_stage}/LICENSE.txt NEWLINE_STYLE CRLF)

find_program(VELMORA_ZIP zip)
add_custom_target(package
  COMMAND ${CMAKE_COMMAND} -DSTAGE=${_velmora_stage} -DDLL=$<TARGET_FILE:Velmora>
    -DZIP=${VELMORA_ZIP} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -P ${PROJECT_SOURCE_DIR}/cmake/VelmoraZip.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Packing ${_velmora_stage}.zip"
  VERBATIM)
add_dependencies(package Velmora)
