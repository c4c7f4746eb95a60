# qv_embed_files(<target> <name> DIR <dir> [FALLBACK <dir>])
#
# Compiles every file below DIR into <target> as a table of platform::EmbeddedFile,
# returned by `quorvane::app::<name>()`. When DIR holds no files (for example the
# page has not been built), the files of FALLBACK are embedded instead. The file
# list is checked again at every build; a changed file regenerates the table.
set(QV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFiles.cmake)

function(qv_embed_files target name)
  cmake_parse_arguments(E "" "DIR;FALLBACK" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${E_DIR}/*")
  set(root ${E_DIR})
  if(NOT files AND E_FALLBACK)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${E_FALLBACK}/*")
    set(root ${E_FALLBACK})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_embedded.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DOUT=${out} -DNAME=${name} -P ${QV_EMBED_SCRIPT}
    DEPENDS ${files} ${QV_EMBED_SCRIPT}
    COMMENT "Embedding ${root}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
