// The sale screen's side operations: the weighing screen of a weighed good,
// the scale's information, the trees of the special payment methods and of
// the buyer's requisites, and the tares.
#include "EncodeConvertor.h"
#include "ar_tares.h"
#include "goods.h"
#include "menu.h"
#include "scales.h"

#include "platform/ticks.h"

#include <cmath>
#include <thread>

namespace {
// A weight typed in kilograms with three decimals, in grams; 0 when left.
uint64_t weightEntry(Menu& m, const std::string& caption, uint64_t startGrams = 0)
{
    Menu::GET_SCREEN_CFG cfg;
    cfg.caption = caption;
    // Three decimals make the last digit one gram. With the limits below, the largest entry is
    // 99.999 kg, or 99999 g, which fits the int that weightFromScale() returns.
    cfg.precision = 3;
    cfg.maxInteger = 99;
    cfg.maxFraction = 999;
    cfg.value = static_cast<double>(startGrams) / 1000.0;
    const double kg = m.get_value(&cfg);
    if (cfg.key != KEY_ENTER || kg <= 0)
        return 0;
    // Rounded, not truncated: 1.005 * 1000.0 comes out just under 1005 in binary floating point,
    // and a plain cast would lose a gram.
    return static_cast<uint64_t>(std::llround(kg * 1000.0));
}
}  // namespace

uint64_t Menu::typedWeight() { return weightEntry(*this, CP866_TEXT("Вес, кг")); }

namespace {
// The weight read from the scale this often, in ticks of 10 ms.
constexpr uint32_t kWeighPeriodTicks = 20;

// The signed difference keeps working when the 32-bit tick counter wraps. With the deadline at 5
// and the counter at 0xFFFFFFFE the result is -7, not reached yet. It holds for deadlines less
// than 2^31 ticks away.
bool tickReached(uint32_t deadline) { return static_cast<int32_t>(Platform_Ticks() - deadline) >= 0; }
}  // namespace

// Only draws and does not wait for a key, so the periodic redraw of the weighing screen can call
// it. Callers that need the cashier to acknowledge the error follow it with their own wait().
void Menu::showScaleError()
{
    const ScaleProtocolInterface::ScaleErr err = scales.getScaleErr();
    std::vector<std::string> lines = err.lines;
    if (lines.empty())
        lines = {err.message};
    lcd->lcd_draw_info_mess(lines, NOTIFICATION_WARNING, "");
}

// Waits for one of the keys on a second thread while the calling thread keeps running everyPeriod.
// Because the callback stays on the caller's thread, it can change the caller's locals without a
// lock.
int Menu::weighingKey(const std::vector<KEYS>& keys, const std::function<void()>& everyPeriod)
{
    // The first reading is on the screen before a key is taken: a key
    // already waiting must not end the screen unseen.
    everyPeriod();
    uint32_t next = Platform_Ticks() + kWeighPeriodTicks;
    // Both flags are set before the thread starts, so it cannot see what the previous call left in
    // them.
    asyncKeyRun = true;
    asyncKeyReady = false;
    std::thread waiter([this, keys] { asyncKeyWait(keys); });
    // Has to come before the loop, which is entered only if the flag cleared above has been raised
    // again by then.
    asyncKeyNotify();
    int key = KEY_TIMEOUT;
    // The waiter clears the ready flag once it has a key.
    while (asyncKeyReady) {
        if (tickReached(next)) {
            everyPeriod();
            // Counted from the end of the redraw, so a slow scale delays the next reading instead
            // of causing a burst of overdue ones.
            next = Platform_Ticks() + kWeighPeriodTicks;
        }
        std::unique_lock<std::mutex> lock(weighMutex);
        // Sleeps for one tick at most, so the period check above runs again soon. The predicate
        // also ends the wait when the flag was cleared before it began.
        Platform_TickWaitFor(weighCv, lock, 1, [this] { return !asyncKeyReady; });
    }
    key = asyncKey;
    asyncKeyThrStop();
    // Destroying a std::thread that is still joinable terminates the program.
    if (waiter.joinable())
        waiter.join();
    return key;
}

// Returns the net weight in grams, or 0 when no weight was taken. Without a connected scale it
// falls back to typing where the configuration allows that.
int Menu::weightFromScale()
{
    if (!scales.isConnected()) {
        if (config.ENTER_WEIGHT)
            return static_cast<int>(typedWeight());
        showScaleError();
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return 0;
    }
    AR::ScaleTareBase::Tare tare;
    setScaleTare(tare, config.TARE_DEFAULT);
    const std::string title = !position.goods_name.empty() ? position.goods_name : goods->positions->current.goods.name;
    std::vector<KEYS> keys = {KEY_ENTER, KEY_CANCEL, KEY_0, KEY_ARROW_DOWN};
    if (config.ENTER_WEIGHT)
        keys.push_back(KEY_DELETE);
    // Shared with the lambda by reference, like the tare: the loop below judges the last reading
    // shown, and a newly chosen tare counts from the next one.
    int64_t net = 0;
    auto weigh = [&] {
        ScaleProtocolInterface::WeightParam w;
        if (!scales.getWeight(w)) {
            // A failed reading clears the weight, so Enter cannot accept the previous one while
            // the error is on the screen.
            net = 0;
            showScaleError();
            return;
        }
        // A reading of 1250 g with a 50 g tare gives 1200. An empty platform gives -50, which is
        // displayed but not accepted by Enter.
        net = w.weight - tare.weight;
        Lcd::WeightWithTareScreen screen;
        screen.netWeight = std::to_string(net);
        screen.tareWeight = std::to_string(tare.weight);
        screen.title = title;
        screen.netCaption = CP866_TEXT("Вес нетто, г");
        screen.tareCaption = (tare.name.empty() ? std::string(CP866_TEXT("Тара")) : tare.name) + CP866_TEXT(", г");
        screen.hint1 = config.ENTER_WEIGHT ? CP866_TEXT("Далее-\"Ввод\", Ввести вес-\"Стереть\"")
                                           : CP866_TEXT("Добавить в чек -\"Ввод\"");
        screen.hint2 = CP866_TEXT("Обнулить - \"0\", Заменить тару - \"Вниз\"");
        lcd->lcdDrawWeightWithTareScreen(screen);
    };
    // A key that does not return leads back to weighingKey(), which takes a fresh reading at once.
    // That includes Enter on a zero or negative weight.
    for (;;) {
        const int key = weighingKey(keys, weigh);
        if (key == KEY_ENTER && net > 0)
            return static_cast<int>(net);
        if (key == KEY_CANCEL)
            return 0;
        if (key == KEY_0 && !scales.setZero()) {
            showScaleError();
            wait(KEY_ENTER, KEY_CANCEL, 0);
        } else if (key == KEY_ARROW_DOWN) {
            const AR::ScaleTareBase::Tare chosen = chooseTare(0);
            // An id of 0 counts as no choice, and the tare in use stays.
            if (chosen.id != 0)
                tare = chosen;
        } else if (key == KEY_DELETE && config.ENTER_WEIGHT) {
            // The typed weight is returned as it is, with no tare subtracted. Leaving the entry
            // returns 0 and ends the weighing too.
            return static_cast<int>(typedWeight());
        }
    }
}

void Menu::spec_clc_method_mode()
{
    {
        // The lock covers only the reset to the root. It is released before menuCycle(), so it is
        // not held here while the cashier is in the menu.
        std::lock_guard<std::recursive_mutex> lock(treeMutex);
        specPayTree.current = specPayTree.root;
    }
    // The marks of the tree's items go on the line the sale screen selected.
    setCurPosSale(saleCurrent);
    Correct_tree_visibility(&specPayTree);
    menuCycle(specPayTree);
}

void Menu::buyers_data_get()
{
    {
        std::lock_guard<std::recursive_mutex> lock(treeMutex);
        buyerTree.current = buyerTree.root;
    }
    Correct_tree_visibility(&buyerTree);
    menuCycle(buyerTree);
}

void Menu::createTare()
{
    const std::string name = get_data_int(0, KEYPAD_MODE_CYRILLIC | KEYPAD_MODE_LATIN | KEYPAD_MODE_DIGITS, 24, CP866_TEXT("Название тары"));
    if (name.empty())
        return;
    const uint64_t grams = weightEntry(*this, CP866_TEXT("Вес тары, кг"));
    // Leaving the weight entry and typing zero look the same here, so a new tare is stored only
    // with a positive weight.
    if (grams == 0)
        return;
    try {
        AR::ScaleTareBase::Tare tare;
        tare.name = name;
        tare.weight = static_cast<int64_t>(grams);
        AR::ScaleTareBase::instance()->insert(tare);
    } catch (const std::exception& e) {
        logERR_c(0, "%s %s", "createTare", e.what());
        lcd->lcd_draw_fs_connect_error();
        wait(KEY_ENTER, KEY_CANCEL, 0);
    }
}

void Menu::tareAction()
{
    std::vector<AR::ScaleTareBase::Tare> tares;
    try {
        AR::ScaleTareBase::instance()->selectAll(tares);
    } catch (const std::exception& e) {
        logERR_c(0, "%s %s", "tareAction", e.what());
        return;
    }
    if (tares.empty()) {
        lcd->lcd_draw_info_mess({CP866_TEXT("Нет тары")}, NOTIFICATION_INFO, "");
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return;
    }
    std::vector<Lcd::item_selection> items;
    for (size_t i = 0; i < tares.size(); ++i)
        items.emplace_back(std::to_string(i + 1) + "." + tares[i].name, 0);
    unsigned chosen = 1;
    // The choice is 1-based, matching the numbers in the item texts, so its range is checked
    // before it is used as an index.
    if (radio_button_cursor(CP866_TEXT("Тара"), items, chosen, false) != KEY_ENTER || chosen < 1 ||
        chosen > tares.size())
        return;
    AR::ScaleTareBase::Tare tare = tares[chosen - 1];
    std::vector<Lcd::item_selection> actions = {Lcd::item_selection(CP866_TEXT("1.Изменить"), 0),
                                                Lcd::item_selection(CP866_TEXT("2.Удалить"), 0)};
    unsigned action = 1;
    if (radio_button_cursor(tare.name, actions, action, false) != KEY_ENTER)
        return;
    try {
        if (action == 2) {
            // Only the default tare asks for confirmation; another one is deleted at once.
            if (tare.id == config.TARE_DEFAULT) {
                lcd->lcd_draw_info_mess({CP866_TEXT("Удалить тару"), CP866_TEXT("по умолчанию?")}, NOTIFICATION_WARNING,
                                        "");
                if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
                    return;
            }
            AR::ScaleTareBase::instance()->del(tare.id);
            return;
        }
        // The entry starts from the stored weight. A negative one starts from 0, since the
        // unsigned cast would turn it into a huge number.
        const uint64_t grams =
            weightEntry(*this, CP866_TEXT("Вес тары, кг"), tare.weight > 0 ? static_cast<uint64_t>(tare.weight) : 0);
        if (grams == 0)
            return;
        tare.weight = static_cast<int64_t>(grams);
        // The record is a copy of the selected row with only its weight changed, so id and name go
        // back as they were read.
        AR::ScaleTareBase::instance()->update(tare);
    } catch (const std::exception& e) {
        logERR_c(0, "%s %s", "tareAction", e.what());
    }
}

void Menu::viewScaleInfo()
{
    ScaleProtocolInterface::ID_NAME idName;
    ScaleProtocolInterface::ScaleParam p;
    // The checks stop at the first failure, so the list below is built only after both queries
    // succeeded.
    if (!scales.isConnected() || !scales.getName(idName) || !scales.getScaleParam(p)) {
        showScaleError();
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return;
    }
    std::vector<std::string> lines = {
        std::string(CP866_TEXT("Модель: ")) + idName.second,
        std::string(CP866_TEXT("ID: ")) + std::to_string(idName.first),
        std::string(CP866_TEXT("Макс.: ")) + p.pMax,
        std::string(CP866_TEXT("Мин.: ")) + p.pMin,
        std::string(CP866_TEXT("Пов. инт.: ")) + p.pE,
        std::string(CP866_TEXT("Макс. тара: ")) + p.pT,
        std::string(CP866_TEXT("Фикс.: ")) + (p.fix ? "1" : "0"),
        std::string(CP866_TEXT("Код юст.: ")) + p.calcode,
        std::string(CP866_TEXT("ПО: ")) + p.poVer,
        std::string(CP866_TEXT("КС ПО: ")) + p.poSumm,
    };
    scroll_screen(lines, 0);
}
