// What the build and the queries of the touch geometry's hierarchies share:
// the element boxes and the limits of the tree's shape.
#pragma once

#include <cstdint>

#include "qm/shapes/TouchGeometry.h"

namespace QM::touch {

// A run of elements longer than kSplitSize is split while its node has room
// for another child; a run of at most kLeafSize elements left over becomes
// a leaf (for triangles, up to two blocks of four), a longer one a node.
constexpr std::uint32_t kSplitSize = 4;
constexpr std::uint32_t kLeafSize = 8;
// A leaf's count field (Node::count): its number of elements in the low 16
// bits and, for triangles, the lane of block `child` at which they start
// above them; they run on through the lanes of the blocks that follow. A
// leaf of up to four triangles lies within one block, a longer one starts
// a block.
constexpr std::uint32_t kLaneShift = 16;
constexpr std::uint32_t leafSize(std::uint32_t count) noexcept { return count & 0xffffu; }
constexpr std::uint32_t leafLane(std::uint32_t count) noexcept { return count >> kLaneShift; }
constexpr std::uint32_t leafCount(std::uint32_t size, std::uint32_t lane) noexcept {
    return size | (lane << kLaneShift);
}
// A hierarchy deeper than this is not used (the queries scan instead). The
// builder splits each level at least once along its Morton order, so a tree
// over n elements is at most 30 + log2(n) + 1 levels deep.
constexpr int kDepthLimit = 64;
// The traversal stack. A node pushes at most kWidth - 1 entries beyond the
// one it continues with, so a tree of depth d needs at most
// (kWidth - 1) d + 1.
constexpr int kStackSize = (TouchGeometry::kWidth - 1) * kDepthLimit + 1;

// An element's bounding box, in float.
struct Box {
    float lo[3];
    float hi[3];
};

}  // namespace QM::touch
