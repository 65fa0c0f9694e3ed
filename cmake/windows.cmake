# The whole Windows product: MinGW-w64 (posix threads) on the prefix of Windows
# libraries that scripts/windows-deps builds from Debian's source packages.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

if(NOT NORVALE_WINDOWS_PREFIX)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps --prefix
    OUTPUT_VARIABLE NORVALE_WINDOWS_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT EXISTS ${NORVALE_WINDOWS_PREFIX}/.complete)
    message(FATAL_ERROR "No Windows libraries at '${NORVALE_WINDOWS_PREFIX}': run scripts/windows-deps first")
  endif()
  set(NORVALE_WINDOWS_PREFIX ${NORVALE_WINDOWS_PREFIX} CACHE PATH "Prefix of the Windows libraries")
endif()
# try_compile projects read this file again without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NORVALE_WINDOWS_PREFIX)

list(PREPEND CMAKE_FIND_ROOT_PATH ${NORVALE_WINDOWS_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} ${NORVALE_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# Qt's own tools (moc, uic, rcc) are the host's, of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
set(OPENSSL_USE_STATIC_LIBS ON)
# -O2 as Windows builds usually are; and GCC 12's -Wrestrict misreads
# libstdc++'s own string copies once inlined (GCC bug 105329).
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG -Wno-restrict")
