// What the processor offers beyond the baseline, read with one CPUID the
// first time it is asked. libgcc's __builtin_cpu_supports reads every feature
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

// AVX2 where the processor has it and the system saves the 256-bit
// registers across task switches.
inline bool HasAvx2()
{
    static const bool has = [] {
        const Leaf1& leaf1 = Features();
        if ((leaf1.ecx & bit_OSXSAVE) == 0 || (leaf1.ecx & bit_AVX) == 0) return false;
        unsigned xcr0 = 0, high = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
        if ((xcr0 & 6) != 6) return false;  // SSE and AVX state
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
        return (ebx & bit_AVX2) != 0;
    }();
    return has;
}

// 256-bit carry-less multiplication (VPCLMULQDQ), with AVX2.
inline bool HasVpclmul()
{
    static const bool has = [] {
        if (!HasAvx2()) return false;
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
        return (ecx & (1u << 10)) != 0;
    }();
    return has;
}

// AVX-512 with byte and word operations and the dot products of bytes
// (VNNI), where the system saves the opmask and 512-bit registers as well.
inline bool HasAvx512Vnni()
{
    static const bool has = [] {
        if (!HasAvx2()) return false;
        unsigned xcr0 = 0, high = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
        if ((xcr0 & 0xE6) != 0xE6) return false;  // SSE, AVX, opmask and both halves of the ZMM state
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
        const unsigned foundation = 1u << 16, bytesAndWords = 1u << 30, vnni = 1u << 11;
        return (ebx & foundation) != 0 && (ebx & bytesAndWords) != 0 && (ecx & vnni) != 0;
    }();
    return has;
}

// Byte permutes across a 512-bit register (VBMI), with AVX-512 as above.
inline bool HasAvx512Vbmi()
{
    static const bool has = [] {
        if (!HasAvx512Vnni()) return false;
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
        return (ecx & (1u << 1)) != 0;
    }();
    return has;
}

inline bool HasSse2() { return (Features().edx & bit_SSE2) != 0; }
inline bool HasSsse3() { return (Features().ecx & bit_SSSE3) != 0; }
inline bool HasPclmul() { return (Features().ecx & bit_PCLMUL) != 0; }

}  // namespace cpu
#endif
