/*
 * Combines the scheduler's affinity mask with the cgroup's CPU quota into one thread count.
 * UsableCpus fetches both and lets CpusFrom merge them. The quota is found through
 * /proc/self/cgroup, first by the v2 path and then by the v1 path of the cpu controller, and the
 * texts of its files go to parsers that do no reading of their own. A file that does not open, or
 * a text that does not parse, becomes nullopt, which counts as no quota.
 */
#include "png/core/cpus.h"

#include <sched.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace pngmill::detail {

namespace {

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

// The whole trimmed text must be one number: "max" and "100 x" give nullopt, as does a value too
// large for long long.
std::optional<long long> Number(std::string_view text)
{
    text = Trim(text);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> ReadFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned AffinityCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails where the kernel's mask is larger than cpu_set_t; the hardware count then
    // stands in, and 1 where that is unknown (0).
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

std::optional<double> CgroupQuota()
{
    const std::optional<std::string> self = ReadFile("/proc/self/cgroup");
    if (!self) return std::nullopt;
    if (const auto v2 = CgroupPath(*self)) {
        // A cpu.max that opens settles the answer, even when it sets no quota: v1 is not tried
        // after it. The root path "/" is dropped so that the name does not get a double slash.
        if (const auto text = ReadFile("/sys/fs/cgroup" + (*v2 == "/" ? std::string() : *v2) + "/cpu.max")) return QuotaFromCpuMax(*text);
    }
    if (const auto v1 = CgroupPath(*self, "cpu")) {
        for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
            const std::string folder = mount + (*v1 == "/" ? std::string() : *v1);
            const auto quota = ReadFile(folder + "/cpu.cfs_quota_us");
            const auto period = ReadFile(folder + "/cpu.cfs_period_us");
            if (quota && period) return QuotaFromCfs(*quota, *period);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> QuotaFromCpuMax(std::string_view text)
{
    text = Trim(text);
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = Number(text.substr(0, space));
    const auto period = Number(text.substr(space + 1));
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> QuotaFromCfs(std::string_view quota, std::string_view period)
{
    const auto q = Number(quota);
    const auto p = Number(period);
    if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
    return static_cast<double>(*q) / static_cast<double>(*p);
}

std::optional<std::string> CgroupPath(std::string_view procSelfCgroup, std::string_view controller)
{
    std::istringstream lines{std::string(procSelfCgroup)};
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controller.empty()) {
            if (line.compare(0, first, "0") == 0 && controllers.empty()) return path;
            continue;
        }
        std::string_view rest = controllers;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            // Whole names are compared, so "cpu" does not match "cpuset". At the last name comma
            // is npos, and substr takes all that is left.
            if (rest.substr(0, comma) == controller) return path;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return std::nullopt;
}

unsigned CpusFrom(unsigned affinity, std::optional<double> quota)
{
    unsigned cpus = affinity > 0 ? affinity : 1;
    if (quota && *quota > 0) {
        // The small slack keeps a quota a rounding error above 2 from becoming 3. 1.5 gives 2, and
        // 0.5 gives 1. Only a value below cpus is converted, so a huge quota cannot overflow
        // unsigned.
        const double rounded = std::ceil(*quota - 1e-9);
        if (rounded < cpus) cpus = rounded < 1 ? 1u : static_cast<unsigned>(rounded);
    }
    return cpus;
}

unsigned UsableCpus()
{
    static const unsigned cpus = CpusFrom(AffinityCount(), CgroupQuota());
    return cpus;
}

}  // namespace pngmill::detail
