#!/bin/sh
# The library's instruction-set files (the kernels of one level each, named
# *_sse2, *_ssse3, *_pclmul, *_avx2, *_vpclmul, *_avx512) are compiled for
# their instruction sets, and they alone:
# - An inline function or template instance of external linkage defined in
#   one of them is a weak symbol the linker may keep for every caller, code
#   that runs on any processor included: each such file must define no weak
#   code (nm's W; weak data, V and u, holds no instructions, such as the
#   unwinder's DW.ref.__gxx_personality_v0).
# - Every other file runs on any x86-64 processor, whatever PNGMILL_CPU
#   says and in a build without vector kernels: it holds no instruction past
#   SSE2 (none encoded with VEX or EVEX, no 256- or 512-bit register, none
#   of SSSE3, SSE4, PCLMULQDQ or the bit-manipulation sets), as a function
#   given a target attribute would. tzcnt is not among them: its encoding
#   is rep bsf, which g++ emits for the trailing zeros of a value it knows is
#   not 0, and which every x86-64 processor runs to the same result.
# The arguments are the libraries' object files (CMake lists, separated by
# ';', or several).
set -u
status=0
checked=0
plain=0
beyond_sse2='%[yz]mm|%k[0-7]|[[:space:]](v[a-z0-9]+|pshufb|palignr|pabs[bwd]|phadd[a-z]*|phsub[a-z]*|pmaddubsw|pmulhrsw|psign[bwd]|pclmul[a-z]*|pblend[a-z]*|ptest|pmov[sz]x[a-z]*|pmulld|pmuldq|packusdw|pcmpeqq|pcmpgtq|pcmp[ei]str[im]|pextr[bdq]|pinsr[bdq]|pmin(sb|sd|uw|ud)|pmax(sb|sd|uw|ud)|round[sp][sd]|dpp[sd]|insertps|extractps|crc32[bwlq]?|popcnt|lzcnt|andn|bextr|blsi|blsr|blsmsk|bzhi|pdep|pext|shlx|shrx|sarx|rorx|mulx|kmov[a-z]*)([[:space:]]|$)'
for object in $(echo "$*" | tr ';' ' '); do
    case $(basename "$object") in
    *_sse2.cpp.o | *_ssse3.cpp.o | *_pclmul.cpp.o | *_avx2.cpp.o | *_vpclmul.cpp.o | *_avx512.cpp.o) ;;
    *)
        plain=$((plain + 1))
        if ! code=$(objdump -d --no-show-raw-insn "$object"); then
            status=1
            continue
        fi
        beyond=$(echo "$code" | grep -E "$beyond_sse2" | head -n 5)
        if [ -n "$beyond" ]; then
            echo "$(basename "$object") is not an instruction-set file but holds instructions past SSE2:"
            echo "$beyond"
            status=1
        fi
        continue
        ;;
    esac
    checked=$((checked + 1))
    shared=$(nm -C --defined-only "$object" | grep -E ' W ')
    if [ -n "$shared" ]; then
        echo "$(basename "$object") defines code the linker may share with other files:"
        echo "$shared"
        status=1
    fi
done
if [ "$plain" -eq 0 ]; then
    echo "no object files given"
    exit 1
fi
if [ "$checked" -eq 0 ]; then
    echo "no instruction-set files in this build (PNGMILL_SIMD=OFF, or not x86-64)"
elif [ "$status" -eq 0 ]; then
    echo "$checked instruction-set files define their entry points alone"
fi
[ "$status" -eq 0 ] && echo "the other $plain files hold nothing past SSE2"
exit "$status"
