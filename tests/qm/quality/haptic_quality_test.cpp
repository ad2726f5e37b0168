// Haptic quality on real model files (Debian's assimp-testmodels): the
// simulated hand drags the stylus over models drawn with plain OpenGL into a
// feedback-buffer shape, along scripted paths, and every servo tick and
// collision step is judged (haptic_quality.h says how). These tests hold
// the invariants on models small enough to run in seconds; the benchmark
// bench_haptic_quality prints the figures of every path over every model,
// the larger ones included.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "haptic_quality.h"
#include "support/egl_context.h"

namespace {

using qmquality::Figures;
using qmquality::HandPath;
using qmquality::ModelMesh;

class HapticQuality : public zvtest::EglTest {
protected:
    void SetUp() override {
        zvtest::EglTest::SetUp();
        session = std::make_unique<qmquality::QualitySession>();
        ASSERT_TRUE(session->error().empty()) << session->error();
    }
    void TearDown() override {
        session.reset();
        zvtest::EglTest::TearDown();
    }
    // A model file fitted into a 60 mm box at the workspace's centre.
    static ModelMesh load(const std::string& file, bool yUp = false) {
        ModelMesh mesh;
        std::string error;
        EXPECT_TRUE(mesh.load(std::string(QM_TEST_MODELS) + "/" + file, error))
            << error << " (the models come with Debian's assimp-testmodels: scripts/install-deps.sh)";
        if (yUp) mesh.swapYZ();
        mesh.fit(60.0, {0.0, 0.0, 0.0});
        return mesh;
    }
    // The invariants every path keeps on a closed model: the proxy never
    // deeper than 0.1 mm inside, touching whenever the stylus is well inside,
    // back on the stylus in free space, the force finite and within the
    // device's maximum, no one-tick change of the force beyond what the
    // stylus motion explains by more than 0.3 N (the largest comes from the
    // surface a convex edge leaves behind, released over one blend).
    void expectSolid(const Figures& f, const std::string& what) {
        SCOPED_TRACE(what + ": " + f.describe());
        EXPECT_GT(f.ticks, 0);
        EXPECT_LE(f.deepestFault, 0.1);
        EXPECT_EQ(f.deepestOpening, 0.0) << "a closed model has no opening";
        EXPECT_EQ(f.touchMisses, 0);
        EXPECT_LE(f.freeDistance, 0.01);
        EXPECT_EQ(f.nonFinite, 0);
        EXPECT_EQ(f.overMaximum, 0);
        EXPECT_LE(f.largestForce, session->nominalMaxForce() + 1e-9);
        EXPECT_LE(f.largestForceJump, 0.3);
        EXPECT_EQ(f.errors, 0);
    }

    std::unique_ptr<qmquality::QualitySession> session;
};

// Closed models with sharp edges and corners (a cube), overlapping
// sub-meshes (three boxes of test1.3ds) and non-manifold seams
// (3DSMaxExport.STL, 2000 triangles): pressed and dragged across, and the
// two small ones also traced around (at mid-height on the cube, near the top
// on the boxes) and struck through at 100 mm/s (along x, downward).
struct ClosedModel {
    const char* file;
    QMenum face;
    int more;  // 0: press and drag only; 1: the cube's extra paths; 2: the boxes'
};

class ClosedModels : public HapticQuality, public ::testing::WithParamInterface<ClosedModel> {};

TEST_P(ClosedModels, KeepTheProxyOutside) {
    const ClosedModel& m = GetParam();
    const ModelMesh mesh = load(m.file);
    ASSERT_FALSE(mesh.open()) << m.file;
    qmquality::RunOptions options;
    options.touchableFace = m.face;
    std::vector<HandPath> paths = {qmquality::pressPath(mesh), qmquality::dragPath(mesh)};
    if (m.more == 1) {
        paths.push_back(qmquality::tracePath(mesh, 0.5));
        paths.push_back(qmquality::strokePath(mesh, {1.0, 0.0, 0.0}, 100.0));
    } else if (m.more == 2) {
        paths.push_back(qmquality::tracePath(mesh, 0.9));
        paths.push_back(qmquality::strokePath(mesh, {0.0, 0.0, -1.0}, 100.0));
    }
    for (const HandPath& path : paths) {
        expectSolid(session->run(mesh, path, options), std::string(m.file) + ", " + path.name);
    }
}

INSTANTIATE_TEST_SUITE_P(RealModels, ClosedModels,
                         ::testing::Values(ClosedModel{"PLY/cube.ply", QM_FRONT, 1},
                                           ClosedModel{"3DS/test1.3ds", QM_FRONT, 2},
                                           ClosedModel{"STL/3DSMaxExport.STL", QM_FRONT_AND_BACK, 0}),
                         [](const ::testing::TestParamInfo<ClosedModel>& info) {
                             std::string name = info.param.file;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// Curved closed models: a rock (fels.3ds, 768 triangles) and the duck
// (4212). The planes of one collision step stand in for the curved surface
// until the next, so the proxy may dip, but never by more than 0.1 mm: the
// drag across the top and the strokes right through and back at 100 mm/s,
// where the saturated force pulls the stylus along two planes' shared line,
// are where it dips deepest. (A carried proxy left a rounding behind the
// plane through its start once let the duck's proxy 0.39 mm in.) The force
// jumps are not held here: pulled right through, the stylus lets go of a
// proxy on the far side, over one blend.
struct CurvedModel {
    const char* file;
    bool yUp;
};

class CurvedClosedModels : public HapticQuality, public ::testing::WithParamInterface<CurvedModel> {};

TEST_P(CurvedClosedModels, KeepTheProxyWithinATenthOfAMillimetre) {
    const ModelMesh mesh = load(GetParam().file, GetParam().yUp);
    ASSERT_FALSE(mesh.open()) << GetParam().file;
    const std::vector<HandPath> paths = {qmquality::dragPath(mesh), qmquality::strokePath(mesh, {1.0, 0.0, 0.0}, 100.0),
                                         qmquality::strokePath(mesh, {0.0, 0.0, -1.0}, 100.0)};
    for (const HandPath& path : paths) {
        const Figures f = session->run(mesh, path, qmquality::RunOptions{});
        SCOPED_TRACE(std::string(GetParam().file) + ", " + path.name + ": " + f.describe());
        EXPECT_GT(f.ticks, 0);
        EXPECT_LE(f.deepestFault, 0.1);
        EXPECT_EQ(f.deepestOpening, 0.0) << "a closed model has no opening";
        EXPECT_EQ(f.touchMisses, 0);
        EXPECT_LE(f.freeDistance, 0.01);
        EXPECT_EQ(f.nonFinite + f.overMaximum, 0);
        EXPECT_EQ(f.errors, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(RealModels, CurvedClosedModels,
                         ::testing::Values(CurvedModel{"3DS/fels.3ds", false}, CurvedModel{"Collada/duck.dae", true}),
                         [](const ::testing::TestParamInfo<CurvedModel>& info) {
                             return std::string(info.param.yUp ? "duck" : "rock");
                         });

// A plate 1 mm thick struck at right angles and obliquely, the hand moving
// at 100 and 200 mm/s: the proxy stays on the side it came from (a proxy
// that went through would be held on the far side when the stylus comes
// back, and be far from it in free space).
TEST_F(HapticQuality, AFastStrokeDoesNotTunnelThroughAThinPlate) {
    const ModelMesh plate = ModelMesh::box({-20, -20, -0.5}, {20, 20, 0.5});
    struct Stroke {
        zvu::zvuVector3Dd direction;
        double speed;
    };
    for (const Stroke s : {Stroke{{0, 0, -1}, 100.0}, Stroke{{0, 0, -1}, 200.0}, Stroke{{0.5, 0.2, -1}, 100.0}}) {
        const HandPath path = qmquality::strokePath(plate, s.direction, s.speed);
        expectSolid(session->run(plate, path), path.name);
    }
}

// The quality measures themselves: a cup (a box without its top) that the
// stylus goes into from above holds the proxy inside it, which came in
// through the opening, not across a surface; the cup's walls and bottom
// still hold. And a thin model of four sub-meshes with openings (the
// spider's legs) dragged across and traced around.
TEST_F(HapticQuality, OpeningsAreToldFromFaultsAndThinPartsHold) {
    const ModelMesh cup = ModelMesh::box({-20, -20, -15}, {20, 20, 15}, true);
    ASSERT_TRUE(cup.open());
    qmquality::RunOptions options;
    options.touchableFace = QM_FRONT_AND_BACK;
    const Figures in = session->run(cup, qmquality::intoOpeningPath(cup, 50.0), options);
    {
        SCOPED_TRACE(in.describe());
        EXPECT_GT(in.deepestOpening, 5.0) << "the proxy went into the cup with the stylus";
        EXPECT_LE(in.deepestFault, 0.1);
        EXPECT_LE(in.freeDistance, 0.01);
        EXPECT_GT(in.largestForce, 1.0) << "the cup's bottom was pressed from inside";
    }
    const Figures outside = session->run(cup, qmquality::tracePath(cup, 0.5), options);
    EXPECT_LE(outside.deepestFault, 0.1) << outside.describe();
    EXPECT_EQ(outside.touchMisses, 0);

    // The spider's legs and body are thin and curved: the planes of one step
    // stand in for a curved surface over as far as the proxy goes until the
    // next step, so the proxy may dip a little farther than into the flat
    // faces of the closed models (the benchmark measures up to 0.2 mm; it
    // was 2.9 mm, in 300 mm/s strokes, before surfaces were looked for
    // ahead of the device).
    const ModelMesh spider = load("OBJ/spider.obj");
    for (const HandPath& path : {qmquality::dragPath(spider), qmquality::tracePath(spider, 0.5)}) {
        const Figures f = session->run(spider, path, options);
        SCOPED_TRACE(path.name + ": " + f.describe());
        EXPECT_LE(f.deepestFault, 0.25);
        EXPECT_EQ(f.touchMisses, 0);
        EXPECT_LE(f.freeDistance, 0.01);
        EXPECT_EQ(f.nonFinite + f.overMaximum, 0);
    }
}

}  // namespace
