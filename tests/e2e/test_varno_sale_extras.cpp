// The sale extras on a running Varno: the sale screen's "Меню" key opens the
// special-payment-methods tree; a position marked full prepayment there is
// paid in cash and fnsim's document carries the line's calculation method;
// the tree's screens are checked as pictures.
#include "varno_sale_fixture.h"

#include <nlohmann/json.hpp>

namespace {

class VarnoSaleExtras : public VarnoSale {
protected:
    // The calculation-method signs of a document's lines, in order.
    static std::vector<uint64_t> signs(const std::vector<fiscal::Tlv>& doc)
    {
        std::vector<uint64_t> out;
        for (const fiscal::Tlv& t : doc)
            if (t.tag == 1059) {
                const std::vector<fiscal::Tlv> line = fiscal::Parse(t.value);
                const fiscal::Tlv* sign = fiscal::Find(line, 1214);
                out.push_back(sign ? fiscal::Le(sign->value) : 0);
            }
        return out;
    }
};

}  // namespace

TEST_F(VarnoSaleExtras, TheMenuKeyOpensTheTreeWhoseFullPrepaymentMarkReachesTheStorage)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareStores();
    startVarno();
    loginIntoSale();
    // Two lines of 150,00 and 35,00; the cursor stays on the last one.
    typeSum({{"KEY_1", "1"}, {"KEY_5", "15"}, {"KEY_0", "150"}});
    ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();
    typeSum({{"KEY_3", "3"}, {"KEY_5", "35"}});
    ASSERT_TRUE(pressFor("KEY_ENTER", "salesListScreen")) << diagnostics();

    // "Меню" on the calculator: the tree's first level, then its position marks.
    ASSERT_TRUE(pressFor("KEY_MENU", "На позицию")) << diagnostics();
    EXPECT_NE(std::string::npos, events().find("На чек"));
    ExpectVarnoScreenSettles(root_, "sale_extras_tree", "0,0,480,30");
    ASSERT_TRUE(pressFor("KEY_1", "Предопл. 100%")) << diagnostics();
    ExpectVarnoScreenSettles(root_, "sale_extras_position_marks", "0,0,480,30");
    // Item 2, full prepayment, marks the selected line and the tree gives
    // way to the sale screen, where the line shows its mark.
    ASSERT_TRUE(pressFor("KEY_2", "\"description\":\"Предопл. 100% \",\"name\":\"2.Товар\"")) << diagnostics();
    EXPECT_TRUE(WaitForVarnoLog(root_, "FULL_PREPAYMENT")) << diagnostics();
    ExpectVarnoScreenSettles(root_, "sale_extras_marked_line", "0,0,480,30");

    payCash("KEY_ENTER", {"KEY_2", "KEY_0", "KEY_0"});
    ASSERT_TRUE(pressFor("KEY_ENTER", "Отдайте", 20)) << diagnostics();
    ASSERT_TRUE(WaitForVarnoLog(root_, "Save receipts in data base OK!", 20000)) << diagnostics();
    const std::string rows = SqliteRows(receiptsDb(), "SELECT FD_NUMBER FROM RECEIPTS;");
    const uint32_t fd = static_cast<uint32_t>(std::stoul(rows));

    // The storage: the first line at full settlement, the marked one at
    // full prepayment.
    varno_.kill();
    stopCore();
    EXPECT_EQ((std::vector<uint64_t>{4, 1}), signs(archived(fd)));
}
