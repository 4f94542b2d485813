#include "chart/processors.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace chart {

namespace {

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

std::optional<std::int64_t> Number(std::string_view text)
{
    text = Trimmed(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Quota microseconds of CPU time every period microseconds, in processors
// rounded up: 150000 of 100000 is two processors, one of them half used.
std::optional<unsigned> QuotaProcessors(std::optional<std::int64_t> quota, std::optional<std::int64_t> period)
{
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    const std::int64_t processors = (*quota + *period - 1) / *period;
    return static_cast<unsigned>(std::min<std::int64_t>(processors, 1 << 20));
}

std::optional<std::string> FileText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The folder of the cgroup and those above it, up to and with the root.
std::vector<std::filesystem::path> Ancestry(const std::filesystem::path& root, std::string_view cgroup)
{
    std::vector<std::filesystem::path> folders;
    std::filesystem::path relative = std::filesystem::path(std::string(Trimmed(cgroup))).relative_path();
    for (;;) {
        folders.push_back(root / relative);
        if (relative.empty()) break;
        relative = relative.parent_path();
    }
    return folders;
}

unsigned AffinityCount()
{
    // A mask for up to 1024 CPUs first, larger ones only on machines that have more.
    for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) return 0;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const bool read = sched_getaffinity(0, size, set) == 0;
        const int count = read ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (read) return static_cast<unsigned>(count);
        if (errno != EINVAL) return 0;
    }
    return 0;
}

}  // namespace

unsigned UsableProcessors(const ProcessorLimits& limits)
{
    unsigned usable = limits.affinity;
    const auto limit = [&usable](std::optional<unsigned> processors) {
        if (processors && (usable == 0 || *processors < usable)) usable = *processors;
    };
    for (const std::string& text : limits.cpuMax) {
        const std::string_view line = Trimmed(text);
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        // "max" is no quota, and reads as no number.
        limit(QuotaProcessors(Number(line.substr(0, space)), Number(line.substr(space + 1))));
    }
    for (const auto& [quota, period] : limits.cfsQuotaAndPeriod) limit(QuotaProcessors(Number(quota), Number(period)));
    return std::max(usable, 1u);
}

ProcessorLimits ReadProcessorLimits()
{
    ProcessorLimits limits;
    limits.affinity = AffinityCount();
    std::ifstream cgroups("/proc/self/cgroup");
    const std::filesystem::path mounts = "/sys/fs/cgroup";
    // "0::/PATH" is the unified (v2) hierarchy; "N:cpu,cpuacct:/PATH" a v1
    // one with the cpu controller, mounted under a folder of its
    // controllers' names. Inside a container the path may name the host's
    // view, while the folder mounted is the container's own cgroup: walking
    // up to the mount finds that one too.
    for (std::string line; std::getline(cgroups, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            for (const auto& folder : Ancestry(mounts, path))
                if (auto text = FileText(folder / "cpu.max")) limits.cpuMax.push_back(std::move(*text));
            continue;
        }
        bool cpu = false;
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');) cpu = cpu || name == "cpu";
        if (!cpu) continue;
        for (const std::filesystem::path& root : {mounts / controllers, mounts / "cpu"}) {
            for (const auto& folder : Ancestry(root, path)) {
                auto quota = FileText(folder / "cpu.cfs_quota_us");
                auto period = FileText(folder / "cpu.cfs_period_us");
                if (quota && period) limits.cfsQuotaAndPeriod.emplace_back(std::move(*quota), std::move(*period));
            }
        }
    }
    return limits;
}

unsigned UsableProcessors()
{
    return UsableProcessors(ReadProcessorLimits());
}

}  // namespace chart
