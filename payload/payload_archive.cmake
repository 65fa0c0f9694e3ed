# norvale_pack_archive(NAME target LIST list-content OUTPUT_DIR dir [LEVEL n] DEPENDS ...)
# packs <dir>/payload.zip and <dir>/payload.manifest from LIST, whose lines are
# "entry<TAB>file<TAB>x|-" and may hold generator expressions. LEVEL (deflate,
# 9 unless given) is for archives only tests install.
function(norvale_pack_archive)
  cmake_parse_arguments(P "" "NAME;LIST;OUTPUT_DIR;LEVEL" "DEPENDS" ${ARGN})
  if(NOT P_LEVEL)
    set(P_LEVEL 9)
  endif()
  file(GENERATE OUTPUT ${P_OUTPUT_DIR}/payload.list CONTENT "${P_LIST}")
  add_custom_command(OUTPUT ${P_OUTPUT_DIR}/payload.zip ${P_OUTPUT_DIR}/payload.manifest
    COMMAND norvale_pack --level ${P_LEVEL} ${P_OUTPUT_DIR}/payload.list ${P_OUTPUT_DIR}/payload.zip
            ${P_OUTPUT_DIR}/payload.manifest
    DEPENDS norvale_pack $<TARGET_FILE:norvale_pack> ${P_OUTPUT_DIR}/payload.list ${P_DEPENDS}
    COMMENT "Packing ${P_NAME}"
    VERBATIM)
  add_custom_target(${P_NAME} DEPENDS ${P_OUTPUT_DIR}/payload.zip ${P_OUTPUT_DIR}/payload.manifest)
endfunction()

# The product's archive: the install tree of this platform (payload/README.md).
set(NORVALE_PAYLOAD_DIR ${CMAKE_BINARY_DIR}/payload/archive CACHE INTERNAL "payload.zip and payload.manifest")

# norvale_payload_list(OUT variable CLIENT target UNINSTALLER target RELEASE_DIR folder)
# sets variable to the packing list of this platform's install tree and
# <variable>_DEPENDS to what packing it waits for: the client and uninstaller
# given, the console tools, the staged files, and from RELEASE_DIR the files
# that name the build (norvale_release_files).
function(norvale_payload_list)
  cmake_parse_arguments(L "" "OUT;CLIENT;UNINSTALLER;RELEASE_DIR" "" ${ARGN})
  if(WIN32)
    set(wrapper_suffix .cmd)
  else()
    set(wrapper_suffix .sh)
  endif()
  set(stage ${NORVALE_STAGE_DIR})
  set(tools $<TARGET_FILE_DIR:openomsi_installer_plugin>)
  set(T "\t")
  set(list "")
  string(APPEND list "$<TARGET_FILE_NAME:${L_CLIENT}>${T}$<TARGET_FILE:${L_CLIENT}>${T}x\n")
  string(APPEND list "Programme/$<TARGET_FILE_NAME:${L_UNINSTALLER}>${T}$<TARGET_FILE:${L_UNINSTALLER}>${T}x\n")
  string(APPEND list "$<TARGET_FILE_NAME:openomsi_installer_plugin>${T}$<TARGET_FILE:openomsi_installer_plugin>${T}x\n")
  string(APPEND list "$<TARGET_FILE_NAME:openomsi_telemetrie>${T}$<TARGET_FILE:openomsi_telemetrie>${T}x\n")
  foreach(wrapper INSTALLER-PLUGIN VERIFIER-PLUGIN ACTIVER-TELEMETRIE VERIFIER-TELEMETRIE)
    string(APPEND list "${wrapper}${wrapper_suffix}${T}${tools}/${wrapper}${wrapper_suffix}${T}x\n")
  endforeach()
  string(APPEND list "Plugin-openOMSI/norvale_identification.lua${T}${tools}/Plugin-openOMSI/norvale_identification.lua${T}-\n")
  set(inputs "")
  foreach(file version-build.txt LISEZ-MOI.txt CONTROLE-FONCTIONNEL.txt)
    string(APPEND list "${file}${T}${L_RELEASE_DIR}/${file}${T}-\n")
    list(APPEND inputs ${L_RELEASE_DIR}/${file})
  endforeach()
  foreach(file
      Norvale.ico Programme/Fenetre.ui
      Programme/assets/banner.jpg Programme/assets/bus.png Programme/assets/logo.png
      Programme/assets/map-admin-demo.png Programme/assets/map-demo.png
      Programme/fonts/NotoSans-Regular.ttf Programme/fonts/NotoSans-Bold.ttf Programme/fonts/LICENCE-NotoSans.txt)
    string(APPEND list "${file}${T}${stage}/${file}${T}-\n")
    list(APPEND inputs ${stage}/${file})
  endforeach()
  foreach(entry IN LISTS NORVALE_QT_RUNTIME)
    string(REPLACE "=" ";" entry ${entry})
    list(GET entry 0 file)
    string(APPEND list "${file}${T}${stage}/${file}${T}-\n")
    list(APPEND inputs ${stage}/${file})
  endforeach()
  set(${L_OUT} "${list}" PARENT_SCOPE)
  set(${L_OUT}_DEPENDS
    ${L_CLIENT} ${L_UNINSTALLER} openomsi_installer_plugin openomsi_telemetrie norvale_stage
    $<TARGET_FILE:${L_CLIENT}> $<TARGET_FILE:${L_UNINSTALLER}>
    $<TARGET_FILE:openomsi_installer_plugin> $<TARGET_FILE:openomsi_telemetrie> ${inputs} PARENT_SCOPE)
endfunction()

function(norvale_payload_main_archive)
  foreach(needed Norvale-V11 norvale_uninstaller openomsi_installer_plugin openomsi_telemetrie)
    if(NOT TARGET ${needed})
      message(STATUS "No payload archive in this build: ${needed} is not built")
      return()
    endif()
  endforeach()
  norvale_payload_list(OUT list CLIENT Norvale-V11 UNINSTALLER norvale_uninstaller
                       RELEASE_DIR ${CMAKE_BINARY_DIR}/payload/release)
  norvale_pack_archive(NAME norvale_payload LIST "${list}" OUTPUT_DIR ${NORVALE_PAYLOAD_DIR} DEPENDS ${list_DEPENDS})
endfunction()

# norvale_next_release(BUILD number): the whole release chain once more for a
# higher build number, for the update tests: client, uninstaller, payload,
# installer and launcher (norvale-setup-<number> in <build>/release-<number>).
# Nothing is compiled again but the one object of the build number
# (common/build_number.cpp): each program's own main file is the same source
# with the same flags (a ccache hit), and its libraries are linked unchanged.
# The build number object is linked as an object, ahead of every library, so
# the copy in the libraries is never taken.
function(norvale_next_release)
  cmake_parse_arguments(N "" "BUILD" "" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/release-${N_BUILD})
  set(build_object norvale_build_number_${N_BUILD})
  add_library(${build_object} OBJECT ${PROJECT_SOURCE_DIR}/common/build_number.cpp)
  target_link_libraries(${build_object} PRIVATE norvale::settings)
  target_compile_definitions(${build_object} PRIVATE NORVALE_OBJECT_BUILD_NUMBER=${N_BUILD})
  set_target_properties(${build_object} PROPERTIES EXCLUDE_FROM_ALL ON)

  # program-target main-source output-name folder libraries...
  function(norvale_next_program target main name folder)
    add_executable(${target} WIN32 EXCLUDE_FROM_ALL ${main} $<TARGET_OBJECTS:${build_object}>)
    target_link_libraries(${target} PRIVATE norvale::settings ${ARGN})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${folder})
  endfunction()

  norvale_next_program(norvale_client_${N_BUILD} ${PROJECT_SOURCE_DIR}/client/app/main.cpp Norvale-V11
    ${dir}/app norvale::client_app norvale::platform_qt)
  set_target_properties(norvale_client_${N_BUILD} PROPERTIES ENABLE_EXPORTS ON)
  norvale_next_program(norvale_uninstaller_${N_BUILD} ${PROJECT_SOURCE_DIR}/uninstaller/main.cpp DESINSTALLER
    ${dir}/app/Programme norvale::uninstaller)

  norvale_release_files(BUILD ${N_BUILD} DIR ${dir}/release)
  norvale_payload_list(OUT list CLIENT norvale_client_${N_BUILD} UNINSTALLER norvale_uninstaller_${N_BUILD}
                       RELEASE_DIR ${dir}/release)
  # Deflated at level 1: a fifth of the packing time of level 9 for this
  # sanitized build, and the launcher stays below the release size limit.
  norvale_pack_archive(NAME norvale_payload_${N_BUILD} LIST "${list}" OUTPUT_DIR ${dir}/payload LEVEL 1
                       DEPENDS ${list_DEPENDS})
  set_target_properties(norvale_payload_${N_BUILD} PROPERTIES EXCLUDE_FROM_ALL ON)

  norvale_next_program(norvale_installer_${N_BUILD} ${PROJECT_SOURCE_DIR}/installer/main.cpp norvale-installer
    ${dir} norvale::installer)
  norvale_embed(TARGET norvale_installer_${N_BUILD} FILE ${dir}/payload/payload.zip SYMBOL PayloadArchive
                DEPENDS norvale_payload_${N_BUILD})
  norvale_embed(TARGET norvale_installer_${N_BUILD} FILE ${dir}/payload/payload.manifest SYMBOL PayloadManifest
                DEPENDS norvale_payload_${N_BUILD})

  if(WIN32)
    set(setup_name QV-Update)
  else()
    set(setup_name norvale-setup)
  endif()
  norvale_next_program(norvale_setup_${N_BUILD} ${PROJECT_SOURCE_DIR}/launcher/main.cpp ${setup_name}
    ${dir} norvale::launcher)
  norvale_embed(TARGET norvale_setup_${N_BUILD} FILE $<TARGET_FILE:norvale_installer_${N_BUILD}> SYMBOL Installer
                DEPENDS norvale_installer_${N_BUILD})
endfunction()
