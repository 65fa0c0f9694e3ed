# One INTERFACE target carries the warnings and defines every target shares.
add_library(norvale_settings INTERFACE)
add_library(norvale::settings ALIAS norvale_settings)
target_compile_features(norvale_settings INTERFACE cxx_std_20)
target_include_directories(norvale_settings INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(norvale_settings INTERFACE
  QT_NO_CAST_FROM_ASCII NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE
  NORVALE_BUILD_NUMBER=${NORVALE_BUILD_NUMBER})

option(NORVALE_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(norvale_settings INTERFACE
    -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
    $<$<BOOL:${NORVALE_WARNINGS_AS_ERRORS}>:-Werror>)
elseif(MSVC)
  target_compile_options(norvale_settings INTERFACE /W4 /utf-8 /permissive-
    $<$<BOOL:${NORVALE_WARNINGS_AS_ERRORS}>:/WX>)
endif()

option(NORVALE_HARDENING "Hardening flags (release builds)" OFF)
if(NORVALE_HARDENING AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(norvale_settings INTERFACE -fstack-protector-strong)
  target_compile_definitions(norvale_settings INTERFACE _FORTIFY_SOURCE=2 _GLIBCXX_ASSERTIONS)
endif()

option(NORVALE_SANITIZE "Address and undefined-behaviour sanitizers" OFF)
if(NORVALE_SANITIZE)
  target_compile_options(norvale_settings INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(norvale_settings INTERFACE -fsanitize=address,undefined)
endif()
