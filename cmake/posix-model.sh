#!/bin/sh
# Compiler and linker launcher of the Windows tree's test side (cmake/SelvatWindowsFloor.cmake):
# runs the posix thread model twin of the win32 model compiler it is handed
# (i686-w64-mingw32-g++-win32 -> i686-w64-mingw32-g++-posix).
compiler=$1
shift
case $compiler in
  *-win32) exec "${compiler%-win32}-posix" "$@" ;;
  *) echo "$0: $compiler is not a win32 thread model compiler" >&2; exit 1 ;;
esac
