// Frames: the shape model across frames (persistence, qmCallShape, merges),
// the state handed between the collision side and the client thread, the
// proxy calls, the scene dump, and the threading rules of a context.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "korvo/korvo_sim.h"
#include "qm/base/OperationSchedulers.h"
#include "qm/base/Symbols.h"
#include "qm/collision/CollisionScheduler.h"
#include "qm/shapes/PrimitiveShape.h"
#include "shape_test_support.h"

namespace {

using qmtest::ShapeTest;

// A primitive square of half-size h in the plane z = 0.
void primitiveSquare(unsigned id, double h = 0.5) {
    // Emits one quad whose corners run counter-clockwise when seen from +z. The shape test expects
    // it to become two triangles. There is no frame call here, so outside a frame the result is
    // reached through persistentShape rather than through a submission.
    qmBeginShape(QM_SHAPE_PRIMITIVE, id);
    qmBegin(QM_QUADS);
    qmVertex3d(-h, -h, 0);
    qmVertex3d(h, -h, 0);
    qmVertex3d(h, h, 0);
    qmVertex3d(-h, h, 0);
    qmEnd();
    qmEndShape();
}

// Starts at -1 and returns whatever get leaves there. The boolean result of get is ignored, so a
// stiffness that was never set cannot be told apart from a failed read.
float stiffness(const QM::IShape* shape) {
    float value = -1.0f;
    shape->getAttributes().get<float>(QM::QM_INT_FRONT_FACE_STIFFNESS, value);
    return value;
}

class FrameTest : public ShapeTest {
protected:
    // Runs the base setup first because the context() and errors() helpers used by every test come
    // from it. Each test here then starts with QM_USE_GL_MODELVIEW off.
    void SetUp() override {
        ShapeTest::SetUp();
        qmDisable(QM_USE_GL_MODELVIEW);
    }
};

TEST_F(FrameTest, FrameCallsCheckTheirState) {
    // errors() is read after each step, and the later checks expect only what came after the last
    // read, so each expectation covers just the calls since then.
    qmEndFrame();
    EXPECT_EQ(errors(), std::vector<QMenum>{QM_INVALID_OPERATION});
    qmBeginFrame();
    qmBeginFrame();
    EXPECT_EQ(errors(), std::vector<QMenum>{QM_INVALID_OPERATION});
    // The refused second qmBeginFrame neither closes nor reopens the frame.
    EXPECT_TRUE(context().inFrame) << "the second begin left the frame open";
    // A shape open at the end of the frame: refused, and the frame is left.
    const unsigned id = qmGenShapes(1);
    qmBeginShape(QM_SHAPE_PRIMITIVE, id);
    // The refusal still leaves the frame, so inFrame is false while the shape stays open.
    // qmEndShape then closes it outside a frame, and the clean begin/end pair afterwards shows the
    // context recovered.
    qmEndFrame();
    EXPECT_EQ(errors(), std::vector<QMenum>{QM_INVALID_OPERATION});
    EXPECT_FALSE(context().inFrame);
    qmEndShape();
    qmBeginFrame();
    qmEndFrame();
    EXPECT_TRUE(errors().empty());
}

TEST_F(FrameTest, BeginShapeRefusesWhatItCannotBuild) {
    const unsigned id = qmGenShapes(1);
    // Types without a builder, the placeholder type and reserved names.
    for (QMenum type : {QM::QM_INT_SHAPE_BASE, QM_FLAT, QM_FRONT}) {
        qmBeginShape(type, id);
        // QMenum compares to nullptr and streams as text, so a null type is printed by hand.
        EXPECT_EQ(errors(), std::vector<QMenum>{QM_INVALID_ENUM}) << (type == nullptr ? "(null)" : type);
        EXPECT_EQ(context().openShape, nullptr);
    }
    // id + 100 was never handed out by qmGenShapes, which is a value error rather than an enum
    // error.
    qmBeginShape(QM_SHAPE_PRIMITIVE, id + 100);
    EXPECT_EQ(errors(), std::vector<QMenum>{QM_INVALID_VALUE});
    qmBeginShape(QM_SHAPE_PRIMITIVE, id);
    // A begin while a shape is open is refused. The first qmEndShape closes the open shape, and
    // the second, with nothing open, is refused again.
    qmBeginShape(QM_SHAPE_PRIMITIVE, id);
    EXPECT_EQ(errors(), std::vector<QMenum>{QM_INVALID_OPERATION});
    qmEndShape();
    qmEndShape();
    EXPECT_EQ(errors(), std::vector<QMenum>{QM_INVALID_OPERATION});
}

// A shape copies the shape attributes (material, touchable face, touch
// model, snap distance, hints...) but not the context-wide touch state the
// collision side publishes into the attribute state.
TEST_F(FrameTest, ShapesCopyTheirAttributesButNotThePublishedTouchState) {
    QM::IStackedAttributeMap& state = context().state->getAttributes();
    state.set<bool>(QM_PROXY_IS_TOUCHING, true);
    const double normal[3] = {0, 0, 1};
    state.setArray<double>(QM_PROXY_TOUCH_NORMAL, normal);
    qmMaterialf(QM_FRONT, QM_STIFFNESS, 0.25f);
    qmTouchableFace(QM_BACK);
    qmTouchModel(QM_CONSTRAINT);
    qmTouchModelf(QM_SNAP_DISTANCE, 3.5f);
    qmHintb(QM_SHAPE_PERSISTENCE, QM_TRUE);
    const unsigned id = qmGenShapes(1);
    primitiveSquare(id);
    QM::IShape* shape = persistentShape(id);
    ASSERT_NE(shape, nullptr);
    const QM::AttributeMap& a = shape->getAttributes();
    EXPECT_EQ(stiffness(shape), 0.25f);
    QMenum symbol = nullptr;
    EXPECT_TRUE(a.get<QMenum>(QM_TOUCHABLE_FACE, symbol));
    EXPECT_EQ(symbol, QM_BACK);
    EXPECT_TRUE(a.get<QMenum>(QM_TOUCH_MODEL, symbol));
    EXPECT_EQ(symbol, QM_CONSTRAINT);
    float snap = 0;
    EXPECT_TRUE(a.get<float>(QM_SNAP_DISTANCE, snap));
    EXPECT_EQ(snap, 3.5f);
    bool flag = false;
    EXPECT_TRUE(a.get<bool>(QM_SHAPE_PERSISTENCE, flag));
    EXPECT_TRUE(flag);
    // get succeeds, so a new shape has its own touching entry set to false rather than no entry at
    // all.
    EXPECT_TRUE(a.get<bool>(QM_PROXY_IS_TOUCHING, flag));
    EXPECT_FALSE(flag) << "a new shape starts untouched";
    double matrix[16];
    // Both transform matrices exist on a new shape. Only their presence is checked, not their
    // values.
    EXPECT_TRUE(a.getArray<double>(QM::QM_INT_SHAPEWORKSPACE_MATRIX, matrix));
    EXPECT_TRUE(a.getArray<double>(QM::QM_INT_WORKSPACESHAPE_MATRIX, matrix));
}

TEST_F(FrameTest, OnlyPersistentShapesOutliveTheFrameThatDrewThem) {
    // qmGenShapes(2) returns the first of two consecutive identifiers, which is why the second is
    // kept + 1.
    const unsigned kept = qmGenShapes(2);
    const unsigned dropped = kept + 1;
    qmBeginFrame();
    qmHintb(QM_SHAPE_PERSISTENCE, QM_TRUE);
    primitiveSquare(kept);
    qmHintb(QM_SHAPE_PERSISTENCE, QM_FALSE);
    primitiveSquare(dropped);
    qmEndFrame();
    // In the frame that drew them, both shapes are submitted whatever their persistence hint.
    EXPECT_NE(submittedShape(kept), nullptr);
    EXPECT_NE(submittedShape(dropped), nullptr);
    QMboolean touching = QM_TRUE;
    // The dropped shape can still be queried while its frame is the last submission. It answers
    // false with no error.
    qmGetShapeBooleanv(dropped, QM_PROXY_IS_TOUCHING, &touching);
    EXPECT_EQ(touching, QM_FALSE);

    qmBeginFrame();
    qmEndFrame();
    EXPECT_NE(submittedShape(kept), nullptr);
    // After an empty frame only the persistent shape is carried into the submission and the last
    // scene. The expected list holds one QM_INVALID_VALUE, from the query on the dropped shape;
    // the read of the kept shape succeeds.
    EXPECT_EQ(submittedShape(dropped), nullptr);
    EXPECT_NE(context().lastScene->getShapes().find(kept), nullptr) << "the carried shape is in the last scene";
    qmGetShapeBooleanv(kept, QM_PROXY_IS_TOUCHING, &touching);
    qmGetShapeBooleanv(dropped, QM_PROXY_IS_TOUCHING, &touching);
    EXPECT_EQ(errors(), std::vector<QMenum>{QM_INVALID_VALUE});
}

TEST_F(FrameTest, ADeletedShapeIsNotCarriedOver) {
    const unsigned id = qmGenShapes(1);
    qmBeginFrame();
    qmHintb(QM_SHAPE_PERSISTENCE, QM_TRUE);
    primitiveSquare(id);
    qmEndFrame();
    // The shape is deleted between frames, so the next empty frame has nothing to carry, and this
    // raises no error.
    qmDeleteShapes(id, 1);
    qmBeginFrame();
    qmEndFrame();
    EXPECT_EQ(submittedShape(id), nullptr);
    EXPECT_TRUE(errors().empty());
}

// qmCallShape re-uses the geometry of the shape last defined under the
// identifier and gives it the attributes current at the call.
TEST_F(FrameTest, CallShapeKeepsTheGeometryAndTakesNewAttributes) {
    const unsigned id = qmGenShapes(1);
    qmBeginFrame();
    qmMaterialf(QM_FRONT, QM_STIFFNESS, 0.3f);
    primitiveSquare(id);
    qmEndFrame();
    QM::IShape* original = submittedShape(id);
    ASSERT_NE(original, nullptr);

    qmBeginFrame();
    qmMaterialf(QM_FRONT, QM_STIFFNESS, 0.9f);
    qmCallShape(id);
    qmEndFrame();
    EXPECT_TRUE(errors().empty());
    // The call re-submits the very same object rather than a copy. Its stiffness is updated in
    // place from 0.3 to 0.9.
    EXPECT_EQ(submittedShape(id), original);
    EXPECT_EQ(persistentShape(id), original);
    EXPECT_EQ(stiffness(original), 0.9f);
    auto* mesh = dynamic_cast<QM::PrimitiveShape*>(original);
    ASSERT_NE(mesh, nullptr);
    // One quad gives two triangles, so the geometry drawn in the first frame is kept unchanged.
    EXPECT_EQ(mesh->geometry().triangleCount(), 2u);

    // Two frames later the shape still exists for qmCallShape, although the
    // frame in between did not draw it (it is then called from the
    // persistent scene itself).
    qmBeginFrame();
    qmEndFrame();
    EXPECT_EQ(submittedShape(id), nullptr);
    qmBeginFrame();
    qmMaterialf(QM_FRONT, QM_STIFFNESS, 0.1f);
    qmCallShape(id);
    qmEndFrame();
    // The same object comes back after a frame without it, and takes the 0.1 current at this call.
    EXPECT_EQ(submittedShape(id), original);
    EXPECT_EQ(stiffness(original), 0.1f);
    EXPECT_TRUE(errors().empty());
}

TEST_F(FrameTest, CallShapeErrors) {
    const unsigned id = qmGenShapes(2);
    primitiveSquare(id);
    qmCallShape(id);  // outside a frame
    qmBeginFrame();
    qmCallShape(id + 1);   // never defined
    qmCallShape(id + 50);  // not reserved
    qmEndFrame();
    // qmCallShape outside a frame gives QM_INVALID_OPERATION. The two undefined identifiers,
    // refused one after the other, appear as a single QM_INVALID_VALUE in the expected list.
    EXPECT_EQ(errors(), (std::vector<QMenum>{QM_INVALID_OPERATION, QM_INVALID_VALUE}));
}

// Two shapes under one identifier in one frame: the second replaces the
// first everywhere and the first is destroyed (the sanitizer build checks
// that nothing leaks).
TEST_F(FrameTest, ASecondShapeUnderTheSameIdentifierReplacesTheFirst) {
    const unsigned id = qmGenShapes(1);
    qmBeginFrame();
    primitiveSquare(id, 0.5);
    QM::IShape* first = persistentShape(id);
    first->addReference();
    primitiveSquare(id, 0.25);
    QM::IShape* second = persistentShape(id);
    EXPECT_NE(first, second);
    EXPECT_EQ(context().frameScene->getShapes().find(id), second);
    // A count of 1 means the replacement removed every reference the context held on the first
    // shape.
    EXPECT_EQ(first->referenceCount(), 1) << "only the test's reference is left";
    // Releasing the test's own reference ends the first shape's lifetime before the frame is
    // submitted.
    first->releaseReference();
    qmEndFrame();
    EXPECT_EQ(submittedShape(id), second);
}

// A stand-in for a one-shot effect: the frame machinery only looks at its
// identifier and its "triggered" flag.
class TriggeredEffect final : public sched::ReferenceCounter<QM::IEffect> {
public:
    // The triggered flag is declared, then set true at construction, so the effect reads as
    // already triggered in the frame that adds it.
    explicit TriggeredEffect(unsigned id) : id_(id) {
        properties_.declare<bool>(QM::QM_INT_EFFECT_WAS_TRIGGERED);
        properties_.set<bool>(QM::QM_INT_EFFECT_WAS_TRIGGERED, true);
    }
    // There is no force shader, and copyAllProperties ignores its input, so the properties stay
    // exactly as the constructor set them.
    const QM::IForceShader* getForceShader() const override { return nullptr; }
    QM::IForceShader* getForceShader() override { return nullptr; }
    const QM::AttributeMap& getProperties() const override { return properties_; }
    QM::AttributeMap& getProperties() override { return properties_; }
    QMenum getType() const override { return QM_EFFECT_CONSTANT; }
    unsigned getId() const override { return id_; }
    void copyAllProperties(const QM::IAttributeMap&) override {}

private:
    unsigned id_;
    QM::AttributeMap properties_;
};

TEST_F(FrameTest, TriggeredEffectIdentifiersReturnAtTheSecondFollowingFrame) {
    qmBeginFrame();
    const unsigned id = qmGenEffects(1);
    // Added in the first frame, the identifier is still an effect throughout the second frame and
    // no longer one in the third.
    context().addEffect(new TriggeredEffect(id));
    qmEndFrame();
    qmBeginFrame();
    EXPECT_EQ(qmIsEffect(id), QM_TRUE);
    qmEndFrame();
    qmBeginFrame();
    EXPECT_EQ(qmIsEffect(id), QM_FALSE);
    qmEndFrame();
}

// What the collision side publishes reaches the client at qmBeginFrame;
// what it never published leaves the defaults alone.
TEST_F(FrameTest, BeginFrameRefreshesTheClientFromTheCollisionCache) {
    QM::ISceneRenderer& renderer = *context().sceneRenderer;
    const double proxy[3] = {1.0, 2.0, 3.0};
    // Values are written into the collision cache before qmBeginFrame, which is where the test
    // expects them to be copied to the client.
    renderer.getCollisionCache().getValues().setArray<double>(QM_PROXY_POSITION, proxy);
    renderer.getCollisionCache().getValues().set<bool>(QM_BUTTON2_STATE, true);
    qmBeginFrame();
    double position[3] = {};
    qmGetDoublev(QM_PROXY_POSITION, position);
    EXPECT_EQ(position[0], 1.0);
    EXPECT_EQ(position[2], 3.0);
    QMboolean button = QM_FALSE;
    qmGetBooleanv(QM_BUTTON2_STATE, &button);
    EXPECT_EQ(button, QM_TRUE);
    double rotation[4] = {};
    qmGetDoublev(QM_DEVICE_ROTATION, rotation);
    // The rotation was never published, so its first component reads 1, as the identity default
    // has it.
    EXPECT_EQ(rotation[0], 1.0) << "never published: still the identity, not zeros";
    double golden[3] = {};
    qmGetDoublev(QM_GOLDEN_POSITION, golden);
    // The golden position's y matches the proxy y of 2.0 published above.
    EXPECT_EQ(golden[1], 2.0) << "the golden sphere follows the proxy";
    bool clientButton = false;
    EXPECT_TRUE(renderer.getClientCache().getValues().get<bool>(QM_BUTTON2_STATE, clientButton));
    EXPECT_TRUE(clientButton);
    // The client cache receives only what the collision cache held. The button is copied, and the
    // device rotation stays unset there.
    EXPECT_FALSE(renderer.getClientCache().getValues().isSet(QM_DEVICE_ROTATION));
    qmEndFrame();
    EXPECT_TRUE(errors().empty());
}

// Touch results written by the collision side into a submitted shape reach
// the per-shape results at the next qmBeginFrame, converted to model
// coordinates.
TEST_F(FrameTest, TouchResultsReachTheShapeQueries) {
    qmMatrixMode(QM_TOUCHWORKSPACE);
    // The touch workspace is scaled by 2 before the shape is drawn, so model and workspace
    // coordinates differ for these reads.
    qmScaled(2.0, 2.0, 2.0);
    const unsigned id = qmGenShapes(1);
    qmBeginFrame();
    primitiveSquare(id);
    qmEndFrame();
    QM::IShape* shape = submittedShape(id);
    ASSERT_NE(shape, nullptr);
    const double force[3] = {0.0, 0.0, 4.0};
    // Touch results are written into the submitted shape's attributes, as the collision side
    // would, between two frames.
    shape->getAttributes().set<bool>(QM_PROXY_IS_TOUCHING, true);
    shape->getAttributes().set<QMenum>(QM_TOUCHED_FACE, QM_BACK);
    shape->getAttributes().setArray<double>(QM_REACTION_FORCE, force);
    qmBeginFrame();
    QMboolean touching = QM_FALSE;
    qmGetShapeBooleanv(id, QM_PROXY_IS_TOUCHING, &touching);
    EXPECT_EQ(touching, QM_TRUE);
    double model[3] = {};
    qmGetShapeDoublev(id, QM_REACTION_FORCE, model);
    EXPECT_NEAR(model[2], 4.0, 1e-12) << "a direction keeps its length";
    // Reading a boolean as doubles and a vector as a boolean are both refused as QM_INVALID_ENUM,
    // shown once in the expected list. A null output pointer is QM_INVALID_VALUE.
    qmGetShapeDoublev(id, QM_PROXY_IS_TOUCHING, model);
    qmGetShapeBooleanv(id, QM_REACTION_FORCE, &touching);
    qmGetShapeBooleanv(id, QM_PROXY_IS_TOUCHING, nullptr);
    EXPECT_EQ(errors(), (std::vector<QMenum>{QM_INVALID_ENUM, QM_INVALID_VALUE}));
    // The per-shape result map, keyed by the shape identifier, also carries the touched face.
    const QM::AttributeMap* results = context().state->findResultMap(id);
    ASSERT_NE(results, nullptr);
    QMenum face = nullptr;
    EXPECT_TRUE(results->get<QMenum>(QM_TOUCHED_FACE, face));
    EXPECT_EQ(face, QM_BACK);
    qmEndFrame();
}

// A model-to-workspace chain without an inverse (a zero scale) is reported
// wherever the inverse is needed, and a refused read writes nothing; values
// that need no conversion read as before, and the frame boundaries record
// nothing.
TEST_F(FrameTest, ASingularTransformIsReportedWhereTheInverseIsNeeded) {
    qmMatrixMode(QM_TOUCHWORKSPACE);
    qmTranslated(10.0, 0.0, 0.0);
    qmBeginFrame();
    qmEndFrame();
    const double workspace[3] = {10.0, 0.0, 0.0};
    context().state->getAttributes().setArray<double>(QM_PROXY_POSITION, workspace);
    double position[3] = {};
    qmGetDoublev(QM_PROXY_POSITION, position);
    // Worked example: the workspace position x = 10 minus the touch workspace translation of 10
    // gives a model x of 0.
    EXPECT_NEAR(position[0], 0.0, 1e-12);
    EXPECT_TRUE(errors().empty());

    qmMatrixMode(QM_MODELVIEW);
    qmScaled(0.0, 1.0, 1.0);
    qmBeginFrame();
    EXPECT_TRUE(errors().empty());
    for (QMenum converted : {QM_PROXY_POSITION, QM_PROXY_ROTATION, QM_DEVICE_TRANSFORM, QM_DEVICE_FORCE}) {
        // Sixteen doubles cover the largest of these values, the device transform matrix. The -1
        // fill shows whether a refused read wrote anything.
        double again[16];
        std::fill(std::begin(again), std::end(again), -1.0);
        qmGetDoublev(converted, again);
        EXPECT_EQ(errors(), std::vector<QMenum>{QM_INVALID_OPERATION}) << converted;
        EXPECT_EQ(std::count(std::begin(again), std::end(again), -1.0), 16)
            << converted << ": written although refused";
    }
    double box[6] = {};
    qmGetDoublev(QM_WORKSPACE, box);
    double matrix[16] = {};
    qmGetDoublev(QM_MODELVIEW_MATRIX, matrix);
    EXPECT_TRUE(errors().empty()) << "values that need no conversion";
    // The modelview matrix is returned as set, with its zero x scale in element 0.
    EXPECT_EQ(matrix[0], 0.0);
    qmEndFrame();
    EXPECT_TRUE(errors().empty()) << "the frame is submitted";
}

TEST_F(FrameTest, TheApplicationProxyPoseRoundTripsAndReachesTheRenderer) {
    qmMatrixMode(QM_TOUCHWORKSPACE);
    qmTranslated(5.0, 0.0, 0.0);
    qmBeginFrame();
    // Proxy resolution is turned off before the application sets the proxy pose below.
    qmDisable(QM_PROXY_RESOLUTION);
    const double p[3] = {1.0, 2.0, 3.0};
    qmProxydv(QM_PROXY_POSITION, p);
    double back[3] = {};
    qmGetDoublev(QM_PROXY_POSITION, back);
    EXPECT_NEAR(back[0], 1.0, 1e-12);
    EXPECT_NEAR(back[1], 2.0, 1e-12);
    const double q[4] = {0.0, 1.0, 0.0, 0.0};
    qmProxydv(QM_PROXY_ROTATION, q);
    double transform[16] = {};
    qmGetDoublev(QM_PROXY_TRANSFORM, transform);
    // Element 12 is the x translation of the column-major matrix, the proxy x of 1.0 set above.
    EXPECT_NEAR(transform[12], 1.0, 1e-12);
    EXPECT_NEAR(transform[5], -1.0, 1e-12) << "half a turn about x";
    qmEndFrame();
    const QM::ProxyPose& pose = context().sceneRenderer->getApplicationProxyPose();
    // Worked example: the model x of 1 plus the touch workspace translation of 5 gives 6 in
    // workspace coordinates.
    EXPECT_NEAR(pose.position[0], 6.0, 1e-12) << "handed over in workspace coordinates";
    EXPECT_NEAR(pose.rotation[1], 1.0, 1e-12);

    // The proxy transform cannot be set through qmProxydv (QM_INVALID_OPERATION). A null or NaN
    // position is a value error, and QM_POPTHROUGH is refused as an operation; the stiffness of
    // 0.5 is accepted.
    qmProxydv(QM_PROXY_TRANSFORM, p);
    qmProxydv(QM_PROXY_POSITION, nullptr);
    const double bad[3] = {0.0, NAN, 0.0};
    qmProxydv(QM_PROXY_POSITION, bad);
    qmProxyf(QM_STIFFNESS, 0.5f);
    qmProxyf(QM_DAMPING, INFINITY);
    qmProxyf(QM_POPTHROUGH, 0.5f);
    EXPECT_EQ(errors(), (std::vector<QMenum>{QM_INVALID_OPERATION, QM_INVALID_VALUE, QM_INVALID_OPERATION}));
    float stiffnessValue = 0;
    EXPECT_TRUE(context().sceneRenderer->getRendererParameters().get<float>(QM_STIFFNESS, stiffnessValue));
    EXPECT_EQ(stiffnessValue, 0.5f);
}

TEST_F(FrameTest, CacheQueriesCheckTheirArguments) {
    QM::ISceneRenderer& renderer = *context().sceneRenderer;
    // The collision cache is passed through the opaque QMcache handle type that the cache queries
    // take.
    auto* cache = reinterpret_cast<QMcache>(&renderer.getCollisionCache());
    QMboolean flag = QM_FALSE;
    double v[16] = {};
    qmCacheGetBooleanv(cache, QM_BUTTON1_STATE, &flag);  // never published
    qmCacheGetBooleanv(nullptr, QM_BUTTON1_STATE, &flag);
    qmCacheGetDoublev(cache, QM_GOLDEN_POSITION, v);
    // A value never published and a value the cache does not hold both give QM_INVALID_ENUM. A
    // null cache gives QM_INVALID_VALUE.
    EXPECT_EQ(errors(), (std::vector<QMenum>{QM_INVALID_ENUM, QM_INVALID_VALUE, QM_INVALID_ENUM}));
    const double force[3] = {0.0, 3.0, 4.0};
    renderer.getCollisionCache().getValues().setArray<double>(QM_DEVICE_FORCE, force);
    renderer.getCollisionCache().getValues().set<bool>(QM_INKWELL_STATE, true);
    qmCacheGetDoublev(cache, QM_DEVICE_FORCE, v);
    // After publishing, the read returns the cached vector as stored, with z = 4.
    EXPECT_EQ(v[2], 4.0);
    qmCacheGetBooleanv(cache, QM_INKWELL_STATE, &flag);
    EXPECT_EQ(flag, QM_TRUE);
    EXPECT_TRUE(errors().empty());
}

// ---------------------------------------------------------------- scene dump

std::string readFile(const std::string& path) {
    // Returns whatever could be read, so a file that cannot be opened compares as empty text.
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(FrameTest, TheDumpOfAnEmptySceneIsTheFixedFrame) {
    const std::string path = testing::TempDir() + "empty_scene.xml";
    // The dump is taken outside any frame with no shapes drawn.
    qmDumpScene(path.c_str());
    EXPECT_EQ(readFile(path),
              "<?xml version=\"1.0\"?>\n"
              "<!-- Orvell Technologies QM scene file. -->\n"
              "<QMScene>\n"
              "<FileVersion>1.0</FileVersion>\n"
              "</QMScene>\n");
    std::remove(path.c_str());
    qmDumpScene("/nonexistent-directory/scene.xml");
    qmDumpScene(nullptr);
    // The unwritable path and the null path together leave a single QM_INVALID_OPERATION in the
    // expected list.
    EXPECT_EQ(errors(), std::vector<QMenum>{QM_INVALID_OPERATION});
}

TEST_F(FrameTest, TheDumpListsEveryShapeWithEveryAttribute) {
    qmGenShapes(5);  // identifiers 2 to 6; 1 is the context's own
    const unsigned id = qmGenShapes(1);
    // The assertion pins the identifier so that the id=7 text searched for below holds.
    ASSERT_EQ(id, 7u);
    qmBeginFrame();
    primitiveSquare(id);
    qmEndFrame();
    const std::string path = testing::TempDir() + "scene7.xml";
    qmDumpScene(path.c_str());
    const std::string text = readFile(path);
    std::remove(path.c_str());
    EXPECT_NE(text.find("<FileVersion>1.0</FileVersion>\n\t<QMShape id=7>\n\t\t<Type>QM_SHAPE_PRIMITIVE</Type>\n"),
              std::string::npos)
        << text;
    // A shape never touched still dumps its reaction force as three zeros, each followed by ", ".
    EXPECT_NE(text.find("\t\t<Attribute tag=QM_REACTION_FORCE>\n\t\t\t<Type>doublev</Type>\n"
                        "\t\t\t<ArraySize>3</ArraySize>\n\t\t\t<Data>0, 0, 0, </Data>\n\t\t</Attribute>\n"),
              std::string::npos)
        << text;
    // The touchable face defaults to QM_FRONT when nothing set it.
    EXPECT_NE(text.find("\t\t<Attribute tag=QM_TOUCHABLE_FACE>\n\t\t\t<Type>QMenum</Type>\n"
                        "\t\t\t<Data>QM_FRONT</Data>\n\t\t</Attribute>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\t</QMShape>\n</QMScene>\n"), std::string::npos);
}

// ---------------------------------------------------------------- threads

TEST_F(FrameTest, TheCollisionThreadMayNotBeginOrEndFramesOrShapes) {
    const unsigned id = qmGenShapes(1);
    primitiveSquare(id);
    qmBeginFrame();
    std::vector<QMenum> seen;
    // The lambda runs on the collision thread, and seen is read only after onCollisionThread
    // returns.
    onCollisionThread([&] {
        // The collision thread has this context current only during its
        // steps; callbacks run then.
        qmMakeCurrent(rc);
        qmEndFrame();
        qmBeginFrame();
        qmBeginShape(QM_SHAPE_PRIMITIVE, id);
        qmCallShape(id);
        qmContextDevice(ZV_INVALID_HANDLE);
        qmDeleteContext(rc);
        // Allowed there: reads, the proxy, proxy resolution.
        double p[3] = {0.1, 0.2, 0.3};
        qmProxydv(QM_PROXY_POSITION, p);
        qmGetDoublev(QM_PROXY_POSITION, p);
        qmDisable(QM_PROXY_RESOLUTION);
        // The errors are read on the collision thread while the context is still current there.
        seen = errors();
        qmMakeCurrent(nullptr);
    });
    EXPECT_EQ(seen, std::vector<QMenum>{QM_INVALID_OPERATION}) << "six refusals, stored once";
    EXPECT_TRUE(context().inFrame) << "the client's frame is untouched";
    // The renderer is still running, so the refused qmDeleteContext left the context in place.
    EXPECT_TRUE(context().sceneRenderer->isRunning());
    bool resolution = true;
    context().sceneRenderer->getRendererParameters().get<bool>(QM_PROXY_RESOLUTION, resolution);
    EXPECT_FALSE(resolution) << "taken over at once on the collision thread";
    // The z of 0.3 passed to qmProxydv on the collision thread reaches the renderer's application
    // pose.
    EXPECT_NEAR(context().sceneRenderer->getApplicationProxyPose().position[2], 0.3, 1e-12);
    qmEndFrame();
    EXPECT_TRUE(errors().empty());
}

// Three threads share the context: the client draws frames, the collision
// thread steps on its own timer (and runs a reader between steps), and the
// servo loop ticks. The thread sanitizer build checks that every shared
// value is guarded.
TEST_F(FrameTest, ClientCollisionAndServoThreadsShareAContextSafely) {
    const unsigned ids = qmGenShapes(3);
    std::atomic<bool> stop{false};
    std::thread servo([&] {
        while (!stop.load()) {
            korvo_sim_run_ticks(5);
        }
    });
    QM::collisionScheduler().setRate(1000);
    QM::collisionScheduler().setStopped(false);
    std::atomic<int> reads{0};
    for (int frame = 0; frame < 200; ++frame) {
        qmBeginFrame();
        qmMaterialf(QM_FRONT, QM_STIFFNESS, 0.5f);
        qmMatrixMode(QM_MODELVIEW);
        qmLoadIdentity();
        // The modelview translation cycles through 0 to 0.009 in z, changing every frame.
        qmTranslated(0.0, 0.0, 0.001 * (frame % 10));
        for (unsigned i = 0; i < 3; ++i) {
            // From frame 3 on, shape i is called instead of redrawn when i equals frame % 3.
            // Frames 0 to 2 draw all three, so every identifier has geometry before its first
            // call.
            if (frame % 3 == static_cast<int>(i) && frame > 2) {
                qmCallShape(ids + i);
            } else {
                primitiveSquare(ids + i, 0.1 * (i + 1));
            }
        }
        qmEndFrame();
        if (frame % 20 == 0) {
            onCollisionThread([&] {
                qmMakeCurrent(rc);
                double v[16];
                QMboolean b;
                qmGetDoublev(QM_PROXY_POSITION, v);
                qmGetDoublev(QM_MODELVIEW_MATRIX, v);
                qmGetBooleanv(QM_BUTTON1_STATE, &b);
                qmGetShapeBooleanv(ids, QM_PROXY_IS_TOUCHING, &b);
                const double p[3] = {0.0, 0.0, 0.5};
                qmProxydv(QM_PROXY_POSITION, p);
                qmEnable(QM_PROXY_RESOLUTION);
                qmMakeCurrent(nullptr);
                reads.fetch_add(1);
            });
        }
    }
    QM::collisionScheduler().setStopped(true);
    QM::collisionScheduler().setRate(QM::CollisionScheduler::kDefaultRate);
    stop.store(true);
    servo.join();
    // The errors recorded during the run are drained without being checked.
    errors();
    EXPECT_EQ(reads.load(), 10);
    // A step count above zero shows the collision thread actually stepped during the run.
    EXPECT_GT(QM::collisionScheduler().stepCount(), 0u);
}

}  // namespace
