// Typed attributes, plain maps and the stacked map's routing.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qm/base/Symbols.h"
#include "qm/state/AttributeMap.h"

namespace {

using QM::AttribCallback;
using QM::AttribKind;
using QM::AttributeMap;
using QM::StackedAttributeMap;

// Keys of their own, so that the tests do not depend on what the library
// declares anywhere.
const char kTexts[] = "ABC";
const QMenum kA = kTexts + 0;
const QMenum kB = kTexts + 1;
const QMenum kC = kTexts + 2;

// An empty function used only for its address, which EveryValueTypeRoundTrips stores and reads
// back as an AttribCallback value.
void callbackA() {}

// A declared key that was never set cannot be read, and its output is left
// alone: an unset rotation or matrix must not read as zeros.
TEST(QmAttributeMap, DeclaredButUnsetCannotBeRead) {
    AttributeMap map;
    // Declaring fixes the value type and, for arrays, the element count, but stores no value:
    // has() is true from here while isSet() stays false until a set succeeds.
    map.declare<float>(kA);
    map.declareArray<double>(kB, 3);
    EXPECT_TRUE(map.has(kA));
    EXPECT_FALSE(map.isSet(kA));
    float f = 7.0f;
    // The failed read must leave f at its sentinel 7.0, which the next check confirms.
    EXPECT_FALSE(map.get<float>(kA, f));
    EXPECT_EQ(f, 7.0f);
    double v[3] = {1, 1, 1};
    EXPECT_FALSE(map.getArray<double>(kB, v));
    // All three elements keep their starting 1s, so the sum is exactly 3; any zero written by the
    // failed read would lower it.
    EXPECT_EQ(v[0] + v[1] + v[2], 3.0);
    EXPECT_TRUE(map.set<float>(kA, 2.5f));
    EXPECT_TRUE(map.isSet(kA));
    EXPECT_TRUE(map.get<float>(kA, f));
    EXPECT_EQ(f, 2.5f);
}

// Copying an unset value succeeds (the types match) but neither changes the
// target's value nor marks it set.
TEST(QmAttributeMap, CopyingAnUnsetValueLeavesTheTargetAlone) {
    AttributeMap source;
    source.declareArray<double>(kA, 3);
    source.declare<bool>(kB);
    AttributeMap target;
    target.declareArray<double>(kA, 3);
    target.declare<bool>(kB);
    // Only the target's kB holds a value before the copies, so the test can show that an unset
    // source neither clears nor overwrites it.
    target.set<bool>(kB, true);
    // copyFrom answers true because the two declarations agree; only the value is skipped, since
    // the source never set one.
    EXPECT_TRUE(target.copyFrom(kA, source));
    EXPECT_TRUE(target.copyFrom(kB, source));
    EXPECT_FALSE(target.isSet(kA));
    bool b = false;
    EXPECT_TRUE(target.get<bool>(kB, b));
    EXPECT_TRUE(b);
}

// A set or get fails, changing nothing, for an undeclared key and for every
// mismatch of type or of scalar and array.
TEST(QmAttributeMap, TypeAndFormMismatchesFail) {
    AttributeMap map;
    // kA ends up a set double scalar and kB a set array of two doubles, so each failing call below
    // differs from a declared key in one respect: value type, scalar against array, or an
    // undeclared key (kC).
    map.declare<double>(kA);
    map.set<double>(kA, 1.5);
    map.declareArray<double>(kB, 2);
    const double two[2] = {1, 2};
    map.setArray<double>(kB, two);

    float f = 0;
    std::int32_t i = 0;
    bool b = false;
    QMenum s = nullptr;
    void* p = nullptr;
    AttribCallback cb = nullptr;
    double d = 0;
    double dv[2] = {};
    float fv[2] = {};
    // Every scalar type other than double is refused for kA, and so is reading kA as an array.
    EXPECT_FALSE(map.get<float>(kA, f));
    EXPECT_FALSE(map.get<std::int32_t>(kA, i));
    EXPECT_FALSE(map.get<bool>(kA, b));
    EXPECT_FALSE(map.get<QMenum>(kA, s));
    EXPECT_FALSE(map.get<void*>(kA, p));
    EXPECT_FALSE(map.get<AttribCallback>(kA, cb));
    EXPECT_FALSE(map.getArray<double>(kA, dv));
    // kB holds two doubles, so both a scalar read and a float array read fail.
    EXPECT_FALSE(map.get<double>(kB, d));
    EXPECT_FALSE(map.getArray<float>(kB, fv));
    EXPECT_FALSE(map.get<double>(kC, d));
    // The failed sets must neither declare kC nor disturb kA, which the last checks confirm by
    // reading back the original 1.5.
    EXPECT_FALSE(map.set<float>(kA, 1.0f));
    EXPECT_FALSE(map.set<double>(kB, 1.0));
    EXPECT_FALSE(map.set<double>(kC, 1.0));
    EXPECT_FALSE(map.has(kC));
    EXPECT_TRUE(map.get<double>(kA, d));
    EXPECT_EQ(d, 1.5);
}

TEST(QmAttributeMap, RedeclaringKeepsTheFirstDeclaration) {
    AttributeMap map;
    map.declare<std::int32_t>(kA);
    map.set<std::int32_t>(kA, 5);
    // Neither this declaration of another type nor the repeat of the same type replaces the first,
    // so both the type and the value 5 survive.
    map.declare<float>(kA);
    map.declare<std::int32_t>(kA);
    std::int32_t i = 0;
    EXPECT_TRUE(map.get<std::int32_t>(kA, i));
    EXPECT_EQ(i, 5);
    // A count of zero declares nothing, so has(kB) stays false afterwards.
    map.declareArray<double>(kB, 0);  // no such array
    EXPECT_FALSE(map.has(kB));
}

// One key per value type. Keys are compared by address, so each is a named
// object rather than a string literal.
const char kKeyTexts[] = "ifdbcpsIFDB";
// Each key is the address of one character of kKeyTexts; the letter only labels which value type
// the key carries.
const QMenum k_i = kKeyTexts + 0, k_f = kKeyTexts + 1, k_d = kKeyTexts + 2, k_b = kKeyTexts + 3, k_c = kKeyTexts + 4,
             k_p = kKeyTexts + 5, k_s = kKeyTexts + 6, k_iv = kKeyTexts + 7, k_fv = kKeyTexts + 8, k_dv = kKeyTexts + 9,
             k_bv = kKeyTexts + 10;

TEST(QmAttributeMap, EveryValueTypeRoundTrips) {
    AttributeMap map;
    // Gives the void* value a real address to store and compare.
    int target = 0;
    map.declare<std::int32_t>(k_i);
    map.declare<float>(k_f);
    map.declare<double>(k_d);
    map.declare<bool>(k_b);
    map.declare<AttribCallback>(k_c);
    map.declare<void*>(k_p);
    map.declare<QMenum>(k_s);
    map.declareArray<std::int32_t>(k_iv, 2);
    map.declareArray<float>(k_fv, 2);
    map.declareArray<double>(k_dv, 2);
    map.declareArray<bool>(k_bv, 2);
    EXPECT_TRUE(map.set<std::int32_t>(k_i, -3));
    EXPECT_TRUE(map.set<float>(k_f, 0.25f));
    // 1e300 is far outside float range, so reading it back equal shows the value is held as a
    // double.
    EXPECT_TRUE(map.set<double>(k_d, 1e300));
    EXPECT_TRUE(map.set<bool>(k_b, true));
    EXPECT_TRUE(map.set<AttribCallback>(k_c, &callbackA));
    EXPECT_TRUE(map.set<void*>(k_p, &target));
    // The round trip compares the symbol pointer QM_FRONT, not its text.
    EXPECT_TRUE(map.set<QMenum>(k_s, QM_FRONT));
    const std::int32_t iv[2] = {1, -1};
    const float fv[2] = {0.5f, 1.5f};
    const double dv[2] = {2.5, 3.5};
    const bool bv[2] = {true, false};
    EXPECT_TRUE(map.setArray<std::int32_t>(k_iv, iv));
    EXPECT_TRUE(map.setArray<float>(k_fv, fv));
    EXPECT_TRUE(map.setArray<double>(k_dv, dv));
    EXPECT_TRUE(map.setArray<bool>(k_bv, bv));

    std::int32_t i = 0;
    float f = 0;
    double d = 0;
    bool b = false;
    AttribCallback c = nullptr;
    void* p = nullptr;
    QMenum s = nullptr;
    std::int32_t iv2[2] = {};
    float fv2[2] = {};
    double dv2[2] = {};
    bool bv2[2] = {};
    EXPECT_TRUE(map.get<std::int32_t>(k_i, i) && i == -3);
    EXPECT_TRUE(map.get<float>(k_f, f) && f == 0.25f);
    EXPECT_TRUE(map.get<double>(k_d, d) && d == 1e300);
    EXPECT_TRUE(map.get<bool>(k_b, b) && b);
    EXPECT_TRUE(map.get<AttribCallback>(k_c, c) && c == &callbackA);
    EXPECT_TRUE(map.get<void*>(k_p, p) && p == &target);
    EXPECT_TRUE(map.get<QMenum>(k_s, s) && s == QM_FRONT);
    EXPECT_TRUE(map.getArray<std::int32_t>(k_iv, iv2) && iv2[0] == 1 && iv2[1] == -1);
    EXPECT_TRUE(map.getArray<float>(k_fv, fv2) && fv2[1] == 1.5f);
    EXPECT_TRUE(map.getArray<double>(k_dv, dv2) && dv2[0] == 2.5);
    EXPECT_TRUE(map.getArray<bool>(k_bv, bv2) && bv2[0] && !bv2[1]);
}

TEST(QmAttributeMap, KeysIterateInMapOrder) {
    AttributeMap map;
    const char texts[] = "xyz";
    // The keys are declared out of address order (texts + 2 first), yet iteration yields texts +
    // 0, + 1, + 2, so it follows the map's key ordering rather than the order of declaration.
    const QMenum keys[] = {texts + 2, texts + 0, texts + 1};
    for (QMenum key : keys) {
        map.declare<bool>(key);
    }
    std::vector<QMenum> seen;
    // keys() returns an iterator object used through a pointer and walked with atEnd, advance and
    // current.
    for (auto it = map.keys(); !it->atEnd(); it->advance()) {
        seen.push_back(it->current());
    }
    EXPECT_EQ(seen, (std::vector<QMenum>{texts + 0, texts + 1, texts + 2}));
}

TEST(QmAttributeMap, PrintFormats) {
    AttributeMap map;
    map.declare<QMenum>(kA);
    // A symbol prints as its name text, so QM_CONTACT appears as that word in the output.
    map.set<QMenum>(kA, QM_CONTACT);
    map.declareArray<double>(kB, 3);
    const double v[3] = {1, 2.5, -3};
    map.setArray<double>(kB, v);
    // Declared but never set, so the symbol is null; printing it still succeeds and writes (null).
    map.declare<QMenum>(kC);  // null symbol
    std::ostringstream out;
    EXPECT_TRUE(map.printValue(kA, out));
    out << '|';
    // Each array element is followed by a comma and a space, the last one included, which is why
    // the expected text holds "-3, |".
    EXPECT_TRUE(map.printValue(kB, out));
    out << '|';
    EXPECT_TRUE(map.printValue(kC, out));
    // kTexts + 3 was never declared, so printValue fails, and the expected string shows it wrote
    // nothing.
    EXPECT_FALSE(map.printValue(kTexts + 3, out));
    EXPECT_EQ(out.str(), "QM_CONTACT|1, 2.5, -3, |(null)");
}

TEST(QmAttributeMap, DescribeAndDeclareLike) {
    AttributeMap source;
    source.declareArray<float>(kA, 4);
    source.declare<QMenum>(kB);
    AttributeMap target;
    for (QMenum key : {kA, kB}) {
        // describe returns an optional holding the kind and count; it is empty for an undeclared
        // key, as the final check shows with kC.
        const auto description = source.describe(key);
        ASSERT_TRUE(description.has_value());
        // declareLike repeats the declaration in target without copying any value, so kA stays
        // unset there.
        EXPECT_TRUE(QM::declareLike(target, key, *description));
    }
    EXPECT_EQ(target.describe(kA)->kind, AttribKind::FloatArray);
    EXPECT_EQ(target.describe(kA)->count, 4);
    EXPECT_EQ(target.describe(kB)->kind, AttribKind::Symbol);
    // A scalar describes itself with a count of 0, while the float array reports its 4.
    EXPECT_EQ(target.describe(kB)->count, 0);
    EXPECT_FALSE(target.isSet(kA));
    EXPECT_FALSE(source.describe(kC).has_value());
}

TEST(QmAttributeMap, CopyFromFollowsAssignRules) {
    AttributeMap source;
    source.declareArray<double>(kA, 3);
    const double v[3] = {1, 2, 3};
    source.setArray<double>(kA, v);
    source.declareArray<double>(kB, 2);
    AttributeMap target;
    target.declareArray<double>(kA, 3);
    target.declareArray<double>(kC, 3);
    // With no third argument the source key is kA as well; the next call reads the source's kA
    // into the target's kC.
    EXPECT_TRUE(target.copyFrom(kA, source));
    EXPECT_TRUE(target.copyFrom(kC, source, kA));
    // The source's kB holds 2 doubles against the 3 of the target's kC, so the assignment is
    // refused.
    EXPECT_FALSE(target.copyFrom(kC, source, kB));  // count mismatch
    EXPECT_FALSE(target.copyFrom(kB, source));      // not declared here
    double out[3] = {};
    // kC received both the value {1, 2, 3} and the set flag from the source's kA, so the last
    // element reads 3.
    EXPECT_TRUE(target.getArray<double>(kC, out));
    EXPECT_EQ(out[2], 3.0);
    EXPECT_TRUE(target.isSet(kC));
}

TEST(QmAttributeMap, CloneCopiesValueAndSetFlag) {
    // Attrib and Attribv are used directly here, outside any map; clone returns a pointer to their
    // common base, hence the cast to read the value.
    QM::Attrib<double> a;
    a.set(4.5);
    auto copy = a.clone();
    EXPECT_TRUE(copy->isSet());
    EXPECT_EQ(copy->kind(), AttribKind::Double);
    EXPECT_EQ(static_cast<QM::Attrib<double>&>(*copy).value(), 4.5);
    // A three-element array that was never set: its clone stays unset but keeps the count of 3.
    QM::Attribv<bool> bits(3);
    EXPECT_FALSE(bits.clone()->isSet());
    EXPECT_EQ(bits.clone()->count(), 3);
}

// ---------------------------------------------------------------- stacked

TEST(QmStackedAttributeMap, APushedDeclarationCapturesWritesButHidesNoReads) {
    // A new stack starts with one base map, which receives every declaration made before a push.
    StackedAttributeMap stack;
    stack.declare<float>(kA);
    stack.set<float>(kA, 1.0f);
    auto pushed = std::make_unique<AttributeMap>();
    pushed->declare<float>(kA);
    // The pushed map declares kA without a value, so reads still fall through to the base's 1.0
    // while the next set lands on the top map.
    stack.push(std::move(pushed));
    float f = 0;
    EXPECT_TRUE(stack.get<float>(kA, f));
    EXPECT_EQ(f, 1.0f);
    EXPECT_TRUE(stack.set<float>(kA, 2.0f));
    EXPECT_TRUE(stack.get<float>(kA, f));
    EXPECT_EQ(f, 2.0f);
    // The depth counts the base map, so one push gives 2.
    EXPECT_EQ(stack.depth(), 2u);
    // Popping discards the top map together with its 2.0, which exposes the base value again.
    EXPECT_TRUE(stack.pop());
    EXPECT_TRUE(stack.get<float>(kA, f));
    EXPECT_EQ(f, 1.0f);
}

TEST(QmStackedAttributeMap, RoutingRules) {
    StackedAttributeMap stack;
    stack.declare<bool>(kA);  // declared in the base, unset
    float f = 0;
    bool b = true;
    EXPECT_TRUE(stack.has(kA));
    EXPECT_FALSE(stack.isSet(kA));
    EXPECT_FALSE(stack.get<bool>(kA, b));      // no map has it set
    EXPECT_FALSE(stack.set<float>(kB, 1.0f));  // declared nowhere
    EXPECT_FALSE(stack.has(kB));
    stack.push(std::make_unique<AttributeMap>());
    stack.declare<float>(kB);  // declarations go to the top
    EXPECT_TRUE(stack.set<float>(kB, 3.0f));
    EXPECT_TRUE(stack.get<float>(kB, f));
    EXPECT_TRUE(stack.set<bool>(kA, true));  // to the base, the only map declaring it
    // A stack offers no key iteration of its own: keys() answers null even while two maps are
    // present.
    EXPECT_EQ(stack.keys(), nullptr);
    // describe finds kB in the pushed map, where it was declared.
    EXPECT_EQ(stack.describe(kB)->kind, AttribKind::Float);
    stack.pop();
    EXPECT_FALSE(stack.has(kB));  // went with the popped map
    EXPECT_TRUE(stack.get<bool>(kA, b));
    EXPECT_TRUE(b);
}

TEST(QmStackedAttributeMap, TheBaseMapIsNeverPopped) {
    StackedAttributeMap stack;
    stack.declare<double>(kA);
    stack.set<double>(kA, 9.0);
    // With only the base map left, pop answers false and leaves both the depth and the stored 9.0
    // untouched.
    EXPECT_FALSE(stack.pop());
    EXPECT_EQ(stack.depth(), 1u);
    double d = 0;
    EXPECT_TRUE(stack.get<double>(kA, d));
    EXPECT_EQ(d, 9.0);
}

// mapFor answers the map holding the value in force, which is where copies
// from a stack read.
TEST(QmStackedAttributeMap, CopiesReadTheValueInForce) {
    StackedAttributeMap stack;
    stack.declare<std::int32_t>(kA);
    stack.set<std::int32_t>(kA, 1);
    auto pushed = std::make_unique<AttributeMap>();
    pushed->declare<std::int32_t>(kA);
    // A raw pointer to the pushed map is kept before ownership moves into the stack, so that
    // mapFor's answer can be compared with it.
    AttributeMap* top = pushed.get();
    stack.push(std::move(pushed));
    EXPECT_NE(stack.mapFor(kA), top);  // unset on top: the base holds the value
    AttributeMap target;
    target.declare<std::int32_t>(kA);
    // A stack used as the source is read through the map that mapFor names, here the base, so the
    // target receives 1.
    EXPECT_TRUE(target.copyFrom(kA, stack));
    std::int32_t i = 0;
    target.get<std::int32_t>(kA, i);
    EXPECT_EQ(i, 1);
    // The set lands on the top map, the topmost one declaring kA, which from then on holds the
    // value in force.
    stack.set<std::int32_t>(kA, 2);
    EXPECT_EQ(stack.mapFor(kA), top);
    EXPECT_TRUE(target.copyFrom(kA, stack));
    target.get<std::int32_t>(kA, i);
    EXPECT_EQ(i, 2);
    // Copying into a stack writes the topmost declaring map.
    AttributeMap source;
    source.declare<std::int32_t>(kA);
    source.set<std::int32_t>(kA, 3);
    // The copy writes 3 into the top map; popping it discards both the 3 and the earlier 2, which
    // brings back the base's 1.
    EXPECT_TRUE(stack.copyFrom(kA, source));
    stack.pop();
    stack.get<std::int32_t>(kA, i);
    EXPECT_EQ(i, 1);
}

}  // namespace
