# Unity batches: each target's sources compiled a few at a time in one
# translation unit. The CI presets (ci, asan, mingw) turn them on; dev builds
# keep one file per unit for quick rebuilds of one edit.
#
# Why: a Debug build with the sanitizers spends most of its time generating
# code for the same inline functions and templates (nlohmann::json, the
# standard library, GoogleTest) in every file that uses them; a batch
# generates them once. Measured in processor time on the Cloud Worker's six
# account files: 59 s one by one, 20 s as one batch.
#
# Precompiled headers were measured too and are not used: GCC's precompiled
# nlohmann, GoogleTest and standard headers weigh 90-170 MB and take about as
# long to load as the headers take to parse (a Cloud test file: 32.6 s plain,
# 35.6 s with them; a Cloud route file: 11.9 s, 11.5 s; a file without JSON:
# 2.5 s, 4.1 s), and a batch already parses its headers once for all its
# files. Boost.Beast is compiled in one file of the server (and one of a
# benchmark): a precompiled header would have nothing to share.
#
# Why not CMake's own UNITY_BUILD: its batch files include the sources by
# absolute path, so a clone in another folder hashes differently and ccache
# misses every batch. Here a batch includes its sources relative to the
# project root (always an include folder, see NorvaleSettings), exactly as the
# files themselves include our headers.
#
# A source is kept out of the batches when it has compile settings of its own
# or sets SKIP_UNITY_BUILD_INCLUSION (give the reason beside it). Files that
# define the same internal name (a helper in an anonymous namespace, a
# file-level constant) cannot share a batch; one of them is marked, or better,
# the helper moves to one shared place.
option(NORVALE_UNITY_BUILD "Compile each target's sources in unity batches" OFF)
set(NORVALE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")

function(norvale_unity_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  get_target_property(sources ${target} SOURCES)
  if(imported OR NOT sources)
    return()
  endif()
  string(FIND "${source_dir}/" "${PROJECT_SOURCE_DIR}/" at)
  if(NOT at EQUAL 0)
    return()  # not ours (GoogleTest's sources in the cross-build)
  endif()

  set(members "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE file)
    string(FIND "${file}" "${PROJECT_SOURCE_DIR}/" at)
    if(NOT at EQUAL 0)
      continue()
    endif()
    set(own_settings FALSE)
    # A file two targets of one folder share (a test main, a fixture) is
    # already a member of the first one's batch, which marked it header-only:
    # that mark is ours, not a setting of the file's own.
    get_property(member SOURCE "${file}" DIRECTORY "${source_dir}" PROPERTY NORVALE_UNITY_MEMBER)
    set(checked SKIP_UNITY_BUILD_INCLUSION GENERATED COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
    if(NOT member)
      list(APPEND checked HEADER_FILE_ONLY)
    endif()
    foreach(property IN LISTS checked)
      get_property(value SOURCE "${file}" DIRECTORY "${source_dir}" PROPERTY ${property})
      if(value)
        set(own_settings TRUE)
      endif()
    endforeach()
    if(NOT own_settings)
      list(APPEND members "${file}")
    endif()
  endforeach()
  list(LENGTH members count)
  if(count LESS 2)
    return()
  endif()

  # As many batches as the size asks for, filled evenly (nine files make
  # batches of five and four, not eight and one).
  math(EXPR batches "(${count} + ${NORVALE_UNITY_BATCH_SIZE} - 1) / ${NORVALE_UNITY_BATCH_SIZE}")
  math(EXPR per_batch "(${count} + ${batches} - 1) / ${batches}")
  set(batch_files "")
  set(content "")
  set(in_batch 0)
  list(LENGTH members remaining)
  foreach(file IN LISTS members)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${file}")
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    math(EXPR remaining "${remaining} - 1")
    if(in_batch EQUAL per_batch OR remaining EQUAL 0)
      list(LENGTH batch_files batch)
      set(batch_file "${binary_dir}/${target}_unity/batch_${batch}.cpp")
      file(CONFIGURE OUTPUT "${batch_file}" CONTENT "// unity batch of ${target}\n${content}" @ONLY)
      list(APPEND batch_files "${batch_file}")
      set(content "")
      set(in_batch 0)
    endif()
  endforeach()

  file(GLOB stale "${binary_dir}/${target}_unity/batch_*.cpp")
  list(REMOVE_ITEM stale ${batch_files})
  if(stale)
    file(REMOVE ${stale})
  endif()

  # The members stay in the target, compiled through their batch (whose
  # dependency record names them, so an edit rebuilds the batch).
  set_property(SOURCE ${members} DIRECTORY "${source_dir}" PROPERTY HEADER_FILE_ONLY ON)
  set_property(SOURCE ${members} DIRECTORY "${source_dir}" PROPERTY NORVALE_UNITY_MEMBER ON)
  target_sources(${target} PRIVATE ${batch_files})
endfunction()

# Every target of this directory and the ones below it.
function(norvale_unity_all directory)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    norvale_unity_target(${target})
  endforeach()
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    norvale_unity_all("${subdirectory}")
  endforeach()
endfunction()
