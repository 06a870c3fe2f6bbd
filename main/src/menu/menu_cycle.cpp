// The main menu cycle: one level of a tree drawn per pass, one key read, the
// guards of the fiscal submenus, and the leaves handed to the dispatcher.
// The tree is walked under treeMutex; key waits, dialogs and item actions run
// without it, so the visibility calls of other threads are never held up by
// a cashier who does not press a key.
#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "goods.h"
#include "menu.h"
#include "scales.h"
#include "users.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr MenuId kNoGuard = 1;  // no guarded item has this id
constexpr long long kScalesWarningUs = 5000000;

enum : MenuId {
    ID_SHIFT = 2,
    ID_DOCUMENTS = 16,
    ID_EXPENSE_AND_RETURN = 27,
    ID_EXPENSE = 28,
    ID_RETURN_OF_INCOME = 30,
    ID_RETURN_OF_EXPENSE = 31,
    ID_LOG_LEVEL = 37,
    ID_KKT_REGISTRATION = 68,
    ID_REGISTRATION = 69,
    ID_EQUIPMENT = 93,
    ID_SCALES = 94,
    ID_BLUETOOTH = 127,
    ID_TRADE_RULES = 136,
    ID_SPEC_PAY_ROOT = 223,
    ID_BANK_TERMINAL_ROOT = 258,
    ID_ROUTE = 256,
};

// Leaves whose action changes what the main tree shows.
const std::vector<MenuId> kRefreshAfter = {3,  4,  50,  52,  55,  56,  69,  73,  75,  76,  78,  88,  89,  95, 97,
                                           98, 102, 103, 128, 129, 130, 179, 185, 187, 193, 201, 202, 237, 238};
// Leaves whose action changes what the status bar shows.
const std::vector<MenuId> kStatusBarAfter = {48, 82, 83, 85, 86, 91, 92, 237, 238};

bool contains(const std::vector<MenuId>& ids, MenuId id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool belowFiscal(const Config& cfg) { return cfg.STAGE == 0 || cfg.STAGE == 1; }

// The numbered digit keys 1-9; 0 for any other code.
int digitOf(int key)
{
    static const int codes[] = {KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
    for (int n = 0; n < 9; ++n)
        if (codes[n] == key)
            return n + 1;
    return 0;
}

void message(Menu& m, const char* l1, const char* l2, const char* l3)
{
    m.lcd->lcd_draw_info_mess(l1, l2, l3, " ", "");
    m.wait(KEY_ENTER, KEY_CANCEL, 0);
}

// The level title to the status bar, and the screen type of the menu.
void showTitle(Menu& m, MenuTree& tree)
{
    Display::StatusBarParam bar;
    {
        std::lock_guard<std::recursive_mutex> lock(m.treeMutex);
        bar.text = tree.current->id == MENU_ROOT_ID ? std::string(CP866_TEXT("Главное меню")) : tree.current->caption;
    }
    m.lcd->displaySetStatusBar(bar, Display::BAR_UPDATE_TXT);
    m.lcd->displaySetScreenType(SCREEN_MAIN_MENU);
}

MenuId currentId(Menu& m, MenuTree& tree)
{
    std::lock_guard<std::recursive_mutex> lock(m.treeMutex);
    return tree.current->id;
}

void toRoot(Menu& m, MenuTree& tree, int& cursor)
{
    std::lock_guard<std::recursive_mutex> lock(m.treeMutex);
    cursor = 1;
    tree.current = tree.root;
}

// Back to the parent with the cursor on the item that was current.
void toParent(Menu& m, MenuTree& tree, int& cursor)
{
    std::lock_guard<std::recursive_mutex> lock(m.treeMutex);
    cursor = tree.current->GetIndexOfItm();
    tree.GoUp();
}

// Expense and return items need an open shift and no sale receipt left
// unfinished.
void returnCheck(Menu& m, MenuTree& tree, int& cursor)
{
    const bool shiftOpen = AmI::instance(m.config.ARTICLE)->aCourier() ||
                           (belowFiscal(m.config) ? m.config.SHIFT_TIMER == 1 : m.bios->rus()->isShiftOpen_get());
    auto unfinished = [&m] { return m.goods && m.goods->positions && !m.goods->positions->positions.empty(); };
    if (!shiftOpen) {
        message(m, CP866_TEXT("Смена"), CP866_TEXT("закрыта"), " ");
        if (unfinished())
            message(m, CP866_TEXT("Открыт"), CP866_TEXT("чек"), CP866_TEXT("продажи"));
        m.wait(KEY_ENTER, KEY_CANCEL, 0);
        toRoot(m, tree, cursor);
        return;
    }
    if (!unfinished())
        return;
    message(m, CP866_TEXT("Открыт"), CP866_TEXT("чек"), CP866_TEXT("продажи"));
    if (unfinished()) {
        m.wait(KEY_ENTER, KEY_CANCEL, 0);
        toRoot(m, tree, cursor);
    }
}

// Checks of entering the shift, document and expense submenus; `guard` keeps
// the submenu they last ran for, so keys inside it do not run them again.
void runGuards(Menu& m, MenuTree& tree, int& cursor, MenuId& guard)
{
    const MenuId id = currentId(m, tree);
    if (id == ID_SHIFT || id == ID_DOCUMENTS || id == ID_EXPENSE_AND_RETURN) {
        if (belowFiscal(m.config)) {
            guard = kNoGuard;
            if (id == ID_EXPENSE_AND_RETURN)
                returnCheck(m, tree, cursor);
            return;
        }
        if (id == guard)
            return;
        // The status is refreshed for the next look; this one reads the
        // cached flags. The thread holds the client, not the menu.
        std::thread([bios = m.bios] { bios->getStatusBIOS(); }).detach();
        if (!m.fn_connect_status())
            toParent(m, tree, cursor);
        const std::shared_ptr<BIOS::RUS> rus = m.bios->rus();
        if (!rus->isFiscalMode_get()) {
            message(m, CP866_TEXT("Не фискальный"), CP866_TEXT("режим"), " ");
            toRoot(m, tree, cursor);
        }
        if (rus->isPostFiscalMode_get() && currentId(m, tree) == ID_SHIFT) {
            message(m, CP866_TEXT("ФН"), CP866_TEXT("закрыт"), " ");
            toRoot(m, tree, cursor);
        }
        if (currentId(m, tree) == ID_EXPENSE_AND_RETURN)
            returnCheck(m, tree, cursor);
        guard = id;
        return;
    }
    if (id == ID_RETURN_OF_INCOME && belowFiscal(m.config)) {
        returnCheck(m, tree, cursor);
        return;
    }
    guard = kNoGuard;
}

// Cancel at the main root: the sale screen while a shift is open; false
// when it was not entered.
bool enterSale(Menu& m)
{
    if (AmI::instance(m.config.ARTICLE)->aBus())
        return false;
    const bool allowed =
        m.bios->rus()->isShiftOpen_get() || (belowFiscal(m.config) && m.config.SHIFT_TIMER != 0);
    if (!allowed)
        return false;
    m.scanToInput = 1;
    if (m.printer)
        m.printer->operation_kind = 1;
    m.receipt.type_set(Receipt_new::SALE);
    // 4 is the cashier leaving the screen; -1 a screen that cannot run,
    // which would otherwise be called again for ever.
    for (;;) {
        const int result = m.sale();
        m.drainRequests();
        if (result == 4)
            break;
        if (result == -1) {
            logWARN_c(0, "%s sale screen unavailable", "menuCycle");
            break;
        }
    }
    m.Correct_tree_visibility(nullptr);
    m.scanToInput = 0;
    return true;
}

// A leaf's action, then back to its level (to "Логирование" for a log level).
// Returns true when the cycle ends with it.
bool runLeaf(Menu& m, MenuTree& tree, int& cursor, MenuId id)
{
    m.item_action_by_id(static_cast<Lcd::MENU_ID>(id));
    m.lcd->displayClear();
    if (contains(kRefreshAfter, id))
        m.Correct_tree_visibility(nullptr);
    if (id == ID_EXPENSE || id == ID_RETURN_OF_INCOME || id == ID_RETURN_OF_EXPENSE)
        m.lcd->lcd_draw_buyer_mess(CP866_TEXT("Добро"), CP866_TEXT("Пожаловать!"));
    if (contains(kStatusBarAfter, id))
        m.wakeStatusBar();
    {
        std::lock_guard<std::recursive_mutex> lock(m.treeMutex);
        // The action may already have left the leaf (a refresh climbs out of
        // a hidden item); then its level stays as it is.
        if (tree.current->type == ITEM_ACTION && tree.current->parent) {
            toParent(m, tree, cursor);
            if (tree.current->id == ID_LOG_LEVEL && tree.current->parent)
                toParent(m, tree, cursor);
        }
    }
    if (tree.root->id == ID_SPEC_PAY_ROOT) {
        logDBG_c(0, "%s", CP866_TEXT("Выход после действия из SPEC_CLC_METHOD дерева!"));
        m.wakeStatusBar();
        return true;
    }
    return false;
}

}  // namespace

void Menu::menuCycle(MenuTree& tree)
{
    if (!lcd || !keypad || !bios || !bios->rus() || !tree.root || !tree.current) {
        logERR_c(0, "%s Null ptr!", "menuCycle");
        return;
    }
    if (authRequired) {
        if (!cloud || !cloud->isSiteServerResolved()) {
            lcd->lcd_draw_mess(CP866_TEXT("Интернет"), CP866_TEXT("соединение"), CP866_TEXT("отсутствует"), " ", 0);
            wait(KEY_ENTER, KEY_CANCEL, 0);
        }
        bool isAdmin = false;
        bool isUserChanged = false;
        authorization(isAdmin, isUserChanged);
        first_start();
    }
    const MenuId rootId = tree.root->id;
    int cursor = 1;
    MenuId guard = kNoGuard;
    curRootId = rootId;
    showTitle(*this, tree);

    for (;;) {
        if (AmI::instance(config.ARTICLE)->aBus()) {
            Users* users = Users::instance();
            if (authRequired) {
                bool isAdmin = false;
                bool isUserChanged = false;
                authorization(isAdmin, isUserChanged);
                {
                    std::lock_guard<std::recursive_mutex> lock(treeMutex);
                    tree.current = tree.root;
                }
                if (users->isAdmin(user.password))
                    continue;
                saleRouteWrapper();
            }
            if (!config.CURRENT_ROUTE.empty() && users->isCashier(user.password) &&
                rootId != ID_BANK_TERMINAL_ROOT)
                item_action_by_id(static_cast<Lcd::MENU_ID>(ID_ROUTE));
        }

        drainRequests();
        std::vector<MenuItemData> rows;
        {
            std::lock_guard<std::recursive_mutex> lock(treeMutex);
            curRootId = rootId;
            rows = tree.GetSubMenuNamesWithIncative();
        }
        const int count = static_cast<int>(rows.size());
        if (cursor > count)
            cursor = 1;
        if (cursor < 1)
            cursor = count;
        lcd->lcd_draw_menu(rows, static_cast<unsigned>(cursor));

        const int key = keypad->key1_get(0);
        if (key == -1)
            continue;

        const MenuId shownId = currentId(*this, tree);
        if (shownId == ID_BLUETOOTH || shownId == ID_TRADE_RULES)
            Correct_tree_visibility(nullptr);

        bool entered = false;  // by Enter or a digit
        const int digit = digitOf(key);
        if (key == KEY_CANCEL) {
            bool atRoot;
            {
                std::lock_guard<std::recursive_mutex> lock(treeMutex);
                atRoot = tree.current == tree.root;
            }
            if (atRoot && rootId == MENU_ROOT_ID) {
                if (enterSale(*this))
                    cursor = 1;
            } else if (atRoot) {
                logDBG_c(0, "%s", CP866_TEXT("Выход из неосновного меню по кнопке Отмена"));
                return;
            } else {
                toParent(*this, tree, cursor);
            }
        } else if (key == KEY_ARROW_DOWN) {
            ++cursor;
        } else if (key == KEY_ARROW_UP) {
            --cursor;
        } else if (key == KEY_MENU) {
            std::lock_guard<std::recursive_mutex> lock(treeMutex);
            tree.current = tree.root;
        } else if (digit != 0) {
            const unsigned index = static_cast<unsigned>(digit - 1);
            MenuId id = MENU_NO_ITEM_ID;
            {
                std::lock_guard<std::recursive_mutex> lock(treeMutex);
                if (tree.IsSubMnuItmVisbl(index)) {
                    id = tree.GetSubMenuIDByIndex(static_cast<int>(index));
                    tree.GoDown(id);
                }
            }
            if (id == MENU_NO_ITEM_ID) {
                logDBG_c(0, "SKIP. INVISIBLE SUBMENU SELECTED!");
                continue;
            }
            fastKeyCntInc();
            cursor = 1;
            if (!isGoDownAvailable(static_cast<Lcd::MENU_ID>(id))) {
                std::lock_guard<std::recursive_mutex> lock(treeMutex);
                tree.GoUp();
            }
            entered = true;
        } else if (key == KEY_ENTER) {
            MenuId id = MENU_NO_ITEM_ID;
            {
                std::lock_guard<std::recursive_mutex> lock(treeMutex);
                if (!tree.IsEnd() && tree.GoDown(rows[static_cast<size_t>(cursor - 1)].name))
                    id = tree.current->id;
            }
            if (id != MENU_NO_ITEM_ID) {
                cursor = 1;
                if (!isGoDownAvailable(static_cast<Lcd::MENU_ID>(id))) {
                    std::lock_guard<std::recursive_mutex> lock(treeMutex);
                    tree.GoUp();
                }
                entered = true;
            }
        }

        if (entered) {
            std::lock_guard<std::recursive_mutex> lock(treeMutex);
            if (tree.current->id == ID_LOG_LEVEL)
                cursor = getLogLevel_c();
        }

        runGuards(*this, tree, cursor, guard);

        MenuId id;
        bool leaf;
        {
            std::lock_guard<std::recursive_mutex> lock(treeMutex);
            id = tree.current->id;
            leaf = tree.current->type == ITEM_ACTION;
        }
        if (leaf && runLeaf(*this, tree, cursor, id))
            return;

        {
            std::lock_guard<std::recursive_mutex> lock(treeMutex);
            if (tree.current->id == ID_KKT_REGISTRATION) {
                for (MenuItem* child : tree.current->children)
                    if (child->id == ID_REGISTRATION)
                        child->caption = config.CLOUD_REG_STATUS <= 1 ? std::string(CP866_TEXT("Регистрация"))
                                                                      : std::string(CP866_TEXT("Продолжить"));
            }
        }
        showTitle(*this, tree);
    }
}

bool Menu::isGoDownAvailable(Lcd::MENU_ID id)
{
    switch (static_cast<MenuId>(id)) {
    case ID_EQUIPMENT:
        Correct_tree_visibility(nullptr);
        return true;
    case ID_SCALES: {
        logDBG_c(0, "%s SETTINGS_EQUIPMENT_ID_SCALES", "isGoDownAvailable");
        Scales& scale = visibilityScales ? *visibilityScales : scales;
        if (scale.isConnected()) {
            Correct_tree_visibility(nullptr);
            return true;
        }
        lcd->lcd_draw_info_mess({CP866_TEXT("Подключите"), CP866_TEXT("весы"), CP866_TEXT("для работы")},
                                NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, KEY_CANCEL, kScalesWarningUs);
        return false;
    }
    default:
        return true;
    }
}

void Menu::createMenu()
{
    const AmI* edition = AmI::instance("");
    if (edition->aBus() || edition->aCourier()) {
        // The route items edit the first route row: a fresh bus register gets one.
        createDefaultRouteData();
        menu_transport_tree_create();
    } else {
        menu_tree_create();
    }
    Correct_tree_visibility(nullptr);
}
