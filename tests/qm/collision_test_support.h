// Small builders shared by the tests of local features and the proxy.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "qm/contact/LocalFeature.h"
#include "qm/contact/MotionTransform.h"
#include "qm/contact/Proxy.h"

namespace qmtest {

using zvu::zvuVector3Dd;

// Wraps the plane through `through` with normal `normal` in a LocalFeaturePlane and hands it back
// through the ILocalFeature base; the caller owns it.
inline std::unique_ptr<QM::ILocalFeature> plane(const zvuVector3Dd& normal, const zvuVector3Dd& through) {
    return std::make_unique<QM::LocalFeaturePlane>(zvu::zvuPlaned(normal, through));
}
inline std::unique_ptr<QM::ILocalFeature> line(const zvuVector3Dd& a, const zvuVector3Dd& b) {
    return std::make_unique<QM::LocalFeatureLine>(zvu::zvuLineSegmentd(a, b));
}
inline std::unique_ptr<QM::ILocalFeature> point(const zvuVector3Dd& p) {
    return std::make_unique<QM::LocalFeaturePoint>(p);
}

// Builds a device target and places it at `p` before returning it by value.
inline QM::HapticDeviceTarget deviceAt(const zvuVector3Dd& p) {
    QM::HapticDeviceTarget target;
    target.place(p);
    return target;
}

// Passes when the Euclidean distance between the two points is at most `tol`, so an offset of (3,
// 4, 0) passes with tol 5. On failure both points are printed in full.
inline ::testing::AssertionResult near3(const zvuVector3Dd& actual, const zvuVector3Dd& expected, double tol) {
    if ((actual - expected).length() <= tol) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z
                                         << ") is not within " << tol << " of (" << expected.x << ", " << expected.y
                                         << ", " << expected.z << ")";
}

}  // namespace qmtest
