// sparsity.hpp: cliques of the correlative sparsity pattern.
//
// Variables 0 .. n-1 are the vertices of a graph with an edge between two
// variables that occur together in one support (a term of the objective, a
// whole constraint). A chordal extension of that graph is found by greedy
// minimum-degree elimination: the vertex of fewest remaining neighbours (the
// lowest index among ties) is eliminated, its remaining neighbours are joined
// pairwise, and {vertex} + neighbours is a clique of the extension. The
// maximal ones among these cliques are returned, each sorted, in the order
// of their elimination. Every support then lies within one of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace tessarin {

inline std::vector<std::vector<std::uint32_t>> chordal_cliques(
    std::uint32_t n, const std::vector<std::vector<std::uint32_t>>& supports) {
    std::vector<std::set<std::uint32_t>> adjacent(n);
    for (const auto& support : supports) {
        for (auto a : support)
            for (auto b : support)
                if (a != b && a < n && b < n) adjacent[a].insert(b);
    }
    std::vector<bool> eliminated(n, false);
    std::vector<std::vector<std::uint32_t>> candidates;
    for (std::uint32_t step = 0; step < n; ++step) {
        std::uint32_t best = n;
        for (std::uint32_t v = 0; v < n; ++v) {
            if (eliminated[v]) continue;
            if (best == n || adjacent[v].size() < adjacent[best].size()) best = v;
        }
        std::vector<std::uint32_t> clique(adjacent[best].begin(), adjacent[best].end());
        for (auto a : clique) {
            adjacent[a].erase(best);
            for (auto b : clique)
                if (a != b) adjacent[a].insert(b);
        }
        clique.push_back(best);
        std::sort(clique.begin(), clique.end());
        eliminated[best] = true;
        candidates.push_back(std::move(clique));
    }
    std::vector<std::vector<std::uint32_t>> maximal;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        bool contained = false;
        for (std::size_t j = 0; j < candidates.size() && !contained; ++j) {
            if (i == j || candidates[j].size() < candidates[i].size()) continue;
            if (candidates[j].size() == candidates[i].size() && j > i) continue;  // keep the first of equals
            contained =
                std::includes(candidates[j].begin(), candidates[j].end(), candidates[i].begin(), candidates[i].end());
        }
        if (!contained) maximal.push_back(candidates[i]);
    }
    return maximal;
}

}  // namespace tessarin
