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

inline bool HasSse2() { return (Features().edx & bit_SSE2) != 0; }
inline bool HasSsse3() { return (Features().ecx & bit_SSSE3) != 0; }
inline bool HasPclmul() { return (Features().ecx & bit_PCLMUL) != 0; }

}  // namespace cpu
#endif
