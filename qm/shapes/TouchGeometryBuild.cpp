// Building the touch geometry's hierarchies: one over each kind of element,
// after the geometry is filled.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "qm/shapes/TouchGeometry.h"
#include "qm/shapes/TouchGeometryElements.h"
#include "qm/shapes/TouchGeometryHierarchy.h"
#include "qm/shapes/TouchGeometryTolerances.h"

namespace QM {

using namespace touch;
using zvu::PrimitiveTriangle;
using zvu::zvuVector3Dd;
using zvu::zvuVector3Df;

namespace {

Box boxOf(const zvuVector3Df* vertices, int count) noexcept {
    Box b{{vertices[0].x, vertices[0].y, vertices[0].z}, {vertices[0].x, vertices[0].y, vertices[0].z}};
    for (int k = 1; k < count; ++k) {
        for (int a = 0; a < 3; ++a) {
            b.lo[a] = std::min(b.lo[a], vertices[k][a]);
            b.hi[a] = std::max(b.hi[a], vertices[k][a]);
        }
    }
    return b;
}

void unite(float* lo, float* hi, const float* otherLo, const float* otherHi) noexcept {
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], otherLo[a]);
        hi[a] = std::max(hi[a], otherHi[a]);
    }
}

// Spreads the low 10 bits of v to every third bit.
std::uint32_t spreadBits(std::uint32_t v) noexcept {
    v &= 0x3ffu;
    v = (v | (v << 16)) & 0x030000ffu;
    v = (v | (v << 8)) & 0x0300f00fu;
    v = (v | (v << 4)) & 0x030c30c3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
}

struct BinaryNode {
    float lo[3];
    float hi[3];
    std::uint32_t first;
    std::uint32_t count;
};

// Builds a hierarchy over the given elements (their boxes indexed by element
// number), first as a binary linear bounding-volume hierarchy: the elements are sorted
// along a Morton curve through their box centres (10 bits per axis, each
// axis scaled to the centres' own extent) and the sorted run is split top
// down at the highest bit in which its first and last codes differ, or in
// the middle when they are equal. Sorting is a stable radix sort, so equal
// codes keep index order and the tree is the same run to run. A split never
// leaves a side empty, so the tree has at most 2n - 1 nodes and is at most
// 30 + log2(n) levels deep. Then every node gathers the nodes two levels
// below it (its children and, in place of an inner child, that child's
// children, the larger box first) into one node of four.
class TreeBuilder {
public:
    TreeBuilder(TouchGeometry::Hierarchy& tree, const std::vector<Box>& boxes) : tree_(tree), boxes_(boxes) {}

    void build(const std::vector<std::uint32_t>& members) {
        const std::size_t n = members.size();
        tree_.nodes.clear();
        tree_.order.clear();
        tree_.depth = 0;
        if (n == 0) return;

        float centreLo[3] = {kInf, kInf, kInf};
        float centreHi[3] = {-kInf, -kInf, -kInf};
        for (std::uint32_t e : members) {
            const Box& b = boxes_[e];
            for (int a = 0; a < 3; ++a) {
                const float c = 0.5f * (b.lo[a] + b.hi[a]);
                centreLo[a] = std::min(centreLo[a], c);
                centreHi[a] = std::max(centreHi[a], c);
            }
        }
        float scale[3];
        for (int a = 0; a < 3; ++a) {
            const float extent = centreHi[a] - centreLo[a];
            scale[a] = extent > 0.0f ? 1023.0f / extent : 0.0f;
        }

        // (code << 32 | element), radix sorted on the code in three passes
        // of 10 bits, the three histograms counted in one sweep.
        keys_.resize(n);
        std::vector<std::uint64_t> scratch(n);
        std::vector<std::uint32_t> counts(3 * 1025, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const Box& b = boxes_[members[i]];
            std::uint32_t code = 0;
            for (int a = 0; a < 3; ++a) {
                const float c = 0.5f * (b.lo[a] + b.hi[a]);
                const float q = std::clamp((c - centreLo[a]) * scale[a], 0.0f, 1023.0f);
                code |= spreadBits(static_cast<std::uint32_t>(q)) << (2 - a);
            }
            keys_[i] = (static_cast<std::uint64_t>(code) << 32) | members[i];
            ++counts[(code & 1023u) + 1];
            ++counts[1025 + ((code >> 10) & 1023u) + 1];
            ++counts[2050 + ((code >> 20) & 1023u) + 1];
        }
        for (int pass = 0; pass < 3; ++pass) {
            std::uint32_t* count = counts.data() + 1025 * pass;
            for (int i = 0; i < 1024; ++i) count[i + 1] += count[i];
            const int shift = 32 + 10 * pass;
            for (std::uint64_t k : keys_) scratch[count[(k >> shift) & 1023u]++] = k;
            keys_.swap(scratch);
        }

        tree_.order.resize(n);
        for (std::size_t i = 0; i < n; ++i) tree_.order[i] = static_cast<std::uint32_t>(keys_[i]);
        binary_.reserve(2 * n);
        binary_.push_back({});
        subdivide(0, 0, static_cast<std::uint32_t>(n), 1);
        for (int a = 0; a < 3; ++a) {
            tree_.lo[a] = binary_[0].lo[a];
            tree_.hi[a] = binary_[0].hi[a];
        }
        keys_ = {};
        // An inner binary node becomes at most one wide node.
        tree_.nodes.reserve(binary_.size() / 2 + 1);
        tree_.nodes.push_back({});
        if (binary_[0].count != 0) {
            // A single leaf: one wide node holding it.
            TouchGeometry::Node& root = tree_.nodes[0];
            clearNode(root);
            setSlot(root, 0, binary_[0], binary_[0].first, binary_[0].count);
        } else {
            gather(0, 0);
        }
        binary_ = {};
    }

private:
    static constexpr float kInf = std::numeric_limits<float>::infinity();

    static void clearNode(TouchGeometry::Node& node) noexcept {
        for (int j = 0; j < 4; ++j) {
            for (int a = 0; a < 3; ++a) {
                node.lo[a][j] = kInf;
                node.hi[a][j] = -kInf;
            }
            node.child[j] = 0;
            node.count[j] = TouchGeometry::kUnused;
        }
    }

    static void setSlot(TouchGeometry::Node& node, int j, const BinaryNode& box, std::uint32_t child,
                        std::uint32_t count) noexcept {
        for (int a = 0; a < 3; ++a) {
            node.lo[a][j] = box.lo[a];
            node.hi[a][j] = box.hi[a];
        }
        node.child[j] = child;
        node.count[j] = count;
    }

    static float halfArea(const BinaryNode& b) noexcept {
        const float x = b.hi[0] - b.lo[0], y = b.hi[1] - b.lo[1], z = b.hi[2] - b.lo[2];
        return x * y + y * z + z * x;
    }

    // Fills wide node `wide` with the binary inner node `inner`'s
    // descendants, recursively.
    void gather(std::uint32_t wide, std::uint32_t inner) {
        std::uint32_t slots[4] = {binary_[inner].first, binary_[inner].first + 1, 0, 0};
        int used = 2;
        while (used < 4) {
            int widest = -1;
            for (int j = 0; j < used; ++j) {
                if (binary_[slots[j]].count == 0 &&
                    (widest < 0 || halfArea(binary_[slots[j]]) > halfArea(binary_[slots[widest]])))
                    widest = j;
            }
            if (widest < 0) break;
            const std::uint32_t first = binary_[slots[widest]].first;
            slots[widest] = first;
            slots[used++] = first + 1;
        }
        clearNode(tree_.nodes[wide]);
        for (int j = 0; j < used; ++j) {
            const BinaryNode& b = binary_[slots[j]];
            if (b.count != 0) {
                setSlot(tree_.nodes[wide], j, b, b.first, b.count);
            } else {
                const auto index = static_cast<std::uint32_t>(tree_.nodes.size());
                tree_.nodes.push_back({});
                setSlot(tree_.nodes[wide], j, b, index, 0);
                gather(index, slots[j]);
            }
        }
    }

    void subdivide(std::uint32_t nodeIndex, std::uint32_t begin, std::uint32_t end, int depth) {
        tree_.depth = std::max(tree_.depth, depth);
        if (end - begin <= kLeafSize) {
            BinaryNode& node = binary_[nodeIndex];
            const Box& b0 = boxes_[tree_.order[begin]];
            std::copy(b0.lo, b0.lo + 3, node.lo);
            std::copy(b0.hi, b0.hi + 3, node.hi);
            for (std::uint32_t i = begin + 1; i < end; ++i) {
                const Box& b = boxes_[tree_.order[i]];
                unite(node.lo, node.hi, b.lo, b.hi);
            }
            node.first = begin;
            node.count = end - begin;
            return;
        }
        std::uint32_t split = begin + (end - begin) / 2;
        const std::uint32_t differing = code(begin) ^ code(end - 1);
        if (differing != 0) {
            const std::uint32_t bit = 1u << (31 - std::countl_zero(differing));
            // The first code with the bit set; codes are sorted and agree
            // above the bit, so that is where the run splits.
            split = static_cast<std::uint32_t>(
                std::partition_point(keys_.begin() + begin, keys_.begin() + end,
                                     [bit](std::uint64_t k) { return ((k >> 32) & bit) == 0; }) -
                keys_.begin());
        }
        const auto left = static_cast<std::uint32_t>(binary_.size());
        binary_.push_back({});
        binary_.push_back({});
        subdivide(left, begin, split, depth + 1);
        subdivide(left + 1, split, end, depth + 1);
        BinaryNode& node = binary_[nodeIndex];
        const BinaryNode& a = binary_[left];
        const BinaryNode& b = binary_[left + 1];
        std::copy(a.lo, a.lo + 3, node.lo);
        std::copy(a.hi, a.hi + 3, node.hi);
        unite(node.lo, node.hi, b.lo, b.hi);
        node.first = left;
        node.count = 0;
    }

    TouchGeometry::Hierarchy& tree_;
    const std::vector<Box>& boxes_;
    std::uint32_t code(std::uint32_t i) const noexcept { return static_cast<std::uint32_t>(keys_[i] >> 32); }

    // Sorted (Morton code << 32 | element) during a build.
    std::vector<std::uint64_t> keys_;
    std::vector<BinaryNode> binary_;
};

}  // namespace

void TouchGeometry::Hierarchy::clear() noexcept {
    nodes.clear();
    order.clear();
    always.clear();
    depth = 0;
}

std::size_t TouchGeometry::Hierarchy::memoryBytes() const noexcept {
    return nodes.capacity() * sizeof(Node) + (order.capacity() + always.capacity()) * sizeof(std::uint32_t);
}

void TouchGeometry::build() {
    built_ = false;
    pointTree_.clear();
    lineTree_.clear();
    triangleTree_.clear();
    magnitude_ = 0.0;

    std::vector<Box> boxes;
    std::vector<std::uint32_t> members;
    auto note = [this](const Box& b) {
        for (int a = 0; a < 3; ++a)
            magnitude_ = std::max(
                {magnitude_, std::fabs(static_cast<double>(b.lo[a])), std::fabs(static_cast<double>(b.hi[a]))});
    };

    boxes.resize(points_.size());
    members.reserve(std::max({points_.size(), lines_.size(), triangles_.size()}));
    for (std::size_t i = 0; i < points_.size(); ++i) {
        boxes[i] = boxOf(&points_[i], 1);
        if (finite(points_[i])) {
            members.push_back(static_cast<std::uint32_t>(i));
            note(boxes[i]);
        } else {
            pointTree_.always.push_back(static_cast<std::uint32_t>(i));
        }
    }
    TreeBuilder(pointTree_, boxes).build(members);

    members.clear();
    boxes.resize(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const zvuVector3Df ends[2] = {lines_[i].a, lines_[i].b};
        boxes[i] = boxOf(ends, 2);
        if (finite(ends[0]) && finite(ends[1])) {
            members.push_back(static_cast<std::uint32_t>(i));
            note(boxes[i]);
        } else {
            lineTree_.always.push_back(static_cast<std::uint32_t>(i));
        }
    }
    TreeBuilder(lineTree_, boxes).build(members);

    members.clear();
    boxes.resize(triangles_.size());
    for (std::size_t i = 0; i < triangles_.size(); ++i) {
        const PrimitiveTriangle& tri = triangles_[i];
        boxes[i] = boxOf(tri.vertices, 3);
        if (boundedByBox(tri, boxes[i])) {
            members.push_back(static_cast<std::uint32_t>(i));
            note(boxes[i]);
        } else {
            triangleTree_.always.push_back(static_cast<std::uint32_t>(i));
        }
    }
    TreeBuilder(triangleTree_, boxes).build(members);
    triangleRecords_.resize(triangleTree_.order.size());

    // The triangles are read in hierarchy order, which jumps about memory:
    // fetch a few ahead.
    constexpr std::size_t kAhead = 8;
    const std::size_t ordered = triangleTree_.order.size();
    for (std::size_t k = 0; k < ordered; ++k) {
        if (k + kAhead < ordered) __builtin_prefetch(&triangles_[triangleTree_.order[k + kAhead]]);
        const PrimitiveTriangle& tri = triangles_[triangleTree_.order[k]];
        TriangleRecord& r = triangleRecords_[k];
        for (int j = 0; j < 3; ++j) {
            r.v[3 * j] = tri.vertices[j].x;
            r.v[3 * j + 1] = tri.vertices[j].y;
            r.v[3 * j + 2] = tri.vertices[j].z;
        }
        r.reach = quickTestReach(tri);
    }

    built_ = pointTree_.depth <= kBinaryDepthLimit && lineTree_.depth <= kBinaryDepthLimit &&
             triangleTree_.depth <= kBinaryDepthLimit;
}

}  // namespace QM
