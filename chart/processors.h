// How many processors this process may keep busy at once: the server's
// default worker count. The machine's count says nothing of a process pinned
// to two cores or of a container given two CPUs' worth of time; more workers
// than that only take turns, and each turn is latency.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace chart {

// What limits the process, as the system tells it.
struct ProcessorLimits {
    unsigned affinity = 0;  // CPUs in the affinity mask; 0 when unknown
    // cgroup v2 cpu.max texts ("QUOTA PERIOD" or "max PERIOD"), of the
    // process's cgroup and of those above it.
    std::vector<std::string> cpuMax;
    // cgroup v1 cpu.cfs_quota_us and cpu.cfs_period_us texts (a quota of -1
    // is none), likewise.
    std::vector<std::pair<std::string, std::string>> cfsQuotaAndPeriod;
};

// The smallest of the affinity count and every quota (CPU time a period, in
// whole processors rounded up), at least 1. Texts that cannot be read, and
// quotas of "max" or -1, limit nothing.
unsigned UsableProcessors(const ProcessorLimits& limits);

// The limits of the calling thread's process, read from sched_getaffinity,
// /proc/self/cgroup and the cgroup files under /sys/fs/cgroup.
ProcessorLimits ReadProcessorLimits();

// UsableProcessors(ReadProcessorLimits()).
unsigned UsableProcessors();

}  // namespace chart
