/*
 * Decides, per triangle, whether the touch hierarchies can bound its containment test by its box,
 * and what reach its quick tests use. Both treat a triangle whose stored normal is exactly zero as
 * a special case.
 */
#include "qm/shapes/TouchGeometryTolerances.h"

#include <algorithm>
#include <limits>

namespace QM::touch {

using zvu::PrimitiveTriangle;
using zvu::zvuVector3Dd;

bool boundedByBox(const PrimitiveTriangle& triangle, const Box& box) noexcept {
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(box.lo[a]) || !std::isfinite(box.hi[a])) return false;
    const zvuVector3Dd n = triangle.normal;
    const zvuVector3Dd p0 = triangle.v0();
    const zvuVector3Dd e1 = triangle.v1() - p0;
    const zvuVector3Dd e2 = triangle.v2() - p0;
    // A zero normal passes only when the first edge has either no y extent or more than
    // kLargestTolerance of it.
    if (n.x == 0.0 && n.y == 0.0 && n.z == 0.0) return e1.y == 0.0 || std::fabs(e1.y) > kLargestTolerance;
    // The projection the containment test uses.
    const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    int u = 1, v = 2;
    if (!(ax >= ay && ax >= az)) {
        u = 0;
        v = ay >= az ? 2 : 1;
    }
    // (e1 x e2) along the dropped axis, up to sign.
    const double det = e2[v] * e1[u] - e1[v] * e2[u];
    double extent = 0.0;
    double magnitude = 0.0;
    for (int a = 0; a < 3; ++a) {
        extent = std::max(extent, static_cast<double>(box.hi[a]) - static_cast<double>(box.lo[a]));
        magnitude =
            std::max({magnitude, std::fabs(static_cast<double>(box.lo[a])), std::fabs(static_cast<double>(box.hi[a]))});
    }
    // For example, extent 1 and magnitude 10 need |det| of at least 1.1e-7.
    return std::fabs(det) * 1e8 >= extent * (extent + magnitude);
}

float quickTestReach(const PrimitiveTriangle& tri) noexcept {
    const zvuVector3Dd n = tri.normal;
    if (n.x == 0.0 && n.y == 0.0 && n.z == 0.0) return -1.0f;
    const zvuVector3Dd p0 = tri.v0(), p1 = tri.v1(), p2 = tri.v2();
    const double area2Squared = (p1 - p0).cross(p2 - p0).lengthSquared();
    const double edgeSquared =
        std::max({(p1 - p0).lengthSquared(), (p2 - p0).lengthSquared(), (p2 - p1).lengthSquared()});
    // The longest edge over twice the area: legs 1 and 1 give sqrt(2 / 1), about 1.414.
    const double reach = std::sqrt(edgeSquared / area2Squared) * (1.0 + 1e-6);
    // A sliver is one whose longest squared edge exceeds 1e4 times twice the area; the negated
    // form also flags NaN.
    const bool sliver = !(edgeSquared <= 1e4 * std::sqrt(area2Squared));
    // Zero area with a non-zero normal gives an infinite reach, which fails the 1e30 check and is
    // returned as infinity.
    return reach < 1e30 && !sliver ? static_cast<float>(reach) : std::numeric_limits<float>::infinity();
}

}  // namespace QM::touch
