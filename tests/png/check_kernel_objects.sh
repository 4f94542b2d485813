#!/bin/sh
# The library's instruction-set files (the kernels of one level each, named
# *_sse2, *_ssse3, *_pclmul, *_avx2, *_vpclmul, *_avx512) are compiled for
# their instruction sets. An inline function or template instance of
# external linkage defined in one of them is a weak symbol the linker may
# keep for every caller, code that runs on any processor included: each such
# file must define no weak code (nm's W; weak data, V and u, holds no
# instructions, such as the unwinder's DW.ref.__gxx_personality_v0). The arguments are
# the library's object files (a CMake list, separated by ';', or several).
set -u
status=0
checked=0
for object in $(echo "$*" | tr ';' ' '); do
    case $(basename "$object") in
    *_sse2.cpp.o | *_ssse3.cpp.o | *_pclmul.cpp.o | *_avx2.cpp.o | *_vpclmul.cpp.o | *_avx512.cpp.o) ;;
    *) continue ;;
    esac
    checked=$((checked + 1))
    shared=$(nm -C --defined-only "$object" | grep -E ' W ')
    if [ -n "$shared" ]; then
        echo "$(basename "$object") defines code the linker may share with other files:"
        echo "$shared"
        status=1
    fi
done
if [ "$checked" -eq 0 ]; then
    echo "no instruction-set files in this build (PNGMILL_SIMD=OFF, or not x86-64)"
elif [ "$status" -eq 0 ]; then
    echo "$checked instruction-set files define their entry points alone"
fi
exit "$status"
