// The menu trees as built: every tree dumped as its listing (ids, captions,
// kinds, order), the places the listings single out, and the look-ups that
// pick the tree of the current root id.
#include "EncodeConvertor.h"
#include "ami.h"
#include "test_menu_fixture.h"

#include <functional>
#include <sstream>

namespace {

// Captions are held in CP866 while the literals of this test are UTF-8, so texts pass through here
// before they are compared. The error code is dropped: a caption that fails to convert shows up as
// a text that differs from the listing.
std::string utf8(const std::string& cp866)
{
    EncodeConvertor conv;
    int err = 0;
    return conv.CP866toUTF8(cp866, &err);
}

// One line per item below `item`, two spaces of indent per level:
// - id "caption" (submenu)
void dumpChildren(const MenuItem* item, int depth, std::ostringstream& out)
{
    // Walks depth first: an item's line is written before its children's, and siblings come in
    // vector order. The listing therefore fixes nesting and order as well as ids and captions, and
    // moving an entry changes the dump even when nothing else does.
    for (const MenuItem* c : item->children) {
        // The indent follows the depth: top entries have depth 0 and no blanks, while item 9,
        // below 8, which is below 2, has depth 2 and starts after four blanks.
        out << std::string(2 * depth, ' ') << "- " << c->id << " \"" << utf8(c->caption) << "\""
            << (c->type == ITEM_SUBMENU ? " (submenu)" : "") << "\n";
        dumpChildren(c, depth + 1, out);
    }
}

// The root has no line of its own, so its id and caption need checks of their own in the tests. A
// tree with no entries gives an empty string.
std::string dump(const MenuTree& tree)
{
    std::ostringstream out;
    dumpChildren(tree.root, 0, out);
    return out.str();
}

// Items of the subtree that are hidden or carry a subscript.
void notBare(const MenuItem* item, std::vector<int>& found)
{
    // The starting item is tested too, so a hidden root would be reported. Ids are collected
    // parent first and in sibling order, which is the order expected lists must use. An item that
    // is both hidden and subscripted is added once.
    if (!item->visible || !item->subscript.empty())
        found.push_back(item->id);
    for (const MenuItem* c : item->children)
        notBare(c, found);
}

// Keeps the order of the items, so comparing the result with a list checks the order of a level
// and not just its members.
std::vector<int> ids(const std::vector<MenuItem*>& items)
{
    std::vector<int> out;
    for (const MenuItem* i : items)
        out.push_back(i->id);
    return out;
}

// The overload for rows, built on the single-string one. It keeps order and count, so an empty
// list stays empty and a row keeps its index.
std::vector<std::string> utf8(const std::vector<std::string>& texts)
{
    std::vector<std::string> out;
    for (const std::string& t : texts)
        out.push_back(utf8(t));
    return out;
}

// Compared as a whole with dump(), so each blank counts: the text starts right after the opening
// bracket, ends with a line break as the last item does, and 33 has two blanks inside its caption.
// Ids need not ascend; 78, for example, stands before 76 because the listing shows position.
const char* const kStandardTree = R"(- 2 "Смена" (submenu)
  - 3 "Открыть смену"
  - 4 "Закрыть смену"
  - 5 "X-отчёт"
  - 6 "Изъятие"
  - 7 "Внесение"
  - 8 "Копия документа" (submenu)
    - 9 "Последний"
    - 10 "По номеру"
- 16 "Документы" (submenu)
  - 17 "Отчёт о текущем состоянии"
  - 18 "Выгрузка документов ФН" (submenu)
    - 19 "Печать по номеру ФД"
    - 20 "Печать всех документов"
    - 21 "Записать ФД на флешку"
    - 22 "Записать на флешку для ЦРПТ"
  - 23 "Итоги регистраций" (submenu)
    - 25 "Напечатать все итоги"
  - 26 "Чек коррекции"
- 27 "Расход и Возврат" (submenu)
  - 28 "Расход"
  - 29 "Возврат" (submenu)
    - 30 "Возврат прихода"
    - 31 "Возврат расхода"
- 32 "Система" (submenu)
  - 33 "Сменить  пользователя"
  - 34 "Выключить кассу"
  - 35 "Перезагрузить кассу"
  - 36 "Логирование" (submenu)
    - 37 "Уровень" (submenu)
      - 38 "Ошибки"
      - 39 "Предупреждения"
      - 40 "Информация"
      - 41 "Отладка"
    - 42 "Записать лог на флешку"
    - 43 "Отправить"
  - 44 "Версия ПО" (submenu)
    - 45 "Обновление ПО"
    - 46 "К пред. версии"
  - 47 "Сохранить ПО на флешку"
  - 48 "Полное обнуление ККТ"
  - 49 "Пользователи" (submenu)
    - 50 "Добавить нового пользователя"
    - 51 "Редактировать"
    - 52 "Удалить"
  - 63 "Удалить все товары"
  - 66 "Диагностика"
- 67 "Настройки" (submenu)
  - 68 "Регистрация ККТ" (submenu)
    - 69 "Регистрация"
    - 70 "Данные юр.лица"
    - 71 "Смена ОФД"
    - 73 "Замена ФН"
    - 74 "Удалить ФН"
    - 75 "Снятие с учета"
    - 78 "Настройка ККТ"
    - 76 "Отправка в ОФД"
    - 72 "Настройка ОФД"
    - 77 "Отменить"
    - 79 "КПП"
  - 80 "Подключение к интернету" (submenu)
    - 81 "Ethernet" (submenu)
      - 82 "Состояние"
      - 83 "Настройка"
    - 84 "Wi-Fi" (submenu)
      - 85 "Состояние"
      - 86 "Настройка"
    - 87 "2G" (submenu)
      - 88 "Подключить"
      - 89 "Отключить"
  - 90 "Дата и время" (submenu)
    - 91 "Текущая дата"
    - 92 "Часовой пояс"
  - 93 "Оборудование" (submenu)
    - 101 "Банковский терминал" (submenu)
      - 102 "Состояние"
      - 103 "Тип терминала"
      - 104 "Сервисные операции" (submenu)
        - 105 "Загрузка ключей" (submenu)
          - 108 "Рабочие"
          - 106 "По умолчанию"
          - 107 "Мастер"
        - 109 "Загрузка параметров"
        - 110 "Проверка соединения"
        - 112 "EMV данные"
        - 111 "Информация о параметрах"
        - 113 "Операции для кассира" (submenu)
          - 114 "Отмена последней"
          - 115 "Сверка итогов"
          - 116 "Проверка соединения"
          - 117 "Краткий отчёт"
          - 118 "Полный отчёт"
          - 121 "Перезагрузка"
        - 122 "Настройка терминала" (submenu)
          - 123 "Дата и время"
          - 124 "Сервисное меню"
          - 125 "Сессия TMS"
          - 126 "Активация терминала"
    - 94 "Весы" (submenu)
      - 95 "Использовать тару"
      - 96 "Моя тара" (submenu)
        - 97 "Добавить"
        - 98 "Мои тары"
        - 99 "Тара по умолчанию"
      - 100 "Информация"
    - 127 "Bluetooth" (submenu)
      - 128 "Включить"
      - 129 "Отключить"
      - 130 "Подключение устройства"
  - 132 "Печать тех. отчёта"
  - 133 "Система налогообложения"
  - 134 "Кабинет Орвика" (submenu)
    - 237 "Подключить"
    - 238 "Отключить"
    - 239 "Загрузить товары"
  - 196 "Звук"
  - 135 "Данные агента"
  - 136 "Правила торговли" (submenu)
    - 143 "Цена табака"
    - 148 "Маркировка" (submenu)
      - 149 "Проверка сканера"
    - 142 "Суммовой режим" (submenu)
      - 150 "НДС"
    - 178 "ЕГАИС" (submenu)
      - 179 "Продажа алкоголя"
      - 180 "Настроить УТМ" (submenu)
        - 181 "Адрес сервера"
        - 182 "Порт сервера"
        - 183 "Время ожидания ответа"
        - 184 "Проверить соединение"
        - 185 "Печатать слип к чеку"
      - 186 "Контроль продажи алкоголя" (submenu)
        - 187 "Контролировать время продажи"
        - 188 "Разрешённое время"
      - 189 "Загрузить МРЦ"
    - 200 "Ввод веса товара" (submenu)
      - 201 "Включить"
      - 202 "Выключить"
    - 190 "Автоматическое изъятие"
    - 191 "ЕНВД"
    - 137 "Скидки" (submenu)
      - 138 "Добавить" (submenu)
        - 139 "Рублёвая"
        - 140 "Процентная"
      - 141 "Удалить"
    - 192 "Схлопывание позиций"
    - 195 "Загрузка товаров из облака"
    - 193 "Продажа в суммовом режиме"
- 208 "Интернет магазин" (submenu)
  - 209 "Печать чека"
)";

// The transport tree after its first entry, the same on both editions.
const char* const kTransportTree = R"(- 30 "Возврат прихода"
- 67 "Настройки" (submenu)
  - 80 "Подключение к интернету" (submenu)
    - 81 "Ethernet" (submenu)
      - 82 "Состояние"
      - 83 "Настройка"
    - 84 "Wi-Fi" (submenu)
      - 85 "Состояние"
      - 86 "Настройка"
    - 87 "2G" (submenu)
      - 88 "Подключить"
      - 89 "Отключить"
  - 134 "Кабинет Орвика" (submenu)
    - 237 "Подключить"
    - 238 "Отключить"
  - 93 "Оборудование" (submenu)
    - 101 "Банковский терминал" (submenu)
      - 102 "Состояние"
      - 103 "Тип терминала"
      - 104 "Сервисные операции" (submenu)
        - 105 "Загрузка ключей" (submenu)
          - 108 "Рабочие"
          - 106 "По умолчанию"
          - 107 "Мастер"
        - 109 "Загрузка параметров"
        - 110 "Проверка соединения"
        - 112 "EMV данные"
        - 111 "Информация о параметрах"
        - 113 "Операции для кассира" (submenu)
          - 114 "Отмена последней"
          - 115 "Сверка итогов"
          - 116 "Проверка соединения"
          - 117 "Краткий отчёт"
          - 118 "Полный отчёт"
          - 120 "Тест транс. карты"
          - 121 "Перезагрузка"
        - 122 "Настройка терминала" (submenu)
          - 123 "Дата и время"
          - 124 "Сервисное меню"
          - 125 "Сессия TMS"
          - 126 "Активация терминала"
    - 127 "Bluetooth" (submenu)
      - 128 "Включить"
      - 129 "Отключить"
      - 130 "Подключение устройства"
  - 132 "Технический отчёт"
  - 36 "Логирование" (submenu)
    - 37 "Уровень" (submenu)
      - 38 "Ошибки"
      - 39 "Предупреждения"
      - 40 "Информация"
      - 41 "Отладка"
    - 42 "Записать лог на флешку"
    - 43 "Отправить"
  - 92 "Часовой пояс"
  - 44 "Версия ПО" (submenu)
    - 45 "Обновление ПО"
    - 46 "К пред. версии"
  - 196 "Звук"
  - 136 "Правила торговли" (submenu)
    - 193 "Продажа в суммовом режиме"
    - 144 "Сортировка тарифов"
    - 194 "Макс. стоимость"
    - 150 "НДС"
  - 212 "Данные маршрута" (submenu)
    - 213 "Код кондуктора"
    - 214 "Номер наряда"
    - 215 "Номер рейса"
    - 216 "Бортовой номер"
    - 217 "Код маршрута"
    - 218 "Зона начала поездки"
    - 219 "ГТС транс. средства"
    - 220 "Номер ТС"
    - 221 "Тип ТС"
    - 222 "Код перевозчика"
- 32 "Система" (submenu)
  - 49 "Пользователи" (submenu)
    - 50 "Добавить нового пользователя"
    - 51 "Редактировать"
    - 52 "Удалить"
  - 66 "Диагностика"
)";

// Joined to the end of the shared transport listing for the bus edition. Its first line has no
// indent, so 53 continues the top level as the fifth entry after 32.
const char* const kBenefits = R"(- 53 "Льготы" (submenu)
  - 54 "Добавить"
  - 55 "Редактировать"
  - 56 "Удалить"
)";

// These four ids also occur under 113 in the transport main tree, but here 116 leads and 114
// follows, so the order cannot be taken over from there. Item 120 has no counterpart in the
// standard listing.
const char* const kBankTerminalTree = R"(- 116 "Проверка соединения"
- 114 "Отмена последней"
- 120 "Тест транс. карты"
- 121 "Перезагрузка"
)";

// Items 242 and 243 appear here under 241 and again at the top of the buyer tree. An id is
// therefore distinct within one tree but not across the trees, and a search has to start from the
// right root.
const char* const kSpecPayTree = R"(- 224 "На позицию" (submenu)
  - 225 "Скидка"
  - 226 "Предопл. 100%"
  - 227 "Предоплата"
  - 228 "Аванс"
  - 229 "Кредит 100%"
  - 230 "Кредит"
  - 231 "Оплата кредита"
- 232 "На чек" (submenu)
  - 233 "Зачёт предопл."
  - 234 "Данные агента"
  - 241 "Отправить чек" (submenu)
    - 242 "Чек в СМС"
    - 243 "Email покуп-я"
  - 235 "Покупатель юр. лицо"
)";

// The same two rows as submenu 241 of the payment tree, here one step below the root, so they are
// listed without indent.
const char* const kBuyerTree = R"(- 242 "Чек в СМС"
- 243 "Email покуп-я"
)";

} // namespace

// Adds the choice of the tree builder to MenuTest. make() alone leaves the main tree without
// entries, which a test of a single builder relies on; tests that need a filled menu go through
// built() instead.
class MenuTreesTest : public MenuTest {
protected:
    // A Menu of the edition of `article` ("" the standard one) with its
    // trees built as start-up builds them.
    Menu& built(const std::string& article)
    {
        // The article is stored first, because the branch below chooses the builder by the
        // edition, and the edition has to be settled by then.
        storeArticle(article);
        Menu& m = make();
        const AmI* edition = AmI::instance("");
        // Bus and courier share one builder. The listings expect it to tell the two apart itself:
        // the first entry is 256 or 257, and the benefits, payment and buyer entries depend on the
        // edition.
        if (edition->aBus() || edition->aCourier())
            m.menu_transport_tree_create();
        else
            m.menu_tree_create();
        return m;
    }
};

TEST_F(MenuTreesTest, StandardTreeIsItsListing)
{
    Menu& m = built("");
    // dump() returns a std::string, so the pointers to the listings are compared by content. These
    // three trees are filled by the one call of the standard builder.
    EXPECT_EQ(kStandardTree, dump(m.mainTree));
    EXPECT_EQ(kSpecPayTree, dump(m.specPayTree));
    EXPECT_EQ(kBuyerTree, dump(m.buyerTree));
    EXPECT_TRUE(m.authRequired);

    // Before the visibility rules: six top entries, every item shown, no
    // subscript yet but the alcohol settings' (the builder ends with their
    // refresh), and the builder left on the root.
    EXPECT_EQ((std::vector<int>{2, 16, 27, 32, 67, 208}), ids(m.mainTree.root->children));
    EXPECT_EQ(m.mainTree.root, m.mainTree.current);
    EXPECT_EQ(MENU_ROOT_ID, m.mainTree.root->id);
    EXPECT_EQ("root", m.mainTree.root->caption);
    for (MenuTree* t : {&m.mainTree, &m.specPayTree, &m.buyerTree}) {
        std::vector<int> found;
        notBare(t->root, found);
        // The five ids lie below 178: 179 directly, 183 and 185 through 180, 187 and 188 through
        // 186. They are named in walking order, so moving one of these submenus changes this list
        // as well as the listing.
        if (t == &m.mainTree)
            EXPECT_EQ((std::vector<int>{179, 183, 185, 187, 188}), found);
        else
            EXPECT_TRUE(found.empty()) << found.front();
    }

    // The bank-terminal tree is the transport editions' only.
    EXPECT_EQ(MENU_ROOT_ID, m.bankTerminalTree.root->id);
    EXPECT_TRUE(m.bankTerminalTree.root->children.empty());

    // 130's caption is the screen layer's name for it.
    const MenuItem* bt = m.mainTree.root->FindItmById(130);
    // Stops the test here when 130 is missing, since the next lines read through the pointer.
    ASSERT_NE(nullptr, bt);
    // Checked twice on purpose: the first line ties the caption to the screen layer's name, the
    // second to the text itself. If the name changed in both places together, the first would
    // still pass and the second would fail.
    EXPECT_EQ(Lcd::getMenuName(static_cast<Lcd::MENU_ID>(130)), bt->caption);
    EXPECT_EQ("Подключение устройства", utf8(bt->caption));

    // Equal captions: "Добавить" is a submenu under "Скидки" and an action
    // under "Моя тара".
    EXPECT_EQ(ITEM_SUBMENU, m.mainTree.root->FindItmById(138)->type);
    EXPECT_EQ((std::vector<int>{139, 140}), ids(m.mainTree.root->FindItmById(138)->children));
    EXPECT_EQ(ITEM_ACTION, m.mainTree.root->FindItmById(97)->type);
}

TEST_F(MenuTreesTest, CashierCheckOfTheConnectionIs116Not110)
{
    Menu& m = built("");
    MenuTree& t = m.mainTree;
    // Each step goes from the current item to one of its children, so the ids must be given from
    // the top down: settings, equipment, bank terminal, service operations. A failed step ends the
    // test, as the later ones depend on it.
    for (int id : {67, 93, 101, 104})
        ASSERT_TRUE(t.GoDown(id)) << id;
    // Both rows read "Проверка соединения"; the one the cashier opens in
    // "Операции для кассира" is 116.
    EXPECT_EQ("3. Проверка соединения", utf8(t.root->FindItmById(110)->GetNameWithNo()));
    ASSERT_TRUE(t.GoDown(113));
    const std::vector<std::string> rows = m.getCurChilds();
    // The six are 114 to 118 and 121. The count is asserted before the third row is read by its
    // index.
    ASSERT_EQ(6u, rows.size());
    EXPECT_EQ("3. Проверка соединения", utf8(rows[2]));
    // Goes down by the row's text, number included, as the screen shows it. The text alone would
    // fit 110 as well; the level the tree stands on makes it 116.
    ASSERT_TRUE(t.GoDown(rows[2]));
    // An action becomes the current item just as a submenu does, so the current item need not have
    // children.
    EXPECT_EQ(116, m.getCurItemID()->id);
    EXPECT_EQ(ITEM_ACTION, m.getCurItemID()->type);
}

TEST_F(MenuTreesTest, TransportTreesAreTheirListings)
{
    // front() on an empty vector is undefined, so both article lists are checked before the table
    // below is filled from them.
    ASSERT_FALSE(AmI::_busArticles.empty());
    ASSERT_FALSE(AmI::_courierArticles.empty());
    struct Case {
        const char* edition;
        std::string article;
        std::string main;  // the whole main tree's listing
        std::vector<int> top;
        bool additionalTrees;
    } cases[] = {
        {"courier", AmI::_courierArticles.front(), std::string("- 257 \"Продажа\"\n") + kTransportTree,
         {257, 30, 67, 32}, true},
        {"bus", AmI::_busArticles.front(), std::string("- 256 \"Маршрут\"\n") + kTransportTree + kBenefits,
         {256, 30, 67, 32, 53}, false},
    };
    // Each round builds a Menu of its own for the article, and the reference m belongs to that
    // round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edition);
        Menu& m = built(c.article);
        EXPECT_EQ(c.main, dump(m.mainTree));
        EXPECT_EQ(c.top, ids(m.mainTree.root->children));
        EXPECT_TRUE(m.authRequired);
        EXPECT_EQ(m.mainTree.root, m.mainTree.current);
        EXPECT_EQ(MENU_ROOT_ID, m.mainTree.root->id);
        EXPECT_EQ("root", m.mainTree.root->caption);

        // The bank-terminal root gets an id of its own here, where the standard edition leaves the
        // default. The look-up by the current root id depends on 258.
        EXPECT_EQ(258, m.bankTerminalTree.root->id);
        EXPECT_EQ("Банк. терминал", utf8(m.bankTerminalTree.root->caption));
        EXPECT_EQ(kBankTerminalTree, dump(m.bankTerminalTree));

        // Without a current route the route data keep empty subscripts and
        // nothing is hidden before the visibility rules.
        std::vector<int> found;
        notBare(m.mainTree.root, found);
        // The streamed front() is evaluated only when the expectation fails, that is when the list
        // has an element, so an empty list is never read.
        EXPECT_TRUE(found.empty()) << found.front();

        if (c.additionalTrees) {
            EXPECT_EQ(223, m.specPayTree.root->id);
            EXPECT_EQ(kSpecPayTree, dump(m.specPayTree));
            EXPECT_EQ(240, m.buyerTree.root->id);
            EXPECT_EQ(kBuyerTree, dump(m.buyerTree));
        } else {
            // The bus edition leaves these two roots untouched, with the default id and the plain
            // caption "root" instead of 223 and 240.
            for (const MenuTree* t : {&m.specPayTree, &m.buyerTree}) {
                EXPECT_EQ(MENU_ROOT_ID, t->root->id);
                EXPECT_EQ("root", t->root->caption);
                EXPECT_TRUE(t->root->children.empty());
            }
        }
        // Lets go of this round's Menu before the next article is stored and the next Menu made.
        // The reference m must not be used after this line.
        menu.reset();
    }
}

TEST_F(MenuTreesTest, AdditionalTreesGetTheirRoots)
{
    // Made without built(), so no other builder has run. That gives the empty main tree at the end
    // its meaning: this call fills the two additional trees and leaves the main one alone.
    Menu& m = make();
    m.additional_menu_trees_create();
    EXPECT_EQ("Специальные методы оплаты", utf8(m.specPayTree.root->caption));
    EXPECT_EQ("Реквизиты покупателя", utf8(m.buyerTree.root->caption));
    EXPECT_EQ(m.specPayTree.root, m.specPayTree.current);
    EXPECT_EQ(m.buyerTree.root, m.buyerTree.current);
    // 241 lies below 232 and not directly below the root, so finding it shows that the search goes
    // down through the levels.
    EXPECT_EQ(ITEM_SUBMENU, m.specPayTree.root->FindItmById(241)->type);
    // The main tree is another builder's.
    EXPECT_TRUE(m.mainTree.root->children.empty());
}

TEST_F(MenuTreesTest, LookUpsFollowTheCurrentRootId)
{
    // Set before the look-ups run, since their own log lines are part of what is checked.
    setLogLevel_c(LOGSTORE_DEBUG);
    Menu& m = built(AmI::_courierArticles.front());  // all four trees filled
    // A null tree marks a root id that no tree answers to; an empty child list goes with it. The
    // main tree's 244 is the value of MENU_ROOT_ID, as the check of the root's id at the end of
    // the loop confirms.
    struct Case {
        int rootId;
        MenuTree* tree;
        std::vector<std::string> children;
        const char* log;  // the look-up's line, "" none
    } cases[] = {
        {244, &m.mainTree, {"1. Продажа", "2. Возврат прихода", "3. Настройки", "4. Система"}, "getCurMenu ROOT"},
        {223, &m.specPayTree, {"1. На позицию", "2. На чек"}, "getCurMenu SPEC_CLC_METHOD"},
        {240, &m.buyerTree, {"1. Чек в СМС", "2. Email покуп-я"}, "getCurMenu BUYERS_DATA"},
        {258,
         &m.bankTerminalTree,
         {"1. Проверка соединения", "2. Отмена последней", "3. Тест транс. карты", "4. Перезагрузка"},
         ""},
        {245, nullptr, {}, "getCurMenu UNKNOWN ROOT ID !!!"},
        {0, nullptr, {}, "getCurMenu UNKNOWN ROOT ID !!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rootId);
        // Writing this one field is all it takes to change the menu in use; the trees themselves
        // are not touched between the rounds.
        m.curRootId = c.rootId;
        EXPECT_EQ(c.rootId, static_cast<int>(m.getCurRootId()));
        EXPECT_TRUE(logged("getCurRootId CUR ROOT ID : " + std::to_string(c.rootId)));
        EXPECT_EQ(c.tree, m.getCurMenu());
        // In spite of its name the call returns the item and not its id: the current item of the
        // selected tree, or null when the root id selects none.
        EXPECT_EQ(c.tree ? c.tree->current : nullptr, m.getCurItemID());
        EXPECT_EQ(c.children, utf8(m.getCurChilds()));
        if (*c.log) {
            EXPECT_TRUE(logged(c.log)) << c.log;
        }
        if (c.tree) {
            EXPECT_EQ(c.rootId, c.tree->root->id);
        }
    }
    // An unknown root id finds no item and moves no tree.
    for (MenuTree* t : {&m.mainTree, &m.specPayTree, &m.buyerTree, &m.bankTerminalTree})
        t->current = t->root->children.front();
    // The trees now stand on their first child and no longer on the root. A look-up that put a
    // position back to the root would otherwise go unnoticed; the dump taken here guards the
    // entries in the same way.
    const std::string standard = dump(m.mainTree);
    m.curRootId = 245;
    EXPECT_EQ(nullptr, m.getCurMenu());
    EXPECT_EQ(nullptr, m.getCurItemID());
    EXPECT_TRUE(m.getCurChilds().empty());
    // The unknown id is left as it is: the look-ups report it but do not replace it with a valid
    // one.
    EXPECT_EQ(245, static_cast<int>(m.curRootId));
    for (MenuTree* t : {&m.mainTree, &m.specPayTree, &m.buyerTree, &m.bankTerminalTree})
        EXPECT_EQ(t->root->children.front(), t->current) << t->root->id;
    EXPECT_EQ(standard, dump(m.mainTree));
    // Back to the roots, because the rows are read below the current item. The last check needs
    // the buyer tree on its root, and 242, where it stood, has no children.
    for (MenuTree* t : {&m.mainTree, &m.specPayTree, &m.buyerTree, &m.bankTerminalTree})
        t->current = t->root;

    // The bank-terminal tree's look-up writes no line of its own.
    const std::string log = logText();
    EXPECT_EQ(std::string::npos, log.find("getCurMenu BANK"));

    // A level with every child hidden reads "NO ITEMS".
    m.curRootId = 240;
    // 242 and 243 are the buyer tree's whole top level. With both hidden the result is one row of
    // text, which differs from the empty list an unknown root id gives, so a caller cannot take an
    // empty list as the sign of a level with nothing to show.
    ASSERT_TRUE(m.buyerTree.TreeSetInvisibleItems({242, 243}));
    EXPECT_EQ((std::vector<std::string>{"NO ITEMS"}), m.getCurChilds());
}

