// The server's default worker count: the processors the process may use,
// from its affinity mask and its cgroup's CPU quota, not the machine's count.
#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>

#include "chart/processors.h"

namespace {

using chart::ProcessorLimits;

struct LimitsCase {
    std::string name;
    ProcessorLimits limits;
    unsigned usable;
};

void PrintTo(const LimitsCase& c, std::ostream* os)
{
    *os << c.name;
}

class Processors : public testing::TestWithParam<LimitsCase> {};

TEST_P(Processors, TheSmallestLimitWins)
{
    EXPECT_EQ(chart::UsableProcessors(GetParam().limits), GetParam().usable);
}

const LimitsCase Cases[] = {
    {"AffinityAlone", {15, {}, {}}, 15},
    {"PinnedToTwo", {2, {"max 100000\n"}, {}}, 2},
    {"QuotaOfTwoOnFifteen", {15, {"200000 100000\n"}, {}}, 2},
    {"QuotaRoundedUp", {15, {"150000 100000\n"}, {}}, 2},
    {"QuotaBelowOneIsOne", {15, {"20000 100000\n"}, {}}, 1},
    {"QuotaAboveTheAffinityLimitsNothing", {4, {"800000 100000\n"}, {}}, 4},
    {"TheTightestLevelOfTheHierarchy", {15, {"max 100000\n", "300000 100000\n", "600000 100000\n"}, {}}, 3},
    {"Version1Quota", {15, {}, {{"250000\n", "100000\n"}}}, 3},
    {"Version1NoQuota", {15, {}, {{"-1\n", "100000\n"}}}, 15},
    {"BothVersionsTheSmaller", {8, {"400000 100000"}, {{"100000", "50000"}}}, 2},
    {"UnreadableTextsLimitNothing", {6, {"", "abc def", "100000", "0 100000", "100000 0", "-5 100000"}, {{"x", "100000"}, {"100000", ""}}}, 6},
    {"UnknownAffinityTakesTheQuota", {0, {"300000 100000"}, {}}, 3},
    {"NothingKnownIsOne", {0, {}, {}}, 1},
};

INSTANTIATE_TEST_SUITE_P(Limits, Processors, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<LimitsCase>& info) { return info.param.name; });

// The affinity mask read is the calling thread's: pinned to one of the CPUs
// it may use, a thread is told one processor, whatever the machine has.
TEST(Processors, AThreadPinnedToOneCpuIsToldOne)
{
    unsigned seen = 0;
    bool pinned = false;
    std::thread([&] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        pinned = sched_setaffinity(0, sizeof one, &one) == 0;
        seen = chart::ReadProcessorLimits().affinity;
    }).join();
    ASSERT_TRUE(pinned);
    EXPECT_EQ(seen, 1u);
    EXPECT_GE(chart::UsableProcessors(), 1u);
}

}  // namespace
