// The item dispatcher: turns a confirmed menu leaf into its work. The table
// below maps every item number to the branch that runs it; the frame checks
// the services, clears the cashier's text buffer and runs the branch. The
// shared steps are here too, for the branches to call. Menu thread only.
#include "EncodeConvertor.h"
#include "bios.h"
#include "logstore/logstore.h"
#include "menu.h"

#include <map>
#include <vector>

namespace {

// Both ends are inclusive, so a single item is written with its number twice: {17, 17} covers only
// item 17, while {19, 22} covers 19, 20, 21 and 22.
struct ItemSpan {
    int first;
    int last;
};

struct BranchRow {
    Menu::ItemBranch branch;
    std::vector<ItemSpan> items;
};

// One row per branch; a number in no row has no branch. Every number lies
// between 3 and 257.
const std::vector<BranchRow>& BranchRows()
{
    // The spans do not overlap, which is why some ranges are split around another row's items: 191
    // sits between {190, 190} and {192, 193}, and 73 to 75 between {69, 72} and {76, 79}. A new
    // span must keep this, because the lookup holds one branch per number.
    static const std::vector<BranchRow> rows = {
        {&Menu::shiftItems, {{3, 7}, {9, 10}}},
        {&Menu::documentItems, {{17, 17}, {19, 22}, {25, 26}}},
        {&Menu::expenseRefundItems, {{28, 28}, {30, 31}}},
        {&Menu::systemItems, {{33, 35}, {38, 43}, {45, 48}, {63, 63}, {66, 66}}},
        {&Menu::userItems, {{50, 52}}},
        {&Menu::benefitItems, {{54, 56}}},
        {&Menu::connectionDateItems, {{82, 83}, {85, 86}, {88, 89}, {91, 92}}},
        {&Menu::scalesBluetoothItems, {{95, 95}, {97, 100}, {128, 130}}},
        {&Menu::bankTerminalItems,
         {{102, 103}, {106, 112}, {114, 118}, {120, 121}, {123, 126}}},
        {&Menu::registrationItems, {{69, 72}, {76, 79}}},
        {&Menu::fsReplacementItems, {{73, 75}}},
        {&Menu::techReportTaxItems, {{132, 133}}},
        {&Menu::cloudCabinetItems, {{237, 239}}},
        {&Menu::tradeRuleItems,
         {{135, 135},
          {139, 141},
          {143, 143},
          {149, 150},
          {190, 190},
          {192, 193},
          {195, 196},
          {201, 202}}},
        {&Menu::envdModeItem, {{191, 191}}},
        {&Menu::alcoholItems, {{179, 179}, {181, 185}, {187, 189}}},
        {&Menu::saleExtraItems, {{225, 231}, {233, 235}}},
        {&Menu::routeOnlineStoreItems, {{144, 144}, {194, 194}, {209, 209}, {213, 222}, {256, 257}}},
        {&Menu::receiptDeliveryItems, {{242, 243}}},
        {&Menu::cardplugItems, {{15, 15}}},
    };
    return rows;
}

}  // namespace

// Gives nullptr for a number without a branch, such as 8, which falls between the spans {3, 7} and
// {9, 10}; the caller must test the result before calling through it.
Menu::ItemBranch Menu::itemBranch(Lcd::MENU_ID id)
{
    // Built once, on the first call, by expanding each span into single numbers. emplace leaves an
    // existing key alone, so if two rows claimed one number the earlier row would win silently.
    static const std::map<int, ItemBranch> byItem = [] {
        std::map<int, ItemBranch> m;
        for (const BranchRow& row : BranchRows())
            for (const ItemSpan& span : row.items)
                for (int item = span.first; item <= span.last; ++item)
                    m.emplace(item, row.branch);
        return m;
    }();
    const int item = static_cast<int>(id);
    // These limits repeat the lowest and highest numbers of the table. An item added outside them
    // stays unreachable until they are widened too.
    if (item < 3 || item > 257)
        return nullptr;
    const auto it = byItem.find(item);
    return it == byItem.end() ? nullptr : it->second;
}

// The result is -1 on every path, so a caller cannot learn from it whether a branch ran or how it
// ended.
int Menu::item_action_by_id(Lcd::MENU_ID id)
{
    if (!goodsNew || !sqlWrapper || !lcd) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return -1;
    }
    // Runs after the null check, since it needs lcd, and before the lookup, so the cashier's text
    // is cleared even for an item without a branch.
    lcd->lcd_clear(Lcd::DISPLAY_CASHIER);
    if (const ItemBranch branch = itemBranch(id))
        (this->*branch)(id);
    return -1;
}

// ---- shared steps ----

void Menu::fsPreCheck()
{
    if (fsOk)
        valid_fn_test();
}

// True for stages 0 and 1. The cast is unsigned, so a negative value would wrap to a huge number
// and give false.
bool Menu::belowFiscalStage() const { return static_cast<uint64_t>(config.STAGE) <= 1; }

void Menu::message(const std::string& l1, const std::string& l2, const std::string& l3, const std::string& l4)
{
    if (lcd)
        lcd->lcd_draw_info_mess(l1, l2, l3, l4, "");
}

KEYS Menu::confirmedMessage(const std::string& l1, const std::string& l2, const std::string& l3,
                            const std::string& l4)
{
    message(l1, l2, l3, l4);
    return wait(KEY_ENTER, KEY_CANCEL, 0);
}

bool Menu::shiftTooOld() { return valid_is_shift_24h() != 0; }

// Shows at most one warning per call and blocks in it until the wait for a key returns; the result
// tells the caller which case was met.
Menu::OfdDelay Menu::ofdDelayWarning()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus) {
        logERR_c(0, "%s Null ptr!", __PRETTY_FUNCTION__);
        return OfdDelay::silent;
    }
    rus->getOfdDisconnectStatus();  // refreshes the flags below; its answer does not matter
    // The longer delay is tested first, so it wins when both hold; the 20-day flag is then left as
    // it was.
    if (rus->getOFDdisconnect30days()) {
        rus->ofdDisconnectOther = false;
        rus->ofdDisconnect30Days = false;
        confirmedMessage(CP866_TEXT("Документы"), CP866_TEXT("не уходят в ОФД"), CP866_TEXT("30 дней,"),
                         CP866_TEXT("проверьте настройки"));
        return OfdDelay::ended;
    }
    if (rus->ofdDisconnect20Days) {
        rus->ofdDisconnectOther = false;
        rus->ofdDisconnect20Days = false;
        confirmedMessage(CP866_TEXT("Документы"), CP866_TEXT("не уходят в ОФД"), CP866_TEXT("20 дней,"),
                         CP866_TEXT("проверьте настройки"));
        return OfdDelay::warned;
    }
    return OfdDelay::silent;
}
