# qv_embed_files(<target> <name> DIR <dir> [FILES <file>...])
#
# Compiles every file below DIR into <target> as a table of platform::EmbeddedFile,
# returned by `quorvane::app::<name>()`. FILES are the files DIR holds once the build
# made them (the outputs of a custom command): the table is written again when one of
# them changes. Without FILES, DIR's files are listed now and the list is checked
# again at every build.
set(QV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFiles.cmake)

function(qv_embed_files target name)
  cmake_parse_arguments(E "" "DIR" "FILES" ${ARGN})
  if(E_FILES)
    set(files ${E_FILES})
  else()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${E_DIR}/*")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_embedded.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DROOT=${E_DIR} -DOUT=${out} -DNAME=${name} -P ${QV_EMBED_SCRIPT}
    DEPENDS ${files} ${QV_EMBED_SCRIPT}
    COMMENT "Embedding ${E_DIR}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
