# Debian's mingw-w64 (posix threads) for 64-bit Windows. A Qt for Windows, a libqrencode and a
# libmosquitto outside the sysroot are found through KERFLINE_QT_WINDOWS,
# KERFLINE_QRENCODE_WINDOWS and KERFLINE_MOSQUITTO_WINDOWS (their folders), added to the find roots.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw}-windres)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KERFLINE_QT_WINDOWS KERFLINE_QRENCODE_WINDOWS
     KERFLINE_MOSQUITTO_WINDOWS)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw} ${KERFLINE_QT_WINDOWS} ${KERFLINE_QRENCODE_WINDOWS}
    ${KERFLINE_MOSQUITTO_WINDOWS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks at the Windows libraries only, never at the build machine's own.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${mingw}/lib/pkgconfig")
if(KERFLINE_QRENCODE_WINDOWS)
  set(ENV{PKG_CONFIG_LIBDIR} "$ENV{PKG_CONFIG_LIBDIR}:${KERFLINE_QRENCODE_WINDOWS}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
