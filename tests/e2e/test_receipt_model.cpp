// Receipt lines read back from the fiscal storage: a receipt made on the real
// core with its storage simulator, read with getDocSTLV into requisites, and
// each tag 1059 turned into a Position_new. The expected values are what the
// receipt sent; the product code is checked against the storage's archive.
#include "EncodeConvertor.h"
#include "bios.h"
#include "bios_fixture.h"
#include "logstore/logstore.h"
#include "position_new.h"
#include "testsupport/logdb.h"

#include <memory>

namespace {

using fiscal::Find;
using fiscal::Tlv;

class ReceiptModelE2e : public BiosRegister {};

TEST_F(ReceiptModelE2e, LinesReadBackFromTheStorage)
{
    const struct Line {
        std::string name, unit, code, quantity, price, rate;
        std::string subject;
        uint64_t expectQuantity, expectPrice, expectSum;
        uint8_t expectVat, expectSubject;
    } lines[] = {
        {toCp866("Хлеб"), toCp866("шт"), "4006381333931", "2", "10.00", "0", "1", 2, 1000, 2000, 1, 1},
        {toCp866("Доставка"), "", "", "1", "150.50", "1", "4", 1, 15050, 15050, 2, 4},
        {"Milk", "pack", "", "3", "0.99", "5", "1", 3, 99, 297, 4, 1},
    };
    ASSERT_EQ(0, command(0x30, {"2", "1", fiscal::kCashier}).error);
    for (const Line& l : lines) {
        ASSERT_EQ(0, command(0x24, {l.code, "", l.unit, "0"}).error) << l.name;
        ASSERT_EQ(0, command(0x42, {l.name, "", l.quantity, l.price, l.rate, "", "0", "0", "", "0", "0", l.subject})
                         .error)
            << l.name;
    }
    ASSERT_EQ(0, command(0x44, {}).error);
    ASSERT_EQ(0, command(0x47, {"0", "200.00"}).error);
    ASSERT_EQ(0, command(0x31, fiscal::kPlace).error);

    connectBios();
    std::vector<Requisites::Requisite> reqs;
    ASSERT_TRUE(bios_->rus()->getDocSTLV(3, reqs));
    std::vector<Position_new> read;
    for (const Requisites::Requisite& r : reqs)
        if (r.tag == 1059)
            read.emplace_back(r.children, static_cast<unsigned>(read.size() + 1));
    ASSERT_EQ(3u, read.size());

    for (size_t i = 0; i < read.size(); ++i) {
        const Line& l = lines[i];
        const Position_new& p = read[i];
        EXPECT_EQ(i + 1, p.pos_num);
        EXPECT_EQ(l.name, p.goods_name) << i;
        EXPECT_EQ(l.unit, p.measure) << i;
        EXPECT_EQ(l.expectQuantity, p.quantity) << i;
        EXPECT_EQ(l.expectPrice, p.unit_price) << i;
        EXPECT_EQ(l.expectSum, p.total_pos_sum) << i;
        EXPECT_EQ(l.expectVat, p.tax_number) << i;
        EXPECT_EQ(l.expectSubject, p.goods_type) << i;
        EXPECT_EQ(!l.code.empty(), p.marked) << i;
    }

    // The product code as the storage keeps it.
    bios_.reset();
    stopCore();
    std::vector<std::string> codes;
    for (const Tlv& t : archived(3))
        if (t.tag == 1059)
            for (const Tlv& c : fiscal::Parse(t.value))
                if (c.tag == 1162)
                    codes.emplace_back(c.value.begin(), c.value.end());
    ASSERT_EQ(1u, codes.size());
    EXPECT_FALSE(codes[0].empty());
    EXPECT_EQ(codes[0], read[0].goods_code);
    EXPECT_TRUE(read[1].goods_code.empty());
}

}  // namespace
