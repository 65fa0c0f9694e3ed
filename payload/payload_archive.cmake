# norvale_pack_archive(NAME target LIST list-content OUTPUT_DIR dir DEPENDS ...)
# packs <dir>/payload.zip and <dir>/payload.manifest from LIST, whose lines are
# "entry<TAB>file<TAB>x|-" and may hold generator expressions.
function(norvale_pack_archive)
  cmake_parse_arguments(P "" "NAME;LIST;OUTPUT_DIR" "DEPENDS" ${ARGN})
  file(GENERATE OUTPUT ${P_OUTPUT_DIR}/payload.list CONTENT "${P_LIST}")
  add_custom_command(OUTPUT ${P_OUTPUT_DIR}/payload.zip ${P_OUTPUT_DIR}/payload.manifest
    COMMAND norvale_pack ${P_OUTPUT_DIR}/payload.list ${P_OUTPUT_DIR}/payload.zip ${P_OUTPUT_DIR}/payload.manifest
    DEPENDS norvale_pack ${P_OUTPUT_DIR}/payload.list ${P_DEPENDS}
    COMMENT "Packing ${P_NAME}"
    VERBATIM)
  add_custom_target(${P_NAME} DEPENDS ${P_OUTPUT_DIR}/payload.zip ${P_OUTPUT_DIR}/payload.manifest)
endfunction()

# The product's archive: the install tree of this platform (payload/README.md).
set(NORVALE_PAYLOAD_DIR ${CMAKE_BINARY_DIR}/payload/archive CACHE INTERNAL "payload.zip and payload.manifest")

function(norvale_payload_main_archive)
  foreach(needed Norvale-V11 norvale_uninstaller openomsi_installer_plugin openomsi_telemetrie)
    if(NOT TARGET ${needed})
      message(STATUS "No payload archive in this build: ${needed} is not built")
      return()
    endif()
  endforeach()
  if(WIN32)
    set(wrapper_suffix .cmd)
  else()
    set(wrapper_suffix .sh)
  endif()
  set(stage ${NORVALE_STAGE_DIR})
  set(tools $<TARGET_FILE_DIR:openomsi_installer_plugin>)
  set(T "\t")
  set(list "")
  string(APPEND list "$<TARGET_FILE_NAME:Norvale-V11>${T}$<TARGET_FILE:Norvale-V11>${T}x\n")
  string(APPEND list "Programme/$<TARGET_FILE_NAME:norvale_uninstaller>${T}$<TARGET_FILE:norvale_uninstaller>${T}x\n")
  string(APPEND list "$<TARGET_FILE_NAME:openomsi_installer_plugin>${T}$<TARGET_FILE:openomsi_installer_plugin>${T}x\n")
  string(APPEND list "$<TARGET_FILE_NAME:openomsi_telemetrie>${T}$<TARGET_FILE:openomsi_telemetrie>${T}x\n")
  foreach(wrapper INSTALLER-PLUGIN VERIFIER-PLUGIN ACTIVER-TELEMETRIE VERIFIER-TELEMETRIE)
    string(APPEND list "${wrapper}${wrapper_suffix}${T}${tools}/${wrapper}${wrapper_suffix}${T}x\n")
  endforeach()
  string(APPEND list "Plugin-openOMSI/norvale_identification.lua${T}${tools}/Plugin-openOMSI/norvale_identification.lua${T}-\n")
  set(stage_inputs "")
  foreach(file
      Norvale.ico version-build.txt LISEZ-MOI.txt CONTROLE-FONCTIONNEL.txt Programme/Fenetre.ui
      Programme/assets/banner.jpg Programme/assets/bus.png Programme/assets/logo.png
      Programme/assets/map-admin-demo.png Programme/assets/map-demo.png
      Programme/fonts/NotoSans-Regular.ttf Programme/fonts/NotoSans-Bold.ttf Programme/fonts/LICENCE-NotoSans.txt)
    string(APPEND list "${file}${T}${stage}/${file}${T}-\n")
    list(APPEND stage_inputs ${stage}/${file})
  endforeach()
  norvale_pack_archive(NAME norvale_payload LIST "${list}" OUTPUT_DIR ${NORVALE_PAYLOAD_DIR}
    DEPENDS Norvale-V11 norvale_uninstaller openomsi_installer_plugin openomsi_telemetrie norvale_stage
            $<TARGET_FILE:Norvale-V11> $<TARGET_FILE:norvale_uninstaller>
            $<TARGET_FILE:openomsi_installer_plugin> $<TARGET_FILE:openomsi_telemetrie> ${stage_inputs})
endfunction()
