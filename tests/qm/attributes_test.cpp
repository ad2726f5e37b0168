// The attribute state through the API: defaults, checks, push and pop.
#include <cfloat>
#include <cmath>

#include "qm_test_support.h"

namespace {

using qmtest::ContextTest;

// Fixture on ContextTest that reads state back through the public getters; each helper seeds its
// output with -1, so a getter that writes nothing shows up as -1.
class QmAttributes : public ContextTest {
protected:
    float material(QMenum face, QMenum property) {
        float value = -1.0f;
        qmGetMaterialfv(face, property, &value);
        return value;
    }
    QMintptr integer(QMenum name) {
        QMintptr value = -1;
        qmGetIntegerv(name, &value);
        return value;
    }
    // qmGetIntegerv reports symbol-valued state as the symbol's pointer value, so expected symbols
    // are converted the same way before comparing.
    static QMintptr symbol(QMenum s) { return reinterpret_cast<QMintptr>(s); }
};

TEST_F(QmAttributes, MaterialDefaults) {
    for (QMenum face : {QM_FRONT, QM_BACK}) {
        // Stiffness defaults to 0.8 on both faces, and every other material property defaults to
        // 0.
        EXPECT_FLOAT_EQ(material(face, QM_STIFFNESS), 0.8f) << qmtest::name(face);
        for (QMenum property : {QM_DAMPING, QM_STATIC_FRICTION, QM_DYNAMIC_FRICTION, QM_POPTHROUGH}) {
            EXPECT_EQ(material(face, property), 0.0f) << qmtest::name(face) << " " << qmtest::name(property);
        }
    }
    expectNoError();
}

TEST_F(QmAttributes, CapabilityAndTouchDefaults) {
    EXPECT_TRUE(qmIsEnabled(QM_USE_GL_MODELVIEW));
    EXPECT_TRUE(qmIsEnabled(QM_PROXY_RESOLUTION));
    EXPECT_FALSE(qmIsEnabled(QM_HAPTIC_CAMERA_VIEW));
    EXPECT_FALSE(qmIsEnabled(QM_ADAPTIVE_VIEWPORT));
    EXPECT_FALSE(qmIsEnabled(QM_ENERGY_OBSERVER));
    EXPECT_EQ(integer(QM_TOUCHABLE_FACE), symbol(QM_FRONT));
    EXPECT_EQ(integer(QM_TOUCH_MODEL), symbol(QM_CONTACT));
    EXPECT_EQ(integer(QM_SHAPE_FEEDBACK_BUFFER_VERTICES), 65536);
    double tolerance = 0.0;
    qmGetDoublev(QM_EVENT_MOTION_LINEAR_TOLERANCE, &tolerance);
    EXPECT_EQ(tolerance, 1.0);
    qmGetDoublev(QM_EVENT_MOTION_ANGULAR_TOLERANCE, &tolerance);
    EXPECT_EQ(tolerance, 0.02);
    for (QMenum name : {QM_BUTTON1_STATE, QM_BUTTON2_STATE, QM_BUTTON3_STATE, QM_SAFETY_STATE, QM_INKWELL_STATE,
                        QM_PROXY_IS_TOUCHING}) {
        // Seeding each output with 7 shows that the getter really writes QM_FALSE.
        QMboolean value = 7;
        qmGetBooleanv(name, &value);
        EXPECT_EQ(value, QM_FALSE) << qmtest::name(name);
    }
    expectNoError();
}

// QM_SNAP_DISTANCE is a float: it can be set but has no getter of its own.
TEST_F(QmAttributes, SnapDistanceAcceptsAnyValue) {
    // A negative value and FLT_MAX are both accepted without error.
    qmTouchModelf(QM_SNAP_DISTANCE, -3.0f);
    qmTouchModelf(QM_SNAP_DISTANCE, FLT_MAX);
    expectNoError();
    // qmTouchModelf takes QM_SNAP_DISTANCE but refuses a material name such as QM_STIFFNESS as an
    // invalid enum.
    qmTouchModelf(QM_STIFFNESS, 1.0f);
    expectErrors({QM_INVALID_ENUM});
}

TEST_F(QmAttributes, MaterialValueChecks) {
    struct Case {
        QMenum face;
        QMenum property;
        float value;
        QMenum error;  // null: accepted
    };
    // Stiffness 0 and 1 are accepted and 1.5 refused; damping refuses a negative value, NaN and
    // infinity. With QM_CW, an out-of-range value is reported before the bad face name.
    const Case cases[] = {
        {QM_FRONT, QM_STIFFNESS, 0.0f, nullptr},
        {QM_FRONT, QM_STIFFNESS, 1.0f, nullptr},
        {QM_FRONT, QM_STIFFNESS, 1.5f, QM_INVALID_VALUE},
        {QM_BACK, QM_DAMPING, -0.001f, QM_INVALID_VALUE},
        {QM_BACK, QM_DAMPING, NAN, QM_INVALID_VALUE},
        {QM_BACK, QM_DAMPING, INFINITY, QM_INVALID_VALUE},
        // the value is checked before the names
        {QM_CW, QM_STIFFNESS, 2.0f, QM_INVALID_VALUE},
        {QM_CW, QM_STIFFNESS, 0.5f, QM_INVALID_ENUM},
        {QM_FRONT, QM_SNAP_DISTANCE, 0.5f, QM_INVALID_ENUM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qmtest::name(c.face) + " " + qmtest::name(c.property) + " " + std::to_string(c.value));
        // A refused call must leave front stiffness as it was; after the two accepted cases it
        // holds 1.0.
        const float before = material(QM_FRONT, QM_STIFFNESS);
        qmMaterialf(c.face, c.property, c.value);
        if (c.error == nullptr) {
            expectNoError();
            // An accepted value reads back exactly from the face it was set on.
            EXPECT_EQ(material(c.face, c.property), c.value);
        } else {
            expectErrors({c.error});
            EXPECT_EQ(material(QM_FRONT, QM_STIFFNESS), before);
        }
    }
}

TEST_F(QmAttributes, FrontAndBackSetsBothFacesButIsNoFaceToRead) {
    // QM_FRONT_AND_BACK writes both faces in one call.
    qmMaterialf(QM_FRONT_AND_BACK, QM_STATIC_FRICTION, 0.3f);
    EXPECT_FLOAT_EQ(material(QM_FRONT, QM_STATIC_FRICTION), 0.3f);
    EXPECT_FLOAT_EQ(material(QM_BACK, QM_STATIC_FRICTION), 0.3f);
    expectNoError();
    float value = 9.0f;
    // As a face to read it is refused: value keeps its 9.0 and QM_INVALID_ENUM is raised.
    qmGetMaterialfv(QM_FRONT_AND_BACK, QM_STATIC_FRICTION, &value);
    EXPECT_EQ(value, 9.0f);
    expectErrors({QM_INVALID_ENUM});
}

TEST_F(QmAttributes, SymbolSetters) {
    struct Case {
        void (*set)(QMenum);
        QMenum name;
        QMenum value;
        bool accepted;
    };
    // qmTouchableFace accepts QM_BACK and QM_FRONT_AND_BACK but refuses QM_CCW, and qmTouchModel
    // accepts QM_CONSTRAINT and QM_CONTACT but refuses QM_FRONT; a refused symbol keeps the value
    // read before the call.
    const Case cases[] = {
        {qmTouchableFace, QM_TOUCHABLE_FACE, QM_BACK, true},
        {qmTouchableFace, QM_TOUCHABLE_FACE, QM_FRONT_AND_BACK, true},
        {qmTouchableFace, QM_TOUCHABLE_FACE, QM_CCW, false},
        {qmTouchModel, QM_TOUCH_MODEL, QM_CONSTRAINT, true},
        {qmTouchModel, QM_TOUCH_MODEL, QM_CONTACT, true},
        {qmTouchModel, QM_TOUCH_MODEL, QM_FRONT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qmtest::name(c.name) + " " + qmtest::name(c.value));
        const QMintptr before = integer(c.name);
        c.set(c.value);
        if (c.accepted) {
            expectNoError();
            EXPECT_EQ(integer(c.name), symbol(c.value));
        } else {
            expectErrors({QM_INVALID_ENUM});
            EXPECT_EQ(integer(c.name), before);
        }
    }
}

// The winding is stored as given, unchecked.
TEST_F(QmAttributes, FrontFaceIsNotChecked) {
    // A winding symbol, a material name and null are all accepted without error.
    qmFrontFace(QM_CW);
    qmFrontFace(QM_STIFFNESS);
    qmFrontFace(nullptr);
    expectNoError();
}

TEST_F(QmAttributes, Hints) {
    // Zero is a valid buffer size; the following -1 is refused and leaves it at 0.
    qmHinti(QM_SHAPE_FEEDBACK_BUFFER_VERTICES, 0);
    EXPECT_EQ(integer(QM_SHAPE_FEEDBACK_BUFFER_VERTICES), 0);
    qmHinti(QM_SHAPE_FEEDBACK_BUFFER_VERTICES, -1);
    // QM_SHAPE_PERSISTENCE is a boolean hint, so the integer setter refuses both calls on the
    // name.
    qmHinti(QM_SHAPE_PERSISTENCE, 1);
    qmHinti(QM_SHAPE_PERSISTENCE, -1);  // the name is checked first
    expectErrors({QM_INVALID_VALUE, QM_INVALID_ENUM});
    EXPECT_EQ(integer(QM_SHAPE_FEEDBACK_BUFFER_VERTICES), 0);
    // The boolean setter takes 2 without error, as well as 1.
    qmHintb(QM_SHAPE_PERSISTENCE, 2);
    qmHintb(QM_SHAPE_DYNAMIC_SURFACE_CHANGE, 1);
    expectNoError();
    // An integer hint is refused by the boolean setter.
    qmHintb(QM_SHAPE_FEEDBACK_BUFFER_VERTICES, 1);
    expectErrors({QM_INVALID_ENUM});
}

TEST_F(QmAttributes, EnableAndDisable) {
    // Every capability toggles both ways, whatever its default.
    for (QMenum cap :
         {QM_PROXY_RESOLUTION, QM_HAPTIC_CAMERA_VIEW, QM_ADAPTIVE_VIEWPORT, QM_USE_GL_MODELVIEW, QM_ENERGY_OBSERVER}) {
        SCOPED_TRACE(qmtest::name(cap));
        qmEnable(cap);
        EXPECT_TRUE(qmIsEnabled(cap));
        qmDisable(cap);
        EXPECT_FALSE(qmIsEnabled(cap));
    }
    expectNoError();
}

// Unknown capabilities: the setters answer QM_INVALID_OPERATION, the query
// QM_INVALID_ENUM.
TEST_F(QmAttributes, UnknownCapability) {
    qmEnable(QM_STIFFNESS);
    expectErrors({QM_INVALID_OPERATION});
    qmDisable(QM_SHAPE_PERSISTENCE);
    expectErrors({QM_INVALID_OPERATION});
    // The query still answers false for the unknown name while raising its own error.
    EXPECT_FALSE(qmIsEnabled(QM_STIFFNESS));
    expectErrors({QM_INVALID_ENUM});
}

TEST_F(QmAttributes, PushedMaterialCapturesWritesUntilPopped) {
    qmMaterialf(QM_FRONT, QM_STIFFNESS, 0.6f);
    // Pushing saves the material group; the 0.2 written inside is undone by the pop.
    qmPushAttrib(QM_MATERIAL_BIT);
    EXPECT_FLOAT_EQ(material(QM_FRONT, QM_STIFFNESS), 0.6f);  // reads see through
    qmMaterialf(QM_FRONT, QM_STIFFNESS, 0.2f);
    EXPECT_FLOAT_EQ(material(QM_FRONT, QM_STIFFNESS), 0.2f);
    qmPopAttrib();
    EXPECT_FLOAT_EQ(material(QM_FRONT, QM_STIFFNESS), 0.6f);
    expectNoError();
}

// Each bit saves its own groups and nothing else.
TEST_F(QmAttributes, PushSavesOnlyTheNamedGroups) {
    struct Case {
        const char* what;
        QMbitfield mask;
        bool materialRestored;
        bool touchRestored;
        bool hintRestored;
        bool capabilityRestored;
        bool observerRestored;
    };
    // Each case sets one watched name per group, pushes its mask, overwrites every watched name
    // and pops: a restored group shows the first value, an unrestored one keeps the second.
    // QM_EFFECT_BIT restores none of these names, and bits outside the known ones change nothing.
    const Case cases[] = {
        {"material", QM_MATERIAL_BIT, true, false, false, false, false},
        {"touch", QM_TOUCH_BIT, false, true, false, false, false},
        {"hint", QM_HINT_BIT, false, false, true, false, false},
        {"transform", QM_TRANSFORM_BIT, false, false, false, true, false},
        {"effect", QM_EFFECT_BIT, false, false, false, false, false},
        {"events", QM_EVENTS_BIT, false, false, false, false, true},
        {"all", 0x3F, true, true, true, true, true},
        {"unknown bits ignored", QM_TOUCH_BIT | 0x100, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qmMaterialf(QM_BACK, QM_DAMPING, 0.1f);
        qmTouchModel(QM_CONTACT);
        qmHinti(QM_SHAPE_FEEDBACK_BUFFER_VERTICES, 100);
        qmEnable(QM_USE_GL_MODELVIEW);
        // QM_ENERGY_OBSERVER is restored by QM_EVENTS_BIT, while QM_USE_GL_MODELVIEW is restored
        // by QM_TRANSFORM_BIT, so the two capabilities are checked as separate groups.
        qmDisable(QM_ENERGY_OBSERVER);
        qmPushAttrib(c.mask);
        qmMaterialf(QM_BACK, QM_DAMPING, 0.9f);
        qmTouchModel(QM_CONSTRAINT);
        qmHinti(QM_SHAPE_FEEDBACK_BUFFER_VERTICES, 200);
        qmDisable(QM_USE_GL_MODELVIEW);
        qmEnable(QM_ENERGY_OBSERVER);
        qmPopAttrib();
        EXPECT_FLOAT_EQ(material(QM_BACK, QM_DAMPING), c.materialRestored ? 0.1f : 0.9f);
        EXPECT_EQ(integer(QM_TOUCH_MODEL), symbol(c.touchRestored ? QM_CONTACT : QM_CONSTRAINT));
        EXPECT_EQ(integer(QM_SHAPE_FEEDBACK_BUFFER_VERTICES), c.hintRestored ? 100 : 200);
        EXPECT_EQ(qmIsEnabled(QM_USE_GL_MODELVIEW), c.capabilityRestored ? QM_TRUE : QM_FALSE);
        EXPECT_EQ(qmIsEnabled(QM_ENERGY_OBSERVER), c.observerRestored ? QM_FALSE : QM_TRUE);
        expectNoError();
    }
}

TEST_F(QmAttributes, PushesNestAndPopsInOrder) {
    qmMaterialf(QM_FRONT, QM_POPTHROUGH, 0.1f);
    qmPushAttrib(QM_MATERIAL_BIT);
    qmMaterialf(QM_FRONT, QM_POPTHROUGH, 0.2f);
    // The inner push saves two groups; its pop returns only to 0.2, the value in force when that
    // push was made.
    qmPushAttrib(QM_MATERIAL_BIT | QM_TOUCH_BIT);
    qmMaterialf(QM_FRONT, QM_POPTHROUGH, 0.3f);
    qmPopAttrib();
    EXPECT_FLOAT_EQ(material(QM_FRONT, QM_POPTHROUGH), 0.2f);
    qmPopAttrib();
    EXPECT_FLOAT_EQ(material(QM_FRONT, QM_POPTHROUGH), 0.1f);
    qmPopAttrib();  // nothing pushed: silently nothing
    EXPECT_FLOAT_EQ(material(QM_FRONT, QM_POPTHROUGH), 0.1f);
    expectNoError();
}

TEST_F(QmAttributes, PushWithoutAKnownBitIsRefused) {
    // Mask 0 and mask 0x40, which holds none of the known bits, are both refused with
    // QM_INVALID_VALUE.
    qmPushAttrib(0);
    qmPushAttrib(0x40);
    expectErrors({QM_INVALID_VALUE});
    // Nothing was pushed: a write is not captured.
    qmMaterialf(QM_FRONT, QM_DAMPING, 0.5f);
    // With nothing pushed, this pop does nothing and the 0.5 stays.
    qmPopAttrib();
    EXPECT_FLOAT_EQ(material(QM_FRONT, QM_DAMPING), 0.5f);
}

TEST_F(QmAttributes, MatrixModeBelongsToTheTransformGroup) {
    // The transform push saves QM_TOUCHWORKSPACE as the mode, so the pop undoes the switch to
    // QM_MODELVIEW.
    qmMatrixMode(QM_TOUCHWORKSPACE);
    qmPushAttrib(QM_TRANSFORM_BIT);
    qmMatrixMode(QM_MODELVIEW);
    qmPopAttrib();
    // The touch-workspace stack is two deep: a second push overflows only
    // if the mode is QM_TOUCHWORKSPACE again.
    qmPushMatrix();
    expectNoError();
    qmPushMatrix();
    expectErrors({QM_STACK_OVERFLOW});
}

TEST_F(QmAttributes, WorkspaceBelongsToTheTransformGroup) {
    // QM_WORKSPACE reads back as six doubles.
    double before[6];
    qmGetDoublev(QM_WORKSPACE, before);
    qmPushAttrib(QM_TRANSFORM_BIT);
    // Halving every bound gives a workspace distinct from the saved one, which is checked on one
    // element.
    qmWorkspace(before[0] / 2, before[1] / 2, before[2] / 2, before[3] / 2, before[4] / 2, before[5] / 2);
    double inside[6];
    qmGetDoublev(QM_WORKSPACE, inside);
    EXPECT_EQ(inside[3], before[3] / 2);
    qmPopAttrib();
    double after[6];
    qmGetDoublev(QM_WORKSPACE, after);
    // Every bound returns exactly to its saved value after the pop.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(after[i], before[i]);
    }
    expectNoError();
}

TEST_F(QmAttributes, GettersRefuseOtherNames) {
    struct Case {
        const char* what;
        void (*get)();
    };
    // Each case calls a getter on a name it does not serve, with the output seeded to 5 to show it
    // is left untouched; every case must raise QM_INVALID_ENUM.
    const Case cases[] = {
        {"a capability as a state",
         [] {
             QMboolean b = 5;
             qmGetBooleanv(QM_USE_GL_MODELVIEW, &b);
             EXPECT_EQ(b, 5);
         }},
        {"a boolean hint as an integer",
         [] {
             QMintptr i = 5;
             qmGetIntegerv(QM_SHAPE_PERSISTENCE, &i);
             EXPECT_EQ(i, 5);
         }},
        {"the touched face",
         [] {
             QMintptr i = 5;
             qmGetIntegerv(QM_TOUCHED_FACE, &i);
             EXPECT_EQ(i, 5);
         }},
        {"a float as doubles",
         [] {
             double d = 5;
             qmGetDoublev(QM_SNAP_DISTANCE, &d);
             EXPECT_EQ(d, 5);
         }},
        {"a symbol as doubles",
         [] {
             double d = 5;
             qmGetDoublev(QM_TOUCH_MODEL, &d);
             EXPECT_EQ(d, 5);
         }},
        {"a boolean as doubles",
         [] {
             double d = 5;
             qmGetDoublev(QM_PROXY_IS_TOUCHING, &d);
             EXPECT_EQ(d, 5);
         }},
        {"a name that holds nothing",
         [] {
             double d = 5;
             // QM_EVENT_TOUCH holds no value, so the double getter refuses it.
             qmGetDoublev(QM_EVENT_TOUCH, &d);
             EXPECT_EQ(d, 5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.get();
        expectErrors({QM_INVALID_ENUM});
    }
}

// A null output is refused once the name is known, and nothing is written.
TEST_F(QmAttributes, NullOutputsAreRefused) {
    // Each name here is valid for its getter, so the null pointer alone raises QM_INVALID_VALUE.
    qmGetMaterialfv(QM_FRONT, QM_STIFFNESS, nullptr);
    expectErrors({QM_INVALID_VALUE});
    qmGetBooleanv(QM_BUTTON1_STATE, nullptr);
    expectErrors({QM_INVALID_VALUE});
    qmGetIntegerv(QM_TOUCH_MODEL, nullptr);
    expectErrors({QM_INVALID_VALUE});
    for (QMenum name :
         {QM_VIEWTOUCH_MATRIX, QM_WORKSPACE, QM_PROXY_POSITION, QM_GOLDEN_RADIUS, QM_EVENT_MOTION_LINEAR_TOLERANCE}) {
        qmGetDoublev(name, nullptr);
        expectErrors({QM_INVALID_VALUE});
    }
    // With an unknown name the name check comes first, so the error is QM_INVALID_ENUM rather than
    // the null-output one.
    qmGetDoublev(QM_STIFFNESS, nullptr);
    expectErrors({QM_INVALID_ENUM});
}

}  // namespace
