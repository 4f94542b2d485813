// References for code lengths made for symbol counts: the cost (the sum of
// count times length) of Huffman's code, and the least cost any complete
// code within a length limit has.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <span>
#include <vector>

namespace testpng {

// A reference for the code lengths: Huffman's code by a queue of weights.
inline std::uint64_t HuffmanCost(std::span<const std::uint32_t> counts, unsigned& deepest)
{
    struct Node {
        std::uint64_t weight;
        std::vector<std::size_t> symbols;
    };
    const auto heavier = [](const Node& a, const Node& b) { return a.weight > b.weight; };
    std::priority_queue<Node, std::vector<Node>, decltype(heavier)> queue(heavier);
    std::vector<unsigned> depth(counts.size(), 0);
    for (std::size_t s = 0; s < counts.size(); ++s)
        if (counts[s] != 0) queue.push({counts[s], {s}});
    deepest = 0;
    if (queue.size() < 2) return queue.empty() ? 0 : queue.top().weight;
    while (queue.size() > 1) {
        Node a = queue.top();
        queue.pop();
        Node b = queue.top();
        queue.pop();
        for (std::size_t s : a.symbols) ++depth[s];
        for (std::size_t s : b.symbols) ++depth[s];
        a.symbols.insert(a.symbols.end(), b.symbols.begin(), b.symbols.end());
        queue.push({a.weight + b.weight, std::move(a.symbols)});
    }
    std::uint64_t cost = 0;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        cost += std::uint64_t{counts[s]} * depth[s];
        deepest = std::max(deepest, depth[s]);
    }
    return cost;
}

// The least cost of a complete code of at most `limit` bits for the counted
// symbols, by working down the levels of the tree: the heaviest symbols take
// the leaves nearest the root; of the nodes at a level, some are leaves and
// the others have two children at the next.
inline std::uint64_t LimitedCostByLevels(std::span<const std::uint32_t> counts, unsigned limit)
{
    std::vector<std::uint64_t> weights;
    for (std::uint32_t c : counts)
        if (c != 0) weights.push_back(c);
    std::sort(weights.begin(), weights.end(), std::greater<>());
    const std::size_t n = weights.size();
    if (n < 2) return n == 0 ? 0 : weights[0];
    std::vector<std::uint64_t> prefix(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + weights[i];
    constexpr std::uint64_t None = std::numeric_limits<std::uint64_t>::max();
    // cost[i][m]: i symbols placed above, m nodes open at this level.
    std::vector<std::vector<std::uint64_t>> cost(n + 1, std::vector<std::uint64_t>(n + 1, None)), next = cost;
    cost[0][2] = 0;
    std::uint64_t best = None;
    for (unsigned level = 1; level <= limit; ++level) {
        for (auto& row : next) std::fill(row.begin(), row.end(), None);
        for (std::size_t i = 0; i <= n; ++i) {
            for (std::size_t m = 1; m + i <= n; ++m) {
                if (cost[i][m] == None) continue;
                for (std::size_t leaves = 0; leaves <= m; ++leaves) {
                    const std::size_t placed = i + leaves, open = 2 * (m - leaves);
                    const std::uint64_t c = cost[i][m] + level * (prefix[placed] - prefix[i]);
                    if (open == 0) {
                        if (placed == n) best = std::min(best, c);
                    } else if (level < limit && open + placed <= n) {
                        next[placed][open] = std::min(next[placed][open], c);
                    }
                }
            }
        }
        std::swap(cost, next);
    }
    return best;
}

}  // namespace testpng
