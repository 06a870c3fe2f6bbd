// The packed control-tape item read field by field from a byte fixture.
#include "fcclient/records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

namespace L = KlDocItemLayout;

void putI64(std::vector<uint8_t>& b, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void putText(std::vector<uint8_t>& b, size_t at, const char* text)
{
    std::memcpy(b.data() + at, text, std::strlen(text));
}

// One item whose gaps and slack bytes hold 0xEE, so that a field read one
// byte off, or past its end, shows in the result.
std::vector<uint8_t> itemBytes()
{
    std::vector<uint8_t> b(L::SIZE, 0xEE);
    putI64(b, L::PRICE, 12345);
    putI64(b, L::QUANTITY, static_cast<uint64_t>(-1500));
    putI64(b, L::SUM, 0x0102030405060708ULL);
    putText(b, L::UNIT, "\xE8\xE2");  // CP866 "шт"
    b[L::UNIT + 2] = 0;
    putText(b, L::NUMBER, "12345");  // fills its field, no zero
    putText(b, L::CODE, "B460012345678901234");  // kind letter and 18 bytes
    putText(b, L::NAME, "\x8C\xAE\xAB\xAE\xAA\xAE");  // CP866 "Молоко"
    b[L::NAME + 6] = 0;
    b[L::TAX_INDEX] = 3;
    return b;
}

TEST(KlDocItem, ReadsEveryFieldAtItsOffset)
{
    std::vector<uint8_t> b = itemBytes();
    ASSERT_EQ(b.size(), 317u);
    KlDocItem it;
    ASSERT_TRUE(parseKlDocItem(b.data(), b.size(), it));
    EXPECT_EQ(it.price, 12345);
    EXPECT_EQ(it.quantity, -1500);
    EXPECT_EQ(it.sum, 0x0102030405060708LL);
    EXPECT_EQ(it.unit, "\xE8\xE2");
    EXPECT_EQ(it.number, "12345");
    EXPECT_EQ(it.code, "B460012345678901234");
    EXPECT_EQ(it.name, "\x8C\xAE\xAB\xAE\xAA\xAE");
    EXPECT_EQ(it.taxIndex, 3);
}

TEST(KlDocItem, ZeroCodeAndFullNameField)
{
    std::vector<uint8_t> b = itemBytes();
    b[L::CODE] = 0;
    std::memset(b.data() + L::NAME, 'x', L::NAME_LEN);  // no terminating zero
    KlDocItem it;
    ASSERT_TRUE(parseKlDocItem(b.data(), b.size(), it));
    EXPECT_EQ(it.code, "");
    EXPECT_EQ(it.name, std::string(257, 'x'));
    EXPECT_EQ(it.taxIndex, 3);
}

TEST(KlDocItem, ItemsFollowEachOtherInABuffer)
{
    std::vector<uint8_t> buf = itemBytes();
    std::vector<uint8_t> second = itemBytes();
    second[L::TAX_INDEX] = 0;
    putI64(second, L::PRICE, 7);
    buf.insert(buf.end(), second.begin(), second.end());
    KlDocItem a, b;
    ASSERT_TRUE(parseKlDocItem(buf.data(), buf.size(), a));
    ASSERT_TRUE(parseKlDocItem(buf.data() + L::SIZE, buf.size() - L::SIZE, b));
    EXPECT_EQ(a.price, 12345);
    EXPECT_EQ(b.price, 7);
    EXPECT_EQ(b.taxIndex, 0);
}

TEST(KlDocItem, ShortInputLeavesTheRecord)
{
    std::vector<uint8_t> b = itemBytes();
    KlDocItem it;
    it.name = "kept";
    EXPECT_FALSE(parseKlDocItem(b.data(), L::SIZE - 1, it));
    EXPECT_FALSE(parseKlDocItem(nullptr, L::SIZE, it));
    EXPECT_EQ(it.name, "kept");
    EXPECT_EQ(it.price, 0);
}

} // namespace
