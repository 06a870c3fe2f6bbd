// Menu operations of the transport edition: route data, the driver's shift
// report and the transport settings (the route and ticket sale are in
// menu_transport_sale.cpp). All run on the menu thread; the route store and
// the ticket-counter row are the process-wide AR stores.
#include "ami.h"
#include "ar_atp.h"
#include "ar_store.h"
#include "constants.h"
#include "loader.h"
#include "menu.h"

#include <cstdio>
#include <thread>

namespace {

std::string decimal(long long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    return text;
}

// The route written back as row 1. A store that fails is logged under
// `name` and leaves the row as it was (false).
bool storeRoute(const AR::RoutesBase::Route& route, const char* name)
{
    try {
        AR::RoutesBase::instance()->update(1, route);
        return true;
    } catch (const ActiveRecord::ActiveRecordException& e) {
        AR::logException(name, e);
        return false;
    }
}

// "Start a new shift?": Enter clears the ticket counters, Cancel keeps them.
void askNewShift(Menu& m, AR::ATPbase& atp)
{
    m.lcd->lcd_draw_info_mess({CP866_TEXT("Начать"), CP866_TEXT("новую"), CP866_TEXT("смену?")},
                              NOTIFICATION_CLOSE_SHIFT, "");
    if (m.wait(KEY_ENTER, KEY_CANCEL, 0) == KEY_ENTER)
        atp.clearShift();
}

}  // namespace

bool Menu::getCurrentRouteData(AR::RoutesBase::Route& route)
{
    try {
        std::vector<AR::RoutesBase::Route> routes;
        AR::RoutesBase::instance()->selectAll(routes);
        if (routes.empty())
            return false;
        route = routes.front();
        return true;
    } catch (const ActiveRecord::ActiveRecordException& e) {
        AR::logException("getCurrentRouteData", e);
        return false;
    }
}

KEYS Menu::setRouteData(Lcd::MENU_ID id, int64_t& value)
{
    CorrectionData d;
    d.minLength = 1;
    d.maxLength = 12;
    d.value = decimal(value);
    d.caption = Lcd::getMenuName(id);
    return static_cast<KEYS>(getNumberParam(d, value));
}

namespace {

// One numeric route item: the current route's field edited and written back
// as row 1. A store that fails leaves the row and the item as they were.
void editRouteField(Menu& m, int id, int64_t AR::RoutesBase::Route::*field, const char* name)
{
    AR::RoutesBase::Route route;
    if (!m.getCurrentRouteData(route))
        return;
    if (m.setRouteData(static_cast<Lcd::MENU_ID>(id), route.*field) == 0 || !storeRoute(route, name))
        return;
    m.mainTree.updateSubscriptById(id, decimal(route.*field));
}

using Route = AR::RoutesBase::Route;

}  // namespace

void Menu::setInspectorId()
{
    editRouteField(*this, 213, &Route::inspectorId, "setInspectorId");
}

void Menu::setDriverId()
{
    editRouteField(*this, 214, &Route::driverId, "setDriverId");
}

void Menu::setRunId()
{
    editRouteField(*this, 215, &Route::runId, "setRunId");
}

void Menu::setTailNumber()
{
    editRouteField(*this, 216, &Route::tailNumber, "setTailNumber");
}

void Menu::setRouteId()
{
    editRouteField(*this, 217, &Route::routeId, "setRouteId");
}

void Menu::setStartZone()
{
    editRouteField(*this, 218, &Route::startZone, "setStartZone");
}

void Menu::setVechicleId()
{
    editRouteField(*this, 220, &Route::vehicleId, "setVechicleId");
}

void Menu::setOperatorId()
{
    editRouteField(*this, 222, &Route::operatorId, "setOperatorId");
}

void Menu::updateRouteDataMenu()
{
    Route route;
    if (!getCurrentRouteData(route))
        return;
    const std::pair<int, int64_t> numbers[] = {
        {213, route.inspectorId}, {214, route.driverId}, {215, route.runId},      {216, route.tailNumber},
        {217, route.routeId},     {218, route.startZone}, {220, route.vehicleId}, {222, route.operatorId},
    };
    for (const auto& n : numbers)
        mainTree.updateSubscriptById(n.first, decimal(n.second));
    mainTree.updateSubscriptById(219, route.plateNumber);
    mainTree.updateSubscriptById(221, toCp866(route.getVechicleType()));
}

// The one route row that the route items edit, on a bus register's empty table.
void Menu::createDefaultRouteData()
{
    const AmI* edition = AmI::instance("");
    if (!edition || !edition->aBus())
        return;
    try {
        AR::RoutesBase* routes = AR::RoutesBase::instance();
        std::vector<Route> rows;
        routes->selectAll(rows);
        if (!rows.empty())
            return;
        routes->insert(Route());
    } catch (const ActiveRecord::ActiveRecordException& e) {
        AR::logException("createDefaultRouteData", e);
    }
}

// A change of driver starts a new shift silently; the same driver is asked.
// The row's failures reach the route sale, which logs them and ends.
void Menu::checkDriver()
{
    AR::ATPbase* atp = AR::ATPbase::instance();
    const std::string driver = atp->get<std::string>(AR::ATPbase::DRIVER_ID);
    if (driver != user.tabNumber) {
        atp->clearShift();
        atp->set(AR::ATPbase::DRIVER_ID, user.tabNumber);
        return;
    }
    if (lcd)
        askNewShift(*this, *atp);
}

bool Menu::loadRoutesBlocking(uint32_t goodsCount)
{
    const std::shared_ptr<Lcd> screen = lcd;
    if (goodsCount == 0 || !screen)
        return false;
    auto loader = std::make_shared<Loader>(*screen, 120, goodsCount);
    std::shared_ptr<Loader> previous;
    {
        // Under the lock with the loader, so that a step counts towards the loader it holds.
        std::lock_guard<std::mutex> lock(routeLoaderMutex);
        routesExpected.store(goodsCount);
        routesLoaded.store(0);
        previous = std::move(routeLoader);
        routeLoader = loader;
        routeLoaderStarted = false;
    }
    // A progress step may still hold the old one; it goes with the last reference.
    if (previous)
        previous->finish();
    previous.reset();
    char third[32];
    std::snprintf(third, sizeof third, "0 %s %u", CP866_TEXT("из"), goodsCount);
    loader->setStrings(CP866_TEXT("Идёт загрузка маршрутов"), CP866_TEXT("из Кабинета Орвика"), third,
                       NOTIFICATION_LOADING_DEFINED);
    // Goods counted before the loader runs cannot finish it: a download
    // already complete here would otherwise wait out its time-out. Then the
    // loader goes, so that later goods draw nothing over the result.
    bool complete;
    {
        std::lock_guard<std::mutex> lock(routeLoaderMutex);
        complete = routesLoaded.load() >= goodsCount;
        if (complete)
            routeLoader.reset();
        else
            routeLoaderStarted = true;
    }
    if (complete || loader->runBlocking() == Loader::FINISHED) {
        screen->lcd_draw_info_mess({CP866_TEXT("Загрузка"), CP866_TEXT("завершена"), ""}, NOTIFICATION_OK, "");
        wait(KEY_ENTER, KEY_CANCEL, 5000000);
        return true;
    }
    const std::vector<std::string> advice = {
        CP866_TEXT("Маршруты не загружены:"),
        CP866_TEXT("1. Проверьте подключение к"),
        CP866_TEXT("интернету. Можете подключиться с"),
        CP866_TEXT("помощью wi-fi, проводного интернета"),
        CP866_TEXT("или сим-карты."),
        CP866_TEXT("2. Повторно подключите кассу"),
        CP866_TEXT("к Кабинету Орвика."),
        CP866_TEXT("Продолжить?"),
    };
    scrollScreen(advice, Lcd::scrollScreenParam_t{false, true, true, 4});
    return false;
}

void Menu::routeGoodLoaded()
{
    // The whole step under the lock: the download checks the count between
    // two steps, never inside one.
    std::lock_guard<std::mutex> lock(routeLoaderMutex);
    if (!routeLoader)
        return;
    const std::shared_ptr<Loader> loader = routeLoader;
    const uint32_t loaded = routesLoaded.fetch_add(1) + 1;
    const uint32_t expected = routesExpected.load();
    char third[40];
    std::snprintf(third, sizeof third, "%u %s %u", loaded, CP866_TEXT("из"), expected);
    loader->setStrings(CP866_TEXT("Идёт загрузка маршрутов"), CP866_TEXT("из Кабинета Орвика"), third,
                       NOTIFICATION_LOADING_DEFINED);
    loader->setProgress(loaded);
    if (loaded < expected)
        return;
    // The download has seen goods missing and is about to run its loader:
    // a finish before that would be lost.
    while (routeLoaderStarted && loader->getState() == Loader::CREATED)
        std::this_thread::yield();
    loader->finish();
}

KEYS Menu::atpReport()
{
    if (!lcd) {
        logERR_c(0, "%s lcd nullptr!", "atpReport");
        return static_cast<KEYS>(0);
    }
    try {
        AR::ATPbase* atp = AR::ATPbase::instance();
        const std::vector<std::string> lines = {
            CP866_TEXT("Водитель ") + user.tabNumber + ":",
            user.name,
            CP866_TEXT("Билетов: ") + decimal(atp->get<int64_t>(AR::ATPbase::TICKETS_AMOUNT)),
            CP866_TEXT("На сумму: ") + Convert::sumToString(atp->get<int64_t>(AR::ATPbase::TICKETS_SUM)) +
                CP866_TEXT(" руб."),
            std::string(10, ' ') + CP866_TEXT("[НАЧАТЬ НОВУЮ СМЕНУ?]"),
        };
        lcd->updateStatusBar(CP866_TEXT("Отчёт за смену"));
        const KEYS key = scrollScreen(lines, Lcd::scrollScreenParam_t{});
        if (key != KEY_ENTER)
            return key;
        askNewShift(*this, *atp);
        return KEY_ENTER;
    } catch (const ActiveRecord::ActiveRecordException& e) {
        AR::logException("atpReport", e);
        return static_cast<KEYS>(0);
    }
}

void Menu::setVechicleType()
{
    Route route;
    if (!getCurrentRouteData(route))
        return;
    std::vector<Lcd::item_selection> items = {
        {CP866_TEXT("1. Автобус"), 0}, {CP866_TEXT("2. Трамвай"), 0}, {CP866_TEXT("3. Троллейбус"), 0}};
    unsigned chosen = route.vehicleType;
    if (choose_radio_button(CP866_TEXT("Тип ТС"), items, chosen) != KEY_ENTER)
        return;
    route.vehicleType = static_cast<uint8_t>(chosen);
    if (!storeRoute(route, "setVechicleType"))
        return;
    mainTree.updateSubscriptById(221, toCp866(route.getVechicleType()));
}

// A refused write leaves the stored, the live and the working value as they were.
void Menu::selectSortTarif()
{
    static const char* const kName = "selectSortTarif";
    if (!readSetting(::SORT_TARIF, kName, "%s read SORT_TARIF fail!"))
        return;
    std::vector<Lcd::item_selection> items = {{CP866_TEXT("1.По стоимости"), 0}, {CP866_TEXT("2.По артикулу"), 0}};
    unsigned chosen = editConfig.SORT_TARIF + 1u;
    if (choose_radio_button(CP866_TEXT("Сортировка тарифов:"), items, chosen) != KEY_ENTER)
        return;
    if (chosen - 1 == editConfig.SORT_TARIF)
        return;
    const uint8_t was = editConfig.SORT_TARIF;
    editConfig.SORT_TARIF = static_cast<uint8_t>(chosen - 1);
    if (!storeSetting(::SORT_TARIF, kName))
        editConfig.SORT_TARIF = was;
}

void Menu::setPlateNumber()
{
    Route route;
    if (!getCurrentRouteData(route))
        return;
    CorrectionData d;
    d.keypadMode = KEYPAD_MODE_CYRILLIC | KEYPAD_MODE_DIGITS;
    d.minLength = 1;
    d.maxLength = 9;
    d.value = route.plateNumber;
    d.caption = CP866_TEXT("ГТС трансп. средства");
    lcd->updateStatusBar(d.caption);
    if (getDataPro(d, false) != KEY_ENTER)
        return;
    if (!Convert::isPlateNumberValid(d.value)) {
        lcd->lcd_draw_info_mess({CP866_TEXT("Введите ГТС"), CP866_TEXT("Пример:"), CP866_TEXT("Е123КХ198")},
                                NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, KEY_CANCEL, 3000000);
        return;
    }
    route.plateNumber = d.value;
    if (!storeRoute(route, "setPlateNumber"))
        return;
    mainTree.updateSubscriptById(219, route.plateNumber);
}
