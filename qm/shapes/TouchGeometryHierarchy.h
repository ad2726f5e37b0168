// What the build and the queries of the touch geometry's hierarchies share:
// the element boxes and the limits of the tree's shape.
#pragma once

#include <cstdint>

namespace QM::touch {

// Leaves hold at most this many elements.
constexpr std::uint32_t kLeafSize = 4;
// The traversal stack. A node pushes at most four entries after popping one,
// so a tree gathered from a binary tree of depth d needs at most 3 d + 1.
constexpr int kBinaryDepthLimit = 80;
constexpr int kStackSize = 3 * kBinaryDepthLimit + 1;

// An element's bounding box, in float.
struct Box {
    float lo[3];
    float hi[3];
};

}  // namespace QM::touch
