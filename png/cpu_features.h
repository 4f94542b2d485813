// What the processor offers beyond the baseline, read with one CPUID a
// leaf the first time it is asked. libgcc's __builtin_cpu_supports reads every feature
// leaf at program start instead, and in a virtual machine each CPUID is a trip
// to the hypervisor: a tenth of a millisecond on every run of a small tool.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace cpu {

struct Leaf1 {
    unsigned ecx = 0;
    unsigned edx = 0;
};

inline const Leaf1& Features()
{
    static const Leaf1 leaf = [] {
        Leaf1 read;
        unsigned eax = 0, ebx = 0;
        if (__get_cpuid(1, &eax, &ebx, &read.ecx, &read.edx) == 0) return Leaf1{};
        return read;
    }();
    return leaf;
}

// Leaf 7: the extended features (AVX2, AVX-512 and the rest), read once.
struct Leaf7 {
    unsigned ebx = 0;
    unsigned ecx = 0;
};

inline const Leaf7& ExtendedFeatures()
{
    static const Leaf7 leaf = [] {
        Leaf7 read;
        unsigned eax = 0, edx = 0;
        if (__get_cpuid_count(7, 0, &eax, &read.ebx, &read.ecx, &edx) == 0) return Leaf7{};
        return read;
    }();
    return leaf;
}

// The register state the system saves across task switches (XCR0), 0 where
// it does not say.
inline unsigned SavedState()
{
    static const unsigned xcr0 = [] {
        if ((Features().ecx & bit_OSXSAVE) == 0) return 0u;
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
    return (Features().ecx & bit_AVX) != 0 && (SavedState() & 6) == 6 && (ExtendedFeatures().ebx & bit_AVX2) != 0;
}

// 256-bit carry-less multiplication (VPCLMULQDQ), with AVX2.
inline bool HasVpclmul()
{
    return HasAvx2() && (ExtendedFeatures().ecx & (1u << 10)) != 0;
}

// AVX-512 with byte and word operations and the dot products of bytes
// (VNNI), where the system saves the opmask and 512-bit registers as well.
inline bool HasAvx512Vnni()
{
    const unsigned foundation = 1u << 16, bytesAndWords = 1u << 30, vnni = 1u << 11;
    const Leaf7& leaf7 = ExtendedFeatures();
    return HasAvx2() && (SavedState() & 0xE6) == 0xE6 && (leaf7.ebx & foundation) != 0 && (leaf7.ebx & bytesAndWords) != 0 &&
           (leaf7.ecx & vnni) != 0;
}

// Byte permutes across a 512-bit register (VBMI), with AVX-512 as above.
inline bool HasAvx512Vbmi()
{
    return HasAvx512Vnni() && (ExtendedFeatures().ecx & (1u << 1)) != 0;
}

inline bool HasSse2() { return (Features().edx & bit_SSE2) != 0; }
inline bool HasSsse3() { return (Features().ecx & bit_SSSE3) != 0; }
inline bool HasPclmul() { return (Features().ecx & bit_PCLMUL) != 0; }

}  // namespace cpu
#endif
