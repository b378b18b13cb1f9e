# Packs STAGE (README.txt and LICENSE.txt already there) with DLL into
# STAGE.zip, reproducibly: every file dated SOURCE_DATE_EPOCH (from the
# environment, else the last commit's time), mode 0644, entries in a fixed
# order, no extra fields (zip -X) and DOS times in UTC.
#   cmake -DSTAGE=... -DDLL=... -DZIP=/usr/bin/zip -DSOURCE_DIR=... -P VelmoraZip.cmake
cmake_minimum_required(VERSION 3.21)
if(NOT ZIP)
  message(FATAL_ERROR "zip not found: install Debian's zip package")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_failed)
  if(git_failed OR NOT epoch)
    message(FATAL_ERROR "set SOURCE_DATE_EPOCH: the sources are not a git checkout")
  endif()
endif()

file(COPY_FILE ${DLL} ${STAGE}/Velmora.dll)
set(files Velmora.dll README.txt LICENSE.txt)
set(sums "")
foreach(f IN LISTS files)
  file(SHA256 ${STAGE}/${f} sum)
  string(APPEND sums "${sum}  ${f}\r\n")
endforeach()
file(WRITE ${STAGE}/SHA256SUMS.txt "${sums}")
list(APPEND files SHA256SUMS.txt)

get_filename_component(name ${STAGE} NAME)
foreach(f IN LISTS files)
  file(CHMOD ${STAGE}/${f} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND touch -d @${epoch} ${STAGE}/${f} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(REMOVE ${STAGE}.zip)
# Entries under one folder named like the zip, so unpacking it leaves one folder.
get_filename_component(parent ${STAGE} DIRECTORY)
list(TRANSFORM files PREPEND ${name}/)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -X -D -q -9 ${name}.zip ${files}
  WORKING_DIRECTORY ${parent} COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${parent}/${name}.zip ${CMAKE_CURRENT_BINARY_DIR}/${name}.zip)
file(SHA256 ${CMAKE_CURRENT_BINARY_DIR}/${name}.zip zip_sum)
message(STATUS "${name}.zip  SHA-256 ${zip_sum}")
