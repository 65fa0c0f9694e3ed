# norvale_embed(TARGET target FILE path SYMBOL name [DEPENDS target...])
# carries the bytes of a file built earlier inside a program: a generated
# source holds them through the assembler's .incbin, and the function
# std::string_view norvale::embedded::<name>() gives them back. The generated
# source names the file's SHA-256, so a changed file is a changed source for
# ccache too. GCC and Clang (Linux, MinGW-w64); MSVC has no .incbin.
set(NORVALE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/NorvaleEmbedWrite.cmake)

function(norvale_embed)
  cmake_parse_arguments(E "" "TARGET;FILE;SYMBOL" "DEPENDS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/embedded/${E_TARGET}_${E_SYMBOL}.cpp)
  add_custom_command(OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${E_FILE} -DOUTPUT=${source} -DSYMBOL=${E_SYMBOL}
            -P ${NORVALE_EMBED_SCRIPT}
    DEPENDS ${E_FILE} ${NORVALE_EMBED_SCRIPT} ${E_DEPENDS}
    COMMENT "Embedding ${E_SYMBOL} in ${E_TARGET}"
    VERBATIM)
  # The file's bytes are not a C++ source: it stays out of the unity batches.
  set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${E_TARGET} PRIVATE ${source})
  if(E_DEPENDS)
    add_dependencies(${E_TARGET} ${E_DEPENDS})
  endif()
endfunction()
