// Field masks: construction, union, intersection, inversion and the nesting
// test on the constant key masks.
#include "constants.h"
#include "dynamic_mask.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the field masks, which hold one flag per field index and a size. The helper here turns a
// mask into the ascending list of its set indexes, so that results can be compared with short
// literals. Many cases use the shared constant masks, so the tests also pin down which flags those
// constants hold and that the operators leave their operands alone.
std::vector<int> flagsOf(const DYNAMIC_MASK& m)
{
    std::vector<int> out;
    for (int i = 0; i < m.size; ++i)
        if (m.mask[i])
            out.push_back(i);
    return out;
}

TEST(DynamicMask, ConstructorIndexConvention)
{
    // An index outside the mask sets nothing and is no error: with 120 flags, 119 sets the last
    // one while 120 and -1 leave the mask empty.
    struct Case {
        int index;
        size_t set;
    } cases[] = {{DYNAMIC_MASK::NO_INDEX, 0}, {DYNAMIC_MASK::ALL_INDEX, 120}, {120, 0}, {-1, 0}, {0, 1}, {119, 1}};
    for (const Case& c : cases) {
        DYNAMIC_MASK m(120, c.index);
        EXPECT_EQ(m.size, 120) << c.index;
        EXPECT_EQ(flagsOf(m).size(), c.set) << c.index;
    }
    EXPECT_EQ(flagsOf(DYNAMIC_MASK(120, 7)), std::vector<int>{7});
}

TEST(DynamicMask, UnionAndIntersection)
{
    const DYNAMIC_MASK u = KKT_MODE | TERMINAL_MODE;
    EXPECT_EQ(flagsOf(u), (std::vector<int>{1, 2}));
    EXPECT_EQ(flagsOf(u & TERMINAL_MODE), std::vector<int>{2});
    EXPECT_TRUE(flagsOf(KKT_MODE & TERMINAL_MODE).empty());
    // Operands stay as they were.
    EXPECT_EQ(flagsOf(KKT_MODE), std::vector<int>{1});
    EXPECT_EQ(flagsOf(TERMINAL_MODE), std::vector<int>{2});
}

TEST(DynamicMask, OperatorsTakeTheSmallerSize)
{
    // Flags past the shorter operand are cut off, even in a union: joining with this mask gives 39
    // flags in either order.
    const DYNAMIC_MASK small(39, 5);
    EXPECT_EQ((ALL_FIELDS | small).size, 39);
    EXPECT_EQ((small | ALL_FIELDS).size, 39);
    EXPECT_EQ((ALL_FIELDS & small).size, 39);
    EXPECT_EQ(flagsOf(ALL_FIELDS & small), std::vector<int>{5});
}

TEST(DynamicMask, Inversion)
{
    // The constant holds flag 105 alone, so inverting 120 flags leaves 119 set.
    const DYNAMIC_MASK inv = ~SORT_TARIF;
    EXPECT_EQ(inv.size, 120);
    EXPECT_EQ(flagsOf(inv).size(), 119u);
    EXPECT_FALSE(inv.isSet(105));
}

TEST(DynamicMask, NestingTest)
{
    const DYNAMIC_MASK empty(120, DYNAMIC_MASK::NO_INDEX);
    const DYNAMIC_MASK zeroSize(0, 0);
    // The members are references. Temporaries such as a union in the table live as long as the
    // array, because they are bound inside a braced initializer.
    struct Case {
        const DYNAMIC_MASK& a;
        const DYNAMIC_MASK& b;
        bool nested;
    } cases[] = {
        {KKT_MODE | TERMINAL_MODE, KKT_MODE, true},
        {KKT_MODE, KKT_MODE | TERMINAL_MODE, true},
        {KKT_MODE, TERMINAL_MODE, false},
        {empty, KKT_MODE, true},
        {ALL_FIELDS, SORT_TARIF, true},
        {ALL_FIELDS, CONFIG_VER, true},
        {zeroSize, KKT_MODE, true},
        {KKT_MODE, zeroSize, true},
        {ETHERNET_SETTINGS_MASK, WI_FI_SETTINGS_MASK, false},
    };
    // The overloaded && asks whether either mask lies within the other, so {1, 2} and {1} match in
    // both orders while {1} and {2} do not. Being overloaded, it does not short-circuit.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].a && cases[i].b, cases[i].nested) << "case " << i;
}

TEST(DynamicMask, CopyAndAssignmentAreDeep)
{
    DYNAMIC_MASK target(120, DYNAMIC_MASK::ALL_INDEX);
    const DYNAMIC_MASK source(39, 4);
    target = source;
    EXPECT_EQ(target.size, 39);
    EXPECT_TRUE(target == source);
    target.mask[4] = 0;
    EXPECT_TRUE(source.isSet(4));

    // Growing from 3 flags needs a larger buffer, the opposite of the shrinking assignment above.
    DYNAMIC_MASK grown(3, 0);
    grown = ALL_FIELDS;
    EXPECT_TRUE(grown == ALL_FIELDS);

    DYNAMIC_MASK copy(KKT_MODE);
    copy.mask[1] = 0;
    EXPECT_TRUE(KKT_MODE.isSet(1));

    // Self-assignment through an alias: an operator that released its buffer before copying would
    // lose the flags here.
    DYNAMIC_MASK& self = copy;
    copy = self;
    EXPECT_EQ(copy.size, 120);
}

TEST(DynamicMask, EqualityComparesSizeAndBytes)
{
    // Equality goes by content, so constants with different names can be equal and a mask cannot
    // tell which name it came from.
    EXPECT_TRUE(UNLOAD == CONFIG_VER);
    EXPECT_TRUE(UNLOAD == CASH_ON_TOP);
    EXPECT_TRUE(DOWNLOAD == KKT_MODE);
    EXPECT_TRUE(DOWNLOAD == ADVENT);
    EXPECT_TRUE(UNLOAD != DOWNLOAD);
    EXPECT_TRUE(DYNAMIC_MASK(39, 0) != UNLOAD);
}

} // namespace
