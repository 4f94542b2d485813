// How many CPUs this process may use: the CPUs its affinity mask allows,
// fewer where a cgroup's CPU quota gives it less time than that (a container
// limited to 2 CPUs on a 64-core machine gets 2 worker threads, not 64).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pngmill::detail {

// The CPUs of the affinity mask and the cgroup quota, at least 1; read once.
unsigned UsableCpus();

// The parts, for tests given the files' texts.

// The quota as CPUs from cgroup v2's cpu.max ("150000 100000": 1.5; "max
// 100000": none).
std::optional<double> QuotaFromCpuMax(std::string_view text);
// The quota as CPUs from cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us
// (a quota of -1: none).
std::optional<double> QuotaFromCfs(std::string_view quota, std::string_view period);
// The process's cgroup from /proc/self/cgroup: the v2 line ("0::/path"), or
// with a controller's name the v1 line that lists it ("4:cpu,cpuacct:/path").
std::optional<std::string> CgroupPath(std::string_view procSelfCgroup, std::string_view controller = {});
// The affinity count cut to the quota, rounded up (1.5 CPUs: 2 threads).
unsigned CpusFrom(unsigned affinity, std::optional<double> quota);

}  // namespace pngmill::detail
