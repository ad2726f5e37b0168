// Building the touch geometry's hierarchies: one over each kind of element,
// after the geometry is filled.
//
// The elements are sorted along a Morton curve through their box centres
// (10 bits per axis, each axis scaled to the centres' own extent) by a
// stable radix sort, so equal codes keep index order and the tree is the
// same run to run. The wide nodes are then cut straight from the sorted run,
// top down: a node starts as its whole run and, while it has fewer than
// kWidth parts, splits the part that spans the largest Morton cell (the
// highest bit in which its first and last codes differ; the larger part on
// ties) at that bit, or in the middle when its codes are all equal. Parts of
// at most kSplitSize elements are not split; parts of at most kLeafSize
// elements become leaves, the others nodes of their own. A split never
// leaves a side empty and removes at least one bit of the differing prefix
// or halves an equal run, so no path is longer than 30 + log2(n) + 1 nodes.
//
// The cuts are planned first (which also counts the nodes and the triangle
// blocks, so that both are allocated once), then the nodes are filled from
// the plan, bottom up, and the leaves made in sorted order.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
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

constexpr int kWidth = TouchGeometry::kWidth;
constexpr float kInf = std::numeric_limits<float>::infinity();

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

void unite(Box& box, const Box& other) noexcept {
    for (int a = 0; a < 3; ++a) {
        box.lo[a] = std::min(box.lo[a], other.lo[a]);
        box.hi[a] = std::max(box.hi[a], other.hi[a]);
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

// Places the triangles of leaves, in the order the leaves are made, into
// blocks of four lanes: a leaf of up to four in the open block (of the last
// four opened) that it fills best, or else a new one; a longer leaf at the
// start of two new blocks. Lanes no leaf takes stay empty.
class BlockPacker {
public:
    // The block and lane where a leaf of `size` starts.
    void place(std::uint32_t size, std::uint32_t& block, std::uint32_t& lane) noexcept {
        if (size <= 4) {
            int best = -1;
            for (int i = 0; i < open_; ++i)
                if (free_[i].lanes >= size && (best < 0 || free_[i].lanes < free_[best].lanes)) best = i;
            if (best >= 0) {
                block = free_[best].block;
                lane = 4 - free_[best].lanes;
                free_[best].lanes -= size;
                if (free_[best].lanes == 0) drop(best);
                return;
            }
            block = blocks_++;
            lane = 0;
            if (size < 4) keep(block, 4 - size);
            return;
        }
        block = blocks_;
        lane = 0;
        blocks_ += 2;
        if (size < 8) keep(block + 1, 8 - size);
    }
    std::uint32_t blocks() const noexcept { return blocks_; }

private:
    struct Open {
        std::uint32_t block;
        std::uint32_t lanes;
    };
    static constexpr int kOpen = 4;
    void drop(int i) noexcept {
        for (; i + 1 < open_; ++i) free_[i] = free_[i + 1];
        --open_;
    }
    void keep(std::uint32_t block, std::uint32_t lanes) noexcept {
        if (open_ == kOpen) drop(0);
        free_[open_++] = {block, lanes};
    }
    Open free_[kOpen]{};
    int open_{0};
    std::uint32_t blocks_{0};
};

void clearLane(TouchGeometry::TriangleBlock& b, std::uint32_t lane) noexcept {
    for (auto& row : b.v) row[lane] = 0.0f;
    b.reach[lane] = 0.0f;
    b.edgeNorm[lane] = 0.0f;
    b.index[lane] = 0;
    for (auto& row : b.plane) row[lane] = 0.0;
}

// Builds one hierarchy over the elements added to it.
class WideBuilder {
public:
    // Room for `capacity` elements.
    WideBuilder(TouchGeometry::Hierarchy& tree, std::size_t capacity) : tree_(tree), buffer_(2 * capacity) {}

    // Adds element e whose box has the given centre.
    void add(std::uint32_t e, const float* centre) noexcept {
        // Sixteen bytes per element, the centre and the element, which
        // plan() turns in place into its sort key.
        char* slot = reinterpret_cast<char*>(buffer_.data() + 2 * count_);
        std::memcpy(slot, centre, 3 * sizeof(float));
        std::memcpy(slot + 3 * sizeof(float), &e, sizeof e);
        ++count_;
    }

    // Sorts the elements and plans the tree, handing the size of each leaf
    // to `planLeaf` in the order build() makes them.
    template <typename PlanLeaf>
    void plan(PlanLeaf planLeaf) {
        const std::size_t n = count_;
        tree_.nodes.clear();
        tree_.order.clear();
        tree_.depth = 0;
        plans_.clear();
        if (n == 0) return;

        auto read = [this](std::size_t m, float* centre, std::uint32_t& e) noexcept {
            const char* slot = reinterpret_cast<const char*>(buffer_.data() + 2 * m);
            std::memcpy(centre, slot, 3 * sizeof(float));
            std::memcpy(&e, slot + 3 * sizeof(float), sizeof e);
        };
        float centreLo[3] = {kInf, kInf, kInf};
        float centreHi[3] = {-kInf, -kInf, -kInf};
        for (std::size_t m = 0; m < n; ++m) {
            float c[3];
            std::uint32_t e;
            read(m, c, e);
            for (int a = 0; a < 3; ++a) {
                centreLo[a] = std::min(centreLo[a], c[a]);
                centreHi[a] = std::max(centreHi[a], c[a]);
            }
        }
        float scale[3];
        for (int a = 0; a < 3; ++a) {
            const float extent = centreHi[a] - centreLo[a];
            scale[a] = extent > 0.0f ? 1023.0f / extent : 0.0f;
        }

        // Keys (code << 32 | element) in the first half of the buffer (key m
        // is written after element m is read, and below every element not
        // read yet), radix sorted on the code in three passes of 10 bits
        // through the second half, the three histograms counted in one sweep.
        std::uint64_t* keys = buffer_.data();
        std::uint64_t* scratch = buffer_.data() + n;
        std::vector<std::uint32_t> counts(3 * 1025, 0);
        for (std::size_t m = 0; m < n; ++m) {
            float c[3];
            std::uint32_t e;
            read(m, c, e);
            std::uint32_t code = 0;
            for (int a = 0; a < 3; ++a) {
                const float q = std::clamp((c[a] - centreLo[a]) * scale[a], 0.0f, 1023.0f);
                code |= spreadBits(static_cast<std::uint32_t>(q)) << (2 - a);
            }
            keys[m] = (static_cast<std::uint64_t>(code) << 32) | e;
            ++counts[(code & 1023u) + 1];
            ++counts[1025 + ((code >> 10) & 1023u) + 1];
            ++counts[2050 + ((code >> 20) & 1023u) + 1];
        }
        for (int pass = 0; pass < 3; ++pass) {
            std::uint32_t* count = counts.data() + 1025 * pass;
            for (int i = 0; i < 1024; ++i) count[i + 1] += count[i];
            const int shift = 32 + 10 * pass;
            for (std::size_t m = 0; m < n; ++m) scratch[count[(keys[m] >> shift) & 1023u]++] = keys[m];
            std::swap(keys, scratch);
        }
        keys_ = keys;

        if (n <= kLeafSize) {
            Plan& root = plans_.emplace_back();
            root.used = 1;
            root.parts[0] = {0, static_cast<std::uint32_t>(n)};
            planLeaf(static_cast<std::uint32_t>(n));
        } else {
            planNode(0, static_cast<std::uint32_t>(n), planLeaf);
        }
    }

    // The element at sorted position k.
    std::uint32_t element(std::uint32_t k) const noexcept { return static_cast<std::uint32_t>(keys_[k]); }
    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(count_); }

    // Builds the planned tree. `makeLeaf(first, size, box, count)` turns the
    // sorted elements first .. first + size - 1 into a leaf, sets its box and
    // count field and returns its child value; leaves are made in sorted
    // order.
    template <typename MakeLeaf>
    void build(MakeLeaf& makeLeaf) {
        if (plans_.empty()) return;
        tree_.nodes.resize(plans_.size());
        next_ = 0;
        allocated_ = 1;
        const Box box = fill(0, 1, makeLeaf);
        std::copy(box.lo, box.lo + 3, tree_.lo);
        std::copy(box.hi, box.hi + 3, tree_.hi);
        buffer_ = {};
        keys_ = nullptr;
        plans_ = {};
    }

private:
    struct Range {
        std::uint32_t begin;
        std::uint32_t end;
    };
    // The parts of one node, in the order the nodes are filled.
    struct Plan {
        Range parts[kWidth];
        int used;
    };

    std::uint32_t code(std::uint32_t k) const noexcept { return static_cast<std::uint32_t>(keys_[k] >> 32); }

    // The highest bit in which the codes of the range differ, -1 when they
    // are all equal.
    int level(const Range& r) const noexcept {
        const std::uint32_t differing = code(r.begin) ^ code(r.end - 1);
        return differing == 0 ? -1 : 31 - std::countl_zero(differing);
    }

    // Cuts [begin, end) into at most kWidth parts, as described above;
    // returns the number of parts.
    int partition(std::uint32_t begin, std::uint32_t end, Range* parts) const noexcept {
        parts[0] = {begin, end};
        int used = 1;
        int levels[kWidth];
        levels[0] = level(parts[0]);
        while (used < kWidth) {
            int pick = -1;
            for (int j = 0; j < used; ++j) {
                const std::uint32_t size = parts[j].end - parts[j].begin;
                if (size <= kSplitSize) continue;
                if (pick < 0 || levels[j] > levels[pick] ||
                    (levels[j] == levels[pick] && size > parts[pick].end - parts[pick].begin))
                    pick = j;
            }
            if (pick < 0) break;
            const Range r = parts[pick];
            std::uint32_t split = r.begin + (r.end - r.begin) / 2;
            if (levels[pick] >= 0) {
                const std::uint32_t bit = 1u << levels[pick];
                // The first code with the bit set; codes are sorted and
                // agree above the bit, so that is where the run splits.
                split = static_cast<std::uint32_t>(
                    std::partition_point(keys_ + r.begin, keys_ + r.end,
                                         [bit](std::uint64_t k) { return ((k >> 32) & bit) == 0; }) -
                    keys_);
            }
            parts[pick] = {r.begin, split};
            parts[used] = {split, r.end};
            levels[pick] = level(parts[pick]);
            levels[used] = level(parts[used]);
            ++used;
        }
        return used;
    }

    // Plans the node of [begin, end) and those below it, in the order
    // fill() takes them.
    template <typename PlanLeaf>
    void planNode(std::uint32_t begin, std::uint32_t end, PlanLeaf& planLeaf) {
        const std::size_t index = plans_.size();
        plans_.emplace_back();
        Range parts[kWidth];
        const int used = partition(begin, end, parts);
        std::copy(parts, parts + used, plans_[index].parts);
        plans_[index].used = used;
        for (int j = 0; j < used; ++j) {
            const std::uint32_t size = parts[j].end - parts[j].begin;
            if (size <= kLeafSize)
                planLeaf(size);
            else
                planNode(parts[j].begin, parts[j].end, planLeaf);
        }
    }

    static void setSlot(TouchGeometry::Node& node, int j, const Box& box, std::uint32_t child,
                        std::uint32_t count) noexcept {
        for (int a = 0; a < 3; ++a) {
            node.bounds[a][j] = box.lo[a];
            node.bounds[3 + a][j] = box.hi[a];
        }
        node.child[j] = child;
        node.count[j] = count;
    }

    // Fills node `index` from the next plan, recursively; returns the
    // node's box. The inner children of a node are allocated next to each
    // other.
    template <typename MakeLeaf>
    Box fill(std::uint32_t index, int depth, MakeLeaf& makeLeaf) {
        tree_.depth = std::max(tree_.depth, depth);
        const Plan& plan = plans_[next_++];
        std::uint32_t child[kWidth];
        for (int j = 0; j < plan.used; ++j)
            if (plan.parts[j].end - plan.parts[j].begin > kLeafSize) child[j] = allocated_++;
        TouchGeometry::Node& node = tree_.nodes[index];
        Box box{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
        for (int j = 0; j < kWidth; ++j) setSlot(node, j, box, 0, TouchGeometry::kUnused);
        for (int j = 0; j < plan.used; ++j) {
            const Range part = plan.parts[j];
            const std::uint32_t size = part.end - part.begin;
            Box b;
            std::uint32_t count = 0;
            if (size <= kLeafSize)
                child[j] = makeLeaf(part.begin, size, b, count);
            else
                b = fill(child[j], depth + 1, makeLeaf);
            setSlot(node, j, b, child[j], count);
            unite(box, b);
        }
        return box;
    }

    TouchGeometry::Hierarchy& tree_;
    std::vector<std::uint64_t> buffer_;
    std::size_t count_{0};
    // The sorted (Morton code << 32 | element), in buffer_.
    const std::uint64_t* keys_{nullptr};
    std::vector<Plan> plans_;
    std::size_t next_{0};
    std::uint32_t allocated_{0};
};

void centreOf(const Box& b, float* centre) noexcept {
    for (int a = 0; a < 3; ++a) centre[a] = 0.5f * (b.lo[a] + b.hi[a]);
}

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
    triangleBlocks_.clear();
    magnitude_ = 0.0;

    // The largest coordinate magnitude of the elements in the trees.
    auto note = [this](const Hierarchy& tree) {
        if (tree.nodes.empty()) return;
        for (int a = 0; a < 3; ++a)
            magnitude_ = std::max(
                {magnitude_, std::fabs(static_cast<double>(tree.lo[a])), std::fabs(static_cast<double>(tree.hi[a]))});
    };
    // Points and lines: a leaf is a run of the hierarchy's order.
    std::vector<Box> boxes;
    auto buildInOrder = [&](Hierarchy& tree, WideBuilder& builder) {
        builder.plan([](std::uint32_t) noexcept {});
        tree.order.resize(builder.size());
        for (std::uint32_t k = 0; k < builder.size(); ++k) tree.order[k] = builder.element(k);
        auto leaf = [&](std::uint32_t first, std::uint32_t size, Box& box, std::uint32_t& count) noexcept {
            box = boxes[tree.order[first]];
            for (std::uint32_t k = first + 1; k < first + size; ++k) unite(box, boxes[tree.order[k]]);
            count = leafCount(size, 0);
            return first;
        };
        builder.build(leaf);
        note(tree);
    };
    float centre[3];

    boxes.resize(points_.size());
    {
        WideBuilder builder(pointTree_, points_.size());
        for (std::size_t i = 0; i < points_.size(); ++i) {
            boxes[i] = boxOf(&points_[i], 1);
            centreOf(boxes[i], centre);
            if (finite(points_[i]))
                builder.add(static_cast<std::uint32_t>(i), centre);
            else
                pointTree_.always.push_back(static_cast<std::uint32_t>(i));
        }
        buildInOrder(pointTree_, builder);
    }

    boxes.resize(lines_.size());
    {
        WideBuilder builder(lineTree_, lines_.size());
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const zvuVector3Df ends[2] = {lines_[i].a, lines_[i].b};
            boxes[i] = boxOf(ends, 2);
            centreOf(boxes[i], centre);
            if (finite(ends[0]) && finite(ends[1]))
                builder.add(static_cast<std::uint32_t>(i), centre);
            else
                lineTree_.always.push_back(static_cast<std::uint32_t>(i));
        }
        buildInOrder(lineTree_, builder);
    }
    boxes = {};

    WideBuilder builder(triangleTree_, triangles_.size());
    for (std::size_t i = 0; i < triangles_.size(); ++i) {
        const PrimitiveTriangle& tri = triangles_[i];
        const Box box = boxOf(tri.vertices, 3);
        centreOf(box, centre);
        if (boundedByBox(tri, box))
            builder.add(static_cast<std::uint32_t>(i), centre);
        else
            triangleTree_.always.push_back(static_cast<std::uint32_t>(i));
    }
    BlockPacker packer;
    builder.plan([&packer](std::uint32_t size) noexcept {
        std::uint32_t block = 0, lane = 0;
        packer.place(size, block, lane);
    });
    triangleBlocks_.resize(packer.blocks());
    packer = BlockPacker();
    // Leaves are made in sorted order, which follows the surface but jumps
    // about the triangles' storage: they are read well ahead.
    constexpr std::uint32_t kAhead = 24;
    std::uint32_t fetched = 0;
    // The lanes each block has taken, so that those left over are cleared.
    std::vector<std::uint8_t> taken(triangleBlocks_.size(), 0);
    auto leaf = [&](std::uint32_t first, std::uint32_t size, Box& box, std::uint32_t& count) noexcept {
        for (const std::uint32_t end = std::min(first + size + kAhead, builder.size()); fetched < end; ++fetched) {
            const std::uint32_t e = builder.element(fetched);
            // The plane and the vertices, on up to three cache lines.
            __builtin_prefetch(&triangles_[e].normal);
            __builtin_prefetch(&triangles_[e].vertices[0]);
            __builtin_prefetch(&triangles_[e].vertices[2].z);
        }
        std::uint32_t block = 0, lane = 0;
        packer.place(size, block, lane);
        count = leafCount(size, lane);
        box = {{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
        for (std::uint32_t k = 0; k < size; ++k) {
            TriangleBlock& b = triangleBlocks_[block + (lane + k) / 4];
            const std::uint32_t l = (lane + k) % 4;
            taken[block + (lane + k) / 4] |= static_cast<std::uint8_t>(1u << l);
            const std::uint32_t e = builder.element(first + k);
            const PrimitiveTriangle& tri = triangles_[e];
            for (int v = 0; v < 3; ++v) {
                for (int a = 0; a < 3; ++a) {
                    const float x = tri.vertices[v][a];
                    b.v[3 * v + a][l] = x;
                    box.lo[a] = std::min(box.lo[a], x);
                    box.hi[a] = std::max(box.hi[a], x);
                }
            }
            const QuickTestAllowances allowances = quickTestAllowances(tri);
            b.reach[l] = allowances.reach;
            b.edgeNorm[l] = allowances.edgeNorm;
            b.index[l] = e;
            for (int a = 0; a < 3; ++a) b.plane[a][l] = tri.normal[a];
            b.plane[3][l] = tri.d;
        }
        return block;
    };
    builder.build(leaf);
    for (std::size_t block = 0; block < taken.size(); ++block)
        for (std::uint32_t lane = 0; lane < 4; ++lane)
            if ((taken[block] & (1u << lane)) == 0) clearLane(triangleBlocks_[block], lane);
    note(triangleTree_);

    built_ = pointTree_.depth <= kDepthLimit && lineTree_.depth <= kDepthLimit && triangleTree_.depth <= kDepthLimit;
}

}  // namespace QM
