// The menu trees: the standard edition's tree, the transport editions' tree
// with the bank-terminal tree, the special-payment-methods and
// buyer-requisites trees, and the look-ups that pick the tree in use by the
// current root id. Every entry is always built; what a register shows is left
// to the visibility rules.
#include "EncodeConvertor.h"
#include "ami.h"
#include "menu.h"

#include "logstore/logstore.h"

#include <cstddef>
#include <functional>

namespace {

// One entry of a listing: its depth below the tree's current item at the
// start of the walk, its id, kind and UTF-8 caption. A null caption is the
// screen layer's name for the id. A row with id kHook is no entry: the walk
// climbs to its depth and runs the walk's hook there.
struct Row {
    // A row may go at most one level deeper than the row before it, and only when that row is a
    // submenu. The walk climbs by this number but goes down only through ITEM_SUBMENU rows, so a
    // larger jump would put the entry under whatever item is current.
    int depth;
    // Apart from naming the entry, the id is what GoDown receives to enter a submenu just created.
    // Ids repeat across trees, for example 242 in both kSpecPayTree and kBuyerTree, so an id alone
    // does not tell which tree an entry belongs to.
    int id;
    // Decides whether the walk descends after creating the entry. Hook rows carry A only to fill
    // the field, as the hook test leaves the loop body before the type is read.
    ITEM_TYPE type;
    // Literals are converted to CP866 on the way into the tree, while a name taken from
    // Lcd::getMenuName is stored as it comes, without conversion.
    const char* caption;
};

// Must stay outside the ids used by real entries. The walk tests for it before it looks up a
// caption, so this value never reaches Lcd::getMenuName or CreateSubMenu.
constexpr int kHook = -1;
constexpr ITEM_TYPE S = ITEM_SUBMENU;
constexpr ITEM_TYPE A = ITEM_ACTION;

// Creates the rows under the current item, going down into each submenu for
// the rows that follow it one level deeper, and leaves the tree on the item
// it started from.
template <size_t N>
void buildRows(MenuTree& tree, const Row (&rows)[N], const std::function<void()>& hook = {})
{
    // Counts how many levels the walk now stands below its starting item. In kStandardTree it is 1
    // after row 2 and 2 after row 8; rows 9 and 10 sit at depth 2 and move nothing, then row 16 at
    // depth 0 makes the tree go up twice.
    int depth = 0;
    for (const Row& r : rows) {
        // Runs before the hook test as well, so a hook row closes the submenus above it in the
        // table. A submenu with no rows of its own is also left here, because its next sibling has
        // a smaller depth than the counter.
        for (; depth > r.depth; --depth)
            tree.GoUp();
        // The hook finds the parent of the finished submenu as the current item. It must leave the
        // tree on that same item: the counter knows nothing of moves made inside the hook, and the
        // following rows would land in the wrong place.
        if (r.id == kHook) {
            if (hook)
                hook();
            continue;
        }
        const std::string caption = r.caption ? toCp866(r.caption) : Lcd::getMenuName(static_cast<Lcd::MENU_ID>(r.id));
        tree.CreateSubMenu(caption, r.type, r.id);
        if (r.type == ITEM_SUBMENU) {
            // The entry has to exist before it can be entered, so this follows CreateSubMenu. The
            // move and the counter change together; if one were skipped, the later climbs would
            // stop at the wrong level.
            tree.GoDown(r.id);
            ++depth;
        }
    }
    // Tables often end inside a submenu. kTransportTree ends at depth 1 under "Система", and
    // without this climb the kBenefits rows added next to the same tree would hang there instead
    // of in the root.
    for (; depth > 0; --depth)
        tree.GoUp();
}

// Makes the tree's root current and gives it its own id and caption.
void setRoot(MenuTree& tree, int id, const char* caption)
{
    // Depth 0 in a table means directly below the current item, so the tree has to stand on its
    // root before buildRows is called. The id given here must match the case in getCurMenu that
    // selects the tree: 223, 240 or 258.
    tree.current = tree.root;
    tree.root->id = id;
    tree.root->caption = toCp866(caption);
}

// The standard edition's tree; the hook row is where the EGAIS subscripts are
// filled, once "ЕГАИС" is complete.
const Row kStandardTree[] = {
    {0, 2, S, "Смена"},
    {1, 3, A, "Открыть смену"},
    {1, 4, A, "Закрыть смену"},
    {1, 5, A, "X-отчёт"},
    {1, 6, A, "Изъятие"},
    {1, 7, A, "Внесение"},
    {1, 8, S, "Копия документа"},
    {2, 9, A, "Последний"},
    {2, 10, A, "По номеру"},
    {0, 16, S, "Документы"},
    {1, 17, A, "Отчёт о текущем состоянии"},
    {1, 18, S, "Выгрузка документов ФН"},
    {2, 19, A, "Печать по номеру ФД"},
    {2, 20, A, "Печать всех документов"},
    {2, 21, A, "Записать ФД на флешку"},
    {2, 22, A, "Записать на флешку для ЦРПТ"},
    {1, 23, S, "Итоги регистраций"},
    {2, 25, A, "Напечатать все итоги"},
    {1, 26, A, "Чек коррекции"},
    {0, 27, S, "Расход и Возврат"},
    {1, 28, A, "Расход"},
    {1, 29, S, "Возврат"},
    {2, 30, A, "Возврат прихода"},
    {2, 31, A, "Возврат расхода"},
    {0, 32, S, "Система"},
    {1, 33, A, "Сменить  пользователя"},
    {1, 34, A, "Выключить кассу"},
    {1, 35, A, "Перезагрузить кассу"},
    {1, 36, S, "Логирование"},
    {2, 37, S, "Уровень"},
    {3, 38, A, "Ошибки"},
    {3, 39, A, "Предупреждения"},
    {3, 40, A, "Информация"},
    {3, 41, A, "Отладка"},
    {2, 42, A, "Записать лог на флешку"},
    {2, 43, A, "Отправить"},
    {1, 44, S, "Версия ПО"},
    {2, 45, A, "Обновление ПО"},
    {2, 46, A, "К пред. версии"},
    {1, 47, A, "Сохранить ПО на флешку"},
    {1, 48, A, "Полное обнуление ККТ"},
    {1, 49, S, "Пользователи"},
    {2, 50, A, "Добавить нового пользователя"},
    {2, 51, A, "Редактировать"},
    {2, 52, A, "Удалить"},
    {1, 63, A, "Удалить все товары"},
    {1, 66, A, "Диагностика"},
    {0, 67, S, "Настройки"},
    {1, 68, S, "Регистрация ККТ"},
    {2, 69, A, "Регистрация"},
    {2, 70, A, "Данные юр.лица"},
    {2, 71, A, "Смена ОФД"},
    {2, 73, A, "Замена ФН"},
    {2, 74, A, "Удалить ФН"},
    {2, 75, A, "Снятие с учета"},
    {2, 78, A, "Настройка ККТ"},
    {2, 76, A, "Отправка в ОФД"},
    {2, 72, A, "Настройка ОФД"},
    {2, 77, A, "Отменить"},
    {2, 79, A, "КПП"},
    {1, 80, S, "Подключение к интернету"},
    {2, 81, S, "Ethernet"},
    {3, 82, A, "Состояние"},
    {3, 83, A, "Настройка"},
    {2, 84, S, "Wi-Fi"},
    {3, 85, A, "Состояние"},
    {3, 86, A, "Настройка"},
    {2, 87, S, "2G"},
    {3, 88, A, "Подключить"},
    {3, 89, A, "Отключить"},
    {1, 90, S, "Дата и время"},
    {2, 91, A, "Текущая дата"},
    {2, 92, A, "Часовой пояс"},
    {1, 93, S, "Оборудование"},
    {2, 101, S, "Банковский терминал"},
    {3, 102, A, "Состояние"},
    {3, 103, A, "Тип терминала"},
    {3, 104, S, "Сервисные операции"},
    {4, 105, S, "Загрузка ключей"},
    {5, 108, A, "Рабочие"},
    {5, 106, A, "По умолчанию"},
    {5, 107, A, "Мастер"},
    {4, 109, A, "Загрузка параметров"},
    {4, 110, A, "Проверка соединения"},
    {4, 112, A, "EMV данные"},
    {4, 111, A, "Информация о параметрах"},
    {4, 113, S, "Операции для кассира"},
    {5, 114, A, "Отмена последней"},
    {5, 115, A, "Сверка итогов"},
    {5, 116, A, "Проверка соединения"},
    {5, 117, A, "Краткий отчёт"},
    {5, 118, A, "Полный отчёт"},
    {5, 121, A, "Перезагрузка"},
    {4, 122, S, "Настройка терминала"},
    {5, 123, A, "Дата и время"},
    {5, 124, A, "Сервисное меню"},
    {5, 125, A, "Сессия TMS"},
    {5, 126, A, "Активация терминала"},
    {2, 94, S, "Весы"},
    {3, 95, A, "Использовать тару"},
    {3, 96, S, "Моя тара"},
    {4, 97, A, "Добавить"},
    {4, 98, A, "Мои тары"},
    {4, 99, A, "Тара по умолчанию"},
    {3, 100, A, "Информация"},
    {2, 127, S, "Bluetooth"},
    {3, 128, A, "Включить"},
    {3, 129, A, "Отключить"},
    {3, 130, A, nullptr},
    {1, 132, A, "Печать тех. отчёта"},
    {1, 133, A, "Система налогообложения"},
    {1, 134, S, "Кабинет Орвика"},
    {2, 237, A, "Подключить"},
    {2, 238, A, "Отключить"},
    {2, 239, A, "Загрузить товары"},
    {1, 196, A, "Звук"},
    {1, 135, A, "Данные агента"},
    {1, 136, S, "Правила торговли"},
    {2, 143, A, "Цена табака"},
    {2, 148, S, "Маркировка"},
    {3, 149, A, "Проверка сканера"},
    {2, 142, S, "Суммовой режим"},
    {3, 150, A, "НДС"},
    {2, 178, S, "ЕГАИС"},
    {3, 179, A, "Продажа алкоголя"},
    {3, 180, S, "Настроить УТМ"},
    {4, 181, A, "Адрес сервера"},
    {4, 182, A, "Порт сервера"},
    {4, 183, A, "Время ожидания ответа"},
    {4, 184, A, "Проверить соединение"},
    {4, 185, A, "Печатать слип к чеку"},
    {3, 186, S, "Контроль продажи алкоголя"},
    {4, 187, A, "Контролировать время продажи"},
    {4, 188, A, "Разрешённое время"},
    {3, 189, A, "Загрузить МРЦ"},
    {2, kHook, A, nullptr},
    {2, 200, S, "Ввод веса товара"},
    {3, 201, A, "Включить"},
    {3, 202, A, "Выключить"},
    {2, 190, A, "Автоматическое изъятие"},
    {2, 191, A, "ЕНВД"},
    {2, 137, S, "Скидки"},
    {3, 138, S, "Добавить"},
    {4, 139, A, "Рублёвая"},
    {4, 140, A, "Процентная"},
    {3, 141, A, "Удалить"},
    {2, 192, A, "Схлопывание позиций"},
    {2, 195, A, "Загрузка товаров из облака"},
    {2, 193, A, "Продажа в суммовом режиме"},
    {0, 208, S, "Интернет магазин"},
    {1, 209, A, "Печать чека"},
};

// The transport editions' tree after its first, edition-dependent entry; the
// hook row is where the route's values are written, once "Данные маршрута"
// is complete.
const Row kTransportTree[] = {
    {0, 30, A, "Возврат прихода"},
    {0, 67, S, "Настройки"},
    {1, 80, S, "Подключение к интернету"},
    {2, 81, S, "Ethernet"},
    {3, 82, A, "Состояние"},
    {3, 83, A, "Настройка"},
    {2, 84, S, "Wi-Fi"},
    {3, 85, A, "Состояние"},
    {3, 86, A, "Настройка"},
    {2, 87, S, "2G"},
    {3, 88, A, "Подключить"},
    {3, 89, A, "Отключить"},
    {1, 134, S, "Кабинет Орвика"},
    {2, 237, A, "Подключить"},
    {2, 238, A, "Отключить"},
    {1, 93, S, "Оборудование"},
    {2, 101, S, "Банковский терминал"},
    {3, 102, A, "Состояние"},
    {3, 103, A, "Тип терминала"},
    {3, 104, S, "Сервисные операции"},
    {4, 105, S, "Загрузка ключей"},
    {5, 108, A, "Рабочие"},
    {5, 106, A, "По умолчанию"},
    {5, 107, A, "Мастер"},
    {4, 109, A, "Загрузка параметров"},
    {4, 110, A, "Проверка соединения"},
    {4, 112, A, "EMV данные"},
    {4, 111, A, "Информация о параметрах"},
    {4, 113, S, "Операции для кассира"},
    {5, 114, A, "Отмена последней"},
    {5, 115, A, "Сверка итогов"},
    {5, 116, A, "Проверка соединения"},
    {5, 117, A, "Краткий отчёт"},
    {5, 118, A, "Полный отчёт"},
    {5, 120, A, "Тест транс. карты"},
    {5, 121, A, "Перезагрузка"},
    {4, 122, S, "Настройка терминала"},
    {5, 123, A, "Дата и время"},
    {5, 124, A, "Сервисное меню"},
    {5, 125, A, "Сессия TMS"},
    {5, 126, A, "Активация терминала"},
    {2, 127, S, "Bluetooth"},
    {3, 128, A, "Включить"},
    {3, 129, A, "Отключить"},
    {3, 130, A, nullptr},
    {1, 132, A, "Технический отчёт"},
    {1, 36, S, "Логирование"},
    {2, 37, S, "Уровень"},
    {3, 38, A, "Ошибки"},
    {3, 39, A, "Предупреждения"},
    {3, 40, A, "Информация"},
    {3, 41, A, "Отладка"},
    {2, 42, A, "Записать лог на флешку"},
    {2, 43, A, "Отправить"},
    {1, 92, A, "Часовой пояс"},
    {1, 44, S, "Версия ПО"},
    {2, 45, A, "Обновление ПО"},
    {2, 46, A, "К пред. версии"},
    {1, 196, A, "Звук"},
    {1, 136, S, "Правила торговли"},
    {2, 193, A, nullptr},
    {2, 144, A, "Сортировка тарифов"},
    {2, 194, A, "Макс. стоимость"},
    {2, 150, A, "НДС"},
    {1, 212, S, "Данные маршрута"},
    {2, 213, A, nullptr},
    {2, 214, A, nullptr},
    {2, 215, A, nullptr},
    {2, 216, A, nullptr},
    {2, 217, A, nullptr},
    {2, 218, A, nullptr},
    {2, 219, A, nullptr},
    {2, 220, A, nullptr},
    {2, 221, A, nullptr},
    {2, 222, A, nullptr},
    {1, kHook, A, nullptr},
    {0, 32, S, "Система"},
    {1, 49, S, "Пользователи"},
    {2, 50, A, "Добавить нового пользователя"},
    {2, 51, A, "Редактировать"},
    {2, 52, A, "Удалить"},
    {1, 66, A, "Диагностика"},
};

// The bus edition's benefits, last in its root.
const Row kBenefits[] = {
    {0, 53, S, "Льготы"},
    {1, 54, A, "Добавить"},
    {1, 55, A, "Редактировать"},
    {1, 56, A, "Удалить"},
};

// A flat list whose ids 116, 114, 120 and 121 also occur deep in kTransportTree, under "Операции
// для кассира". The same operations are thus reachable from two places, and a changed id has to be
// changed in both tables.
const Row kBankTerminalTree[] = {
    {0, 116, A, "Проверка соединения"},
    {0, 114, A, "Отмена последней"},
    {0, 120, A, "Тест транс. карты"},
    {0, 121, A, "Перезагрузка"},
};

// Two groups, one for a single position and one for the whole receipt. Entries 242 and 243 are
// repeated in kBuyerTree at the top level, so code that meets them must look at the current root
// id to know where it is.
const Row kSpecPayTree[] = {
    {0, 224, S, "На позицию"},
    {1, 225, A, "Скидка"},
    {1, 226, A, "Предопл. 100%"},
    {1, 227, A, "Предоплата"},
    {1, 228, A, "Аванс"},
    {1, 229, A, "Кредит 100%"},
    {1, 230, A, "Кредит"},
    {1, 231, A, "Оплата кредита"},
    {0, 232, S, "На чек"},
    {1, 233, A, "Зачёт предопл."},
    {1, 234, A, "Данные агента"},
    {1, 241, S, "Отправить чек"},
    {2, 242, A, "Чек в СМС"},
    {2, 243, A, "Email покуп-я"},
    {1, 235, A, "Покупатель юр. лицо"},
};

// Holds the same two ids and captions as the "Отправить чек" submenu of kSpecPayTree; keep the two
// in step.
const Row kBuyerTree[] = {
    {0, 242, A, "Чек в СМС"},
    {0, 243, A, "Email покуп-я"},
};

} // namespace

// The mutex is held for the whole build, so a reader that takes it never meets a half-filled tree.
// It has to be recursive, because additional_menu_trees_create locks it again on the same thread.
void Menu::menu_tree_create()
{
    std::lock_guard<std::recursive_mutex> lock(treeMutex);
    authRequired = true;  // the new tree is used only after a login
    mainTree.current = mainTree.root;
    // The hook row comes at depth 2, straight after the last row of entry 178. When
    // updateEgaisMenu runs, that submenu is complete and the tree stands on its parent, entry 136;
    // the rows from 200 onwards are not there yet.
    buildRows(mainTree, kStandardTree, [this] { updateEgaisMenu(); });
    additional_menu_trees_create();
}

// Builds the main tree in three parts: one entry that depends on the edition, the shared table,
// and the benefits for the edition that is not the courier's. The bank-terminal tree is filled
// here for both editions, whereas menu_tree_create leaves it alone.
void Menu::menu_transport_tree_create()
{
    std::lock_guard<std::recursive_mutex> lock(treeMutex);
    authRequired = true;
    const AmI* edition = AmI::instance("");
    mainTree.current = mainTree.root;
    // The entry is made directly, not from a table, and being an action it is not entered. The
    // root therefore stays current, and the rows of kTransportTree follow it as siblings.
    if (edition->aCourier())
        mainTree.CreateSubMenu(toCp866("Продажа"), ITEM_ACTION, 257);
    else
        mainTree.CreateSubMenu(toCp866("Маршрут"), ITEM_ACTION, 256);
    // The hook row has depth 1, so updateRouteDataMenu runs with "Настройки" (67) current, after
    // entries 213 to 222 have been created under 212.
    buildRows(mainTree, kTransportTree, [this] { updateRouteDataMenu(); });
    // Relies on the previous buildRows having returned to the root; the depth 0 row of kBenefits
    // then becomes the last entry of the main tree.
    if (!edition->aCourier())
        buildRows(mainTree, kBenefits);

    setRoot(bankTerminalTree, 258, "Банк. терминал");
    buildRows(bankTerminalTree, kBankTerminalTree);

    // The other transport edition gets neither the special-payment nor the buyer tree from this
    // builder.
    if (edition->aCourier())
        additional_menu_trees_create();
}

// Both tree builders call this while already holding treeMutex, and the second lock by the same
// thread just nests.
void Menu::additional_menu_trees_create()
{
    std::lock_guard<std::recursive_mutex> lock(treeMutex);
    // Each root is set before its rows are built, since setRoot also moves the tree to the place
    // where those rows belong.
    setRoot(specPayTree, 223, "Специальные методы оплаты");
    buildRows(specPayTree, kSpecPayTree);
    setRoot(buyerTree, 240, "Реквизиты покупателя");
    buildRows(buyerTree, kBuyerTree);
}

// The id is returned by value and the lock ends with the call, so another thread may switch the
// root before the caller uses it.
Lcd::MENU_ID Menu::getCurRootId()
{
    std::lock_guard<std::recursive_mutex> lock(treeMutex);
    logDBG_c(0, "%s CUR ROOT ID : %d", __func__, curRootId);
    return static_cast<Lcd::MENU_ID>(curRootId);
}

// Maps curRootId to one of the four trees. The pointer outlives the lock taken here, so a caller
// that goes on to read the tree should hold treeMutex itself, as getCurItemID and getCurChilds do
// around this call.
MenuTree* Menu::getCurMenu()
{
    std::lock_guard<std::recursive_mutex> lock(treeMutex);
    switch (curRootId) {
    case 244:
        logDBG_c(0, "%s ROOT", __func__);
        return &mainTree;
    case 223:
        logDBG_c(0, "%s SPEC_CLC_METHOD", __func__);
        return &specPayTree;
    case 240:
        logDBG_c(0, "%s BUYERS_DATA", __func__);
        return &buyerTree;
    case 258:
        return &bankTerminalTree;
    // An unlisted id yields null, not a default tree, so callers have to test the result. A new
    // tree needs its root id added to this switch.
    default:
        logERR_c(0, "%s UNKNOWN ROOT ID !!!", __func__);
        return nullptr;
    }
}

// Returns the current item itself, not its id, or null when the root id is unknown.
MenuItem* Menu::getCurItemID()
{
    std::lock_guard<std::recursive_mutex> lock(treeMutex);
    MenuTree* tree = getCurMenu();
    return tree ? tree->current : nullptr;
}

// The names are returned by value, so the caller can draw them after the lock is gone. An unknown
// root id gives an empty list, the same as an item without children.
std::vector<std::string> Menu::getCurChilds()
{
    std::lock_guard<std::recursive_mutex> lock(treeMutex);
    MenuTree* tree = getCurMenu();
    return tree ? tree->GetSubMenuNames() : std::vector<std::string>();
}
