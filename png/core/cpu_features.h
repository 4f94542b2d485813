// What the processor offers beyond the baseline, read with one CPUID for
// each of the two feature leaves the first time it is asked. libgcc's
// __builtin_cpu_supports reads every feature leaf at program start instead,
// and in a virtual machine each CPUID is a trip to the hypervisor: a tenth
// of a millisecond on every run of a small tool.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace cpu {

// The feature bits of leaves 1 and 7, read together once.
struct Leaves {
    unsigned ecx1 = 0;  // leaf 1: SSE3 to AVX, OSXSAVE
    unsigned edx1 = 0;  // leaf 1: SSE2 and below
    unsigned ebx7 = 0;  // leaf 7: AVX2, AVX-512 foundation and byte/word
    unsigned ecx7 = 0;  // leaf 7: VBMI, VNNI, VPCLMULQDQ
};

inline const Leaves& Features()
{
    static const Leaves leaves = [] {
        Leaves read;
        unsigned eax = 0, ebx = 0, edx = 0;
        if (__get_cpuid(1, &eax, &ebx, &read.ecx1, &read.edx1) == 0) return Leaves{};
        if (__get_cpuid_count(7, 0, &eax, &read.ebx7, &read.ecx7, &edx) == 0) read.ebx7 = read.ecx7 = 0;
        return read;
    }();
    return leaves;
}

// The register state the system saves across task switches (XCR0), 0 where
// it does not say.
inline unsigned SavedState()
{
    static const unsigned xcr0 = [] {
        if ((Features().ecx1 & bit_OSXSAVE) == 0) return 0u;
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        return low;
    }();
    return xcr0;
}

// AVX2 where the processor has it and the system saves the 256-bit
// registers (SSE and AVX state).
inline bool HasAvx2()
{
    return (Features().ecx1 & bit_AVX) != 0 && (SavedState() & 6) == 6 && (Features().ebx7 & bit_AVX2) != 0;
}

// 256-bit carry-less multiplication (VPCLMULQDQ), with AVX2.
inline bool HasVpclmul()
{
    return HasAvx2() && (Features().ecx7 & (1u << 10)) != 0;
}

// AVX-512 with byte and word operations and the 128- and 256-bit forms of
// its instructions (F, BW, VL), where the system saves the opmask and 512-bit
// registers as well: what the library's AVX-512 level asks.
inline bool HasAvx512()
{
    const unsigned foundation = 1u << 16, bytesAndWords = 1u << 30, vectorLengths = 1u << 31;
    const Leaves& leaves = Features();
    return HasAvx2() && (SavedState() & 0xE6) == 0xE6 && (leaves.ebx7 & foundation) != 0 && (leaves.ebx7 & bytesAndWords) != 0 &&
           (leaves.ebx7 & vectorLengths) != 0;
}

// The dot products of bytes (VNNI), with AVX-512 as above.
inline bool HasAvx512Vnni()
{
    return HasAvx512() && (Features().ecx7 & (1u << 11)) != 0;
}

// Byte permutes across a 512-bit register (VBMI), with AVX-512 as above.
inline bool HasAvx512Vbmi()
{
    return HasAvx512() && (Features().ecx7 & (1u << 1)) != 0;
}

inline bool HasSse2() { return (Features().edx1 & bit_SSE2) != 0; }
inline bool HasSsse3() { return (Features().ecx1 & bit_SSSE3) != 0; }
inline bool HasPclmul() { return (Features().ecx1 & bit_PCLMUL) != 0; }

}  // namespace cpu
#endif
