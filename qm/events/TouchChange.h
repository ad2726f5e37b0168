// A change of touch that the collision side reports as an event.
#pragma once

namespace QM {

// A shape that became touched or stopped being touched.
struct TouchChange {
    unsigned shapeId;
    bool touched;

    bool operator==(const TouchChange&) const = default;
};

}  // namespace QM
