# norvale_embed(TARGET target FILE path SYMBOL name [DEPENDS target...])
# carries the bytes of a file built earlier inside a program, and the function
# std::string_view norvale::embedded::<name>() gives them back. On Windows the
# bytes are a resource of the program (RCDATA, named NORVALE_<NAME>), which
# MSVC and MinGW-w64 both compile; elsewhere a generated source holds them
# through the assembler's .incbin (GCC, Clang). The generated files name the
# file's SHA-256, so a changed file is a changed source for ccache too.
set(NORVALE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/NorvaleEmbedWrite.cmake)
if(WIN32)
  enable_language(RC)
endif()

function(norvale_embed)
  cmake_parse_arguments(E "" "TARGET;FILE;SYMBOL" "DEPENDS" ${ARGN})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/embedded/${E_TARGET}_${E_SYMBOL})
  set(outputs ${base}.cpp)
  set(resource OFF)
  if(WIN32)
    list(APPEND outputs ${base}.rc)
    set(resource ON)
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${E_FILE} -DOUTPUT=${base} -DSYMBOL=${E_SYMBOL} -DRESOURCE=${resource}
            -P ${NORVALE_EMBED_SCRIPT}
    DEPENDS ${E_FILE} ${NORVALE_EMBED_SCRIPT} ${E_DEPENDS}
    COMMENT "Embedding ${E_SYMBOL} in ${E_TARGET}"
    VERBATIM)
  # The file's bytes are not a C++ source: they stay out of the unity batches.
  set_source_files_properties(${outputs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${E_TARGET} PRIVATE ${outputs})
  if(E_DEPENDS)
    add_dependencies(${E_TARGET} ${E_DEPENDS})
  endif()
endfunction()
