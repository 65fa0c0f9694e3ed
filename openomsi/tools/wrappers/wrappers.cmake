# The double-click wrappers of the console tools, generated from one template
# per platform (wrapper.sh.in, wrapper.cmd.in): each changes to its own folder,
# runs its tool with its switch, keeps the exit code across an empty line and
# a key press. The Windows ones are written ASCII with CR LF line ends.

# name | tool | switch | what the wrapper is for
set(NORVALE_WRAPPERS
  "INSTALLER-PLUGIN|INSTALLER-PLUGIN||installs the Norvale plugin into openOMSI."
  "VERIFIER-PLUGIN|INSTALLER-PLUGIN|-Verifier|verifies the Norvale plugin in openOMSI."
  "ACTIVER-TELEMETRIE|TELEMETRIE||creates openOMSI's telemetry file."
  "VERIFIER-TELEMETRIE|TELEMETRIE|-Verifier|checks openOMSI's telemetry file while driving.")
set(NORVALE_WRAPPER_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})

# norvale_generate_wrappers(<folder> .sh|.cmd): the four wrappers of that kind.
function(norvale_generate_wrappers folder suffix)
  if(suffix STREQUAL ".cmd")
    set(newlines CRLF)
    set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  else()
    set(newlines UNIX)
    set(permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  foreach(entry IN LISTS NORVALE_WRAPPERS)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 WRAPPER_TOOL)
    list(GET fields 2 switch)
    list(GET fields 3 WRAPPER_PURPOSE)
    if(switch)
      set(WRAPPER_SWITCH " ${switch}")
    else()
      set(WRAPPER_SWITCH "")
    endif()
    set(WRAPPER_CALL "${WRAPPER_TOOL}${WRAPPER_SWITCH}")
    configure_file(${NORVALE_WRAPPER_TEMPLATES}/wrapper${suffix}.in ${folder}/${name}${suffix}
      @ONLY NEWLINE_STYLE ${newlines} FILE_PERMISSIONS ${permissions})
  endforeach()
endfunction()
