// Visibility rules of the menu trees: every call starts from a wholly visible
// tree and hides what the register's present state does not allow, so the
// result never depends on an earlier call.
#include "EncodeConvertor.h"
#include "agentsDB.h"
#include "ami.h"
#include "ar_tares.h"
#include "bios.h"
#include "constants.h"
#include "g_log.h"
#include "menu.h"
#include "privileges.h"
#include "scales.h"
#include "sqlWrapper.h"
#include "users.h"

#include <bitset>
#include <vector>

namespace {

using Ids = std::vector<MenuId>;

// Appends without looking for duplicates. Several rules may name the same id, as 8, 135 and 208
// show, and the list handed to the tree can then hold it twice.
void add(Ids& hidden, std::initializer_list<MenuId> ids)
{
    hidden.insert(hidden.end(), ids.begin(), ids.end());
}

// Fewer than two of the low eight bits set.
bool singleTaxSystem(uint8_t taxSystems)
{
    // 0x01 has one bit and gives true, 0x03 has two and gives false; 0 also counts as single.
    return std::bitset<8>(taxSystems).count() < 2;
}

// Reading the tare table fails as an empty table.
bool tareTableEmpty()
{
    try {
        std::vector<AR::ScaleTareBase::Tare> tares;
        AR::ScaleTareBase::instance()->selectAll(tares);
        return tares.empty();
    } catch (const ActiveRecord::ActiveRecordException& e) {
        logERR_c(0, "ATPbase::%s exception:\t%s %ld %s", "tareTableEmpty", e.what(), e.line(), e.file().c_str());
        return true;
    }
}

// A benefit store that cannot be read counts as holding none.
bool noBenefits()
{
    try {
        return Privileges::instance()->count() < 1;
    } catch (const ActiveRecord::ActiveRecordException& e) {
        logERR_c(0, "Privileges::%s exception:\t%s %ld %s", "count", e.what(), e.line(), e.file().c_str());
        return true;
    }
}

}  // namespace

// Works in three stages: show the whole tree, gather the ids to hide, then hide them in one call
// and move the cursor out of anything hidden. The id of the root selects the rules, and a null
// tree means the main one.
void Menu::Correct_tree_visibility(MenuTree* tree)
{
    static const char* const fn = "Correct_tree_visibility";
    // Other threads (task manager, outside shift close) call this while the
    // menu thread may walk or draw the same tree.
    std::lock_guard<std::recursive_mutex> lock(treeMutex);
    // Returns before anything is reset, so the tree keeps the visibility it had.
    if (!bios || !bios->rus() || !goodsNew || !sqlWrapper) {
        logERR_c(0, "%s Null ptr!", fn);
        return;
    }
    MenuTree* t = tree ? tree : &mainTree;
    if (!t->root)
        return;
    const MenuId rootId = t->root->id;
    // This tree and the one with root 258 have no hiding rules: they are made wholly visible and
    // left so.
    if (rootId == 240) {
        logINFO_c(0, CP866_TEXT("%s:\t Изменение видимости дерева BUYERS_DATA:"), fn);
        t->root->SetVisibleRecursiveDown();
        return;
    }
    if (rootId == 258) {
        t->root->SetVisibleRecursiveDown();
        return;
    }

    Ids hidden;
    if (rootId == 223) {
        logINFO_c(0, CP866_TEXT("%s:\t Изменение видимости дерева Спец ФОРМЫ ОПЛАТЫ"), fn);
        t->root->SetVisibleRecursiveDown();
        int discounts = 0;
        if (goodsNew->isDiscountsDbEmpty(discounts))
            add(hidden, {225});
        // The two agent settings are refreshed before the test below reads them. The order inside
        // that test matters too: agentsDb is checked for null before it is asked for the count.
        sqlWrapper->updateOptimized(1, ::PAYING_AGENT_SIGN, &config);
        sqlWrapper->updateOptimized(1, ::SETTINGS_AGENTS_MASK, &config);
        if (config.PAYING_AGENT_SIGN == 0 || !agentsDb || agentsDb->getAvailable2ApplyAgentsCnt(config.AGENT_MASK) == 0)
            add(hidden, {234});
    } else {
        logINFO_c(0, CP866_TEXT("%s:\t Изменение видимости дерева ГЛАВНОГО МЕНЮ"), fn);
        t->root->SetVisibleRecursiveDown();
        // Only these two fields are refreshed here; mainTreeHidden takes the other config fields
        // as they stand in memory.
        sqlWrapper->updateOptimized(1, ::TAX_SYSTEMS, &config);
        sqlWrapper->updateOptimized(1, ::AGENT_MASK, &config);
        mainTreeHidden(hidden);
    }

    if (!hidden.empty())
        t->TreeSetInvisibleItems(hidden);
    // A cashier standing in a menu that has just gone lands on its nearest
    // visible ancestor.
    while (t->current && t->current != t->root && !t->current->visible) {
        // The climb ends at the first visible item or at the root. The break keeps the loop from
        // spinning when GoUp cannot move.
        if (!t->GoUp())
            break;
    }
}

// Only adds ids, so the rules combine as "hidden if any rule says so" and a later rule cannot
// bring an item back. Relies on the caller for the null check of bios->rus() and for holding
// treeMutex.
void Menu::mainTreeHidden(std::vector<MenuId>& hidden)
{
    const AmI* edition = AmI::instance(config.ARTICLE);
    const std::shared_ptr<BIOS::RUS> fs = bios->rus();
    const bool fiscal = fs->isFiscalMode_get();
    const bool postFiscal = fs->isPostFiscalMode_get();
    const bool fiscalStage = static_cast<uint64_t>(config.STAGE) >= 2;
    const bool singleTax = singleTaxSystem(config.TAX_SYSTEMS);
    // Only the low eight bits count: a mask of 0x100 is treated as no agent kind.
    const bool noAgentKind = (config.AGENT_MASK & 0xFF) == 0;

    // Edition and devices.
    if (!edition->aCourier() && noBenefits())
        add(hidden, {55, 56});
    // Exactly one of the pair is hidden, so the other stays available to the rules below.
    add(hidden, {config.IS_2G_UP ? 88 : 89});
    add(hidden, {200});
    if (config.BT_STATE)
        add(hidden, {128});
    else
        add(hidden, {129, 130});
    // A probe, when set, replaces the real check, just as visibilityScales replaces the menu's own
    // scales below.
    const bool revertStored = revertVersionProbe ? revertVersionProbe() : isRevertVerExist();
    if (!revertStored)
        add(hidden, {46});
    Scales& scale = visibilityScales ? *visibilityScales : scales;
    const bool scaleConnected = scale.isConnected();
    if (!scaleConnected || scale.scaleKind == 1)
        add(hidden, {94});
    // The tare table is read only for a connected scale of kind 2; otherwise the database is not
    // touched for it.
    if (scaleConnected && scale.scaleKind == 2) {
        if (!config.IS_TARE_USE)
            add(hidden, {96});
        if (tareTableEmpty())
            add(hidden, {98, 99});
    }

    // Fiscal state.
    if (fiscalStage) {
        // The order of the branches matters. The first two also need a nonzero FS_NUMBER_COUNT:
        // with 0, both flags set or both clear fall through to fallbackHidden, as does post-fiscal
        // without fiscal.
        if (config.FS_NUMBER_COUNT != 0 && fiscal && postFiscal) {
            add(hidden, {22, 2, 17, 26, 27, 68, 133, 135, 136});
        } else if (config.FS_NUMBER_COUNT != 0 && !fiscal && !postFiscal) {
            add(hidden, {22, 2, 27, 69, 70, 71, 75, 78, 76, 16, 133, 135});
        } else if (fiscal && !postFiscal && fs->isShiftOpen_get()) {
            add(hidden, {3, 69, 70, 73, 75, 78, 76, 17});
            if (config.KKT_MODE == 0)
                add(hidden, {22});
            // With the shift open, a receipt that already has positions also hides 133, even when
            // several tax systems are set. The closed-shift branch tests the tax systems alone.
            if (singleTax || !receipt.positions.empty())
                add(hidden, {133});
            if (noAgentKind)
                add(hidden, {135});
            if (!fs->getOFDdisconnect30days())
                add(hidden, {71});
        } else if (fiscal && !postFiscal) {
            add(hidden, {4, 5, 6, 7, 30, 26, 27, 69});
            if (config.KKT_MODE == 0)
                add(hidden, {22});
            if (singleTax)
                add(hidden, {133});
            if (noAgentKind)
                add(hidden, {135});
            if (config.KKT_MODE == 1)
                add(hidden, {71});
        } else {
            fallbackHidden(hidden);
        }
    } else {
        // Below stage 2 the shift is judged by SHIFT_TIMER, not by the fiscal store: 1 is open, 0
        // is closed unless FS_REPLACE_MODE is 1. That exception and other timer values go to
        // fallbackHidden.
        const bool open = config.SHIFT_TIMER == 1;
        if ((config.SHIFT_TIMER == 0 && config.FS_REPLACE_MODE != 1) || open) {
            if (open)
                add(hidden, {3, 16, 68, 17, 18, 23, 70, 71, 73, 75, 78, 76, 8});
            else
                add(hidden, {22, 208, 16, 4, 5, 6, 7, 27, 70, 71, 73, 75, 78, 76, 8});
            if (config.STAGE == 1)
                add(hidden, {26});
            if (singleTax)
                add(hidden, {133});
            if (noAgentKind)
                add(hidden, {135});
        } else {
            fallbackHidden(hidden);
        }
    }

    // Every state.
    if (!(config.IS_CABINET_ENABLE && fiscal && !postFiscal))
        add(hidden, {208});
    if (!fiscalStage || config.KKT_MODE == 1)
        add(hidden, {72});
    const int32_t cloud = config.CLOUD_REG_STATUS;
    if (cloud > 0)
        add(hidden, {191});
    // Worked values for a register not in fiscal mode: status 0 hides 77; 3 hides 191 and 2; 5
    // hides 191 and 77. Fiscal mode hides 77 whatever the status.
    if (cloud >= 1 && cloud <= 4)
        add(hidden, {2});
    if (cloud == 0 || cloud == 5 || fiscal)
        add(hidden, {77});
    unsigned users = 0;
    // A failed count is treated like a single user: 52 is hidden and 50 is left alone. With 8
    // users 50 is still shown, with 9 it goes.
    const bool counted = Users::instance()->countUsers(users);
    if (counted && users > 8)
        add(hidden, {50});
    if (!counted || users <= 1)
        add(hidden, {52});
    // Mode 3 has no case of its own and takes the default, which hides 113 alone.
    switch (config.TERMINAL_MODE) {
    case 0: add(hidden, {103, 104}); break;
    case 1: add(hidden, {104}); break;
    case 2: add(hidden, {113, 107, 106, 111}); break;
    case 4: add(hidden, {105, 109, 110, 111, 112}); break;
    default: add(hidden, {113}); break;
    }
    if (!fiscalStage)
        add(hidden, {74});
    // Unconditional, so 8 stays hidden also in the states whose lists above do not name it.
    add(hidden, {8});
    if (!config.FREE_PRICE_SALE && edition->aBus())
        add(hidden, {194, 150});
    if (!config.IS_CABINET_ENABLE)
        add(hidden, {238, 239});
    else
        add(hidden, {237});
    // CHECK_ALC_SALE_TIME matters only while SALE_ALCOHOL is on; with it off, this rule does not
    // add 188.
    if (!config.SALE_ALCOHOL)
        add(hidden, {180, 186, 189});
    else if (!config.CHECK_ALC_SALE_TIME)
        add(hidden, {188});

    // Only an administrator manages the users and the agent catalogue.
    if (!Users::instance()->isAdmin(user.password))
        add(hidden, {49, 135});
}

// Shared by both halves of the fiscal-state rules for combinations no other branch covers.
// FS_REPLACE_MODE decides which of 69 and 73 remains.
void Menu::fallbackHidden(std::vector<MenuId>& hidden)
{
    add(hidden, {16, 70, 71, 75, 78, 76});
    add(hidden, {config.FS_REPLACE_MODE == 1 ? 69 : 73});
}
