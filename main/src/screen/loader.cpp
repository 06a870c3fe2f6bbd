// Loader and the Lcd's loader members.
#include "loader.h"

#include "EncodeConvertor.h"
#include "constants.h"
#include "lcd.h"
#include "logstore/logstore.h"
#include "platform/ticks.h"

#include <chrono>
#include <thread>

namespace {
// pos is narrowed to 8 bits, so a value above 255 would wrap.
Display::LoaderParam loaderParam(unsigned pos)
{
    Display::LoaderParam p;
    p.freq = 1;
    p.pos = static_cast<uint8_t>(pos);
    return p;
}
} // namespace

// A timeout of 0 waits without limit, and a total of 0 means that the amount of work is unknown:
// the loader then has no percentage and setProgress does nothing.
Loader::Loader(Lcd& l, unsigned timeoutSeconds, unsigned totalValue) : lcd(l), timeout(timeoutSeconds), total(totalValue)
{
}

// The thread runs loop() on this object, so it has to be joined before the members go away.
Loader::~Loader() { finish(); }

void Loader::runAsync()
{
    // runMutex guards the thread object: starting it here and joining it in finish can't overlap.
    // The other mutex guards the state and the wait in loop().
    std::lock_guard<std::mutex> run(runMutex);
    if (state.load() == RUNNING)
        return;
    // An earlier run may have ended by timeout without anyone joining it. Assigning to a
    // std::thread that is still joinable terminates the program.
    if (thread.joinable())
        thread.join();
    // Running before the thread exists: a finish that comes before the loop
    // starts is seen by it, and a second runAsync starts nothing.
    {
        std::lock_guard<std::mutex> lock(mutex);
        state = RUNNING;
    }
    thread = std::thread([this] { loop(); });
}

// Runs the loop on the calling thread and returns once the loader is finished from another thread
// or times out. If a run is already in progress it gives RUNNING at once.
int Loader::runBlocking()
{
    {
        std::lock_guard<std::mutex> run(runMutex);
        if (state.load() == RUNNING)
            return RUNNING;
        if (thread.joinable())
            thread.join();
        std::lock_guard<std::mutex> lock(mutex);
        state = RUNNING;
    }
    // runMutex has been let go by now, so another runAsync or runBlocking during this run sees
    // RUNNING and returns instead of waiting for the end.
    loop();
    return state.load();
}

void Loader::runLoader()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        state = RUNNING;
    }
    loop();
}

// Shows the loader, sleeps until the state leaves RUNNING or the timeout passes without a report,
// then hides it. The entry points set RUNNING before they call it.
void Loader::loop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A finish that came before the loop started has already changed the state, and the screen
        // is left untouched.
        if (state.load() != RUNNING)
            return;
    }
    logINFO_c(0, "%s", "loader ON");
    {
        std::lock_guard<std::mutex> screen(lcd.lcdMutex);
        // If a loader is already shown, it is not switched on a second time.
        if (!lcd.loaderActive) {
            lcd.loaderActive = true;
            lcd.displayLoaderUnlocked(total != 0 ? Display::ON_DEFINED : Display::ON_UNDEFINED, loaderParam(1));
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The count last seen tells a report from a spurious wake-up. A report restarts the
        // timeout: with 30 seconds, one that comes after 20 moves the end to 50 seconds from the
        // start.
        unsigned seen = reports.load();
        const auto woken = [&] { return state.load() != RUNNING || reports.load() != seen; };
        while (state.load() == RUNNING) {
            if (timeout == 0) {
                cond.wait(lock, woken);
            } else if (!Platform_TickWaitFor(cond, lock, Platform_MsToTicks(1000ull * timeout), woken)) {
                state = TIMED_OUT;
                break;
            }
            seen = reports.load();
        }
    }
    // The loader's own lock is let go first: a caller that holds lcdMutex may
    // be finishing this loader.
    logINFO_c(0, "%s", "loader OFF");
    std::lock_guard<std::mutex> screen(lcd.lcdMutex);
    lcd.displayLoaderUnlocked(Display::OFF, loaderParam(1));
    lcd.loaderActive = false;
}

void Loader::report()
{
    ++reports;
    // Taken for a moment so that the loop, between its check and its wait,
    // cannot miss the wake-up.
    { std::lock_guard<std::mutex> lock(mutex); }
    cond.notify_all();
}

// Shows value as a percentage of total: 50 of 200 gives 25. The product is taken in 64 bits, so a
// large value doesn't overflow before the division. It counts as a report and so also restarts the
// timeout.
void Loader::setProgress(unsigned value)
{
    if (total == 0 || state.load() != RUNNING)
        return;
    lcd.displayLoader(Display::UPDATE_PARAM, loaderParam(static_cast<unsigned>(uint64_t(value) * 100 / total)));
    report();
}

void Loader::setStrings(const std::string& l1, const std::string& l2, const std::string& l3, NOTIFICATIONS kind)
{
    // CREATED is allowed so that the texts can be set before the start; after a finish or a
    // timeout they are ignored, so a late caller doesn't draw over the next screen.
    const int s = state.load();
    if (s != CREATED && s != RUNNING)
        return;
    lcd.lcdSetLoaderStrings(l1, l2, l3, kind);
    report();
}

void Loader::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only a running loader becomes FINISHED; TIMED_OUT is kept, so the caller can still see
        // how the run ended.
        if (state.load() == RUNNING)
            state = FINISHED;
    }
    cond.notify_all();
    std::lock_guard<std::mutex> run(runMutex);
    if (thread.joinable())
        thread.join();
}

// ---- Lcd's loader members ----

void Lcd::lcd_set_loader_strings_default()
{
    // Stores the texts without drawing them.
    std::lock_guard<std::mutex> lock(lcdMutex);
    loaderText[0] = "";
    loaderText[1] = CP866_TEXT("Выполнение");
    loaderText[2] = CP866_TEXT("запроса");
}

void Lcd::lcd_get_custom_loader_strings(std::string& l1, std::string& l2, std::string& l3)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    l1 = loaderText[0];
    l2 = loaderText[1];
    l3 = loaderText[2];
}

// Keeps the three lines for lcd_get_custom_loader_strings and draws them. The load screen gets two
// lines instead, l1 and l2 joined by a space and the program version; l3 is stored but not drawn.
// The caller must not hold lcdMutex.
void Lcd::lcdSetLoaderStrings(const std::string& l1, const std::string& l2, const std::string& l3,
                              NOTIFICATIONS kind)
{
    std::lock_guard<std::mutex> lock(lcdMutex);
    loaderText[0] = l1;
    loaderText[1] = l2;
    loaderText[2] = l3;
    Display::TextParam text;
    if (kind == NOTIFICATION_LOAD_SCREEN) {
        text.param.emplace_back(l1 + " " + l2);
        text.param.emplace_back(CP866_TEXT("Версия ") + varno_cur_version);
    } else {
        text.param.emplace_back(l1);
        text.param.emplace_back(l2);
        text.param.emplace_back(l3);
    }
    lcdDrawNotification(text, kind);
}

void Lcd::lcdSetLoaderStrings(const std::vector<std::string>& lines, NOTIFICATIONS kind)
{
    // Missing lines become empty strings and those after the third are ignored.
    const auto at = [&](size_t i) { return i < lines.size() ? lines[i] : std::string(); };
    lcdSetLoaderStrings(at(0), at(1), at(2), kind);
}

// The caller holds lcdMutex.
void Lcd::lcd_loader_off()
{
    loaderBarPos = 8;
    loaderBarFill = true;
    loaderActive = loaderRedraw = loaderStop = false;
    loaderRequest = 0;
    displayLoaderUnlocked(Display::OFF, loaderParam(1));
    // One millisecond, not a whole 10-ms tick: every message and menu draw
    // passes here. Tests on manual ticks do not wait.
    if (!Platform_TicksManual())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Lcd::lcd_need_draw_loader()
{
    {
        std::lock_guard<std::mutex> lock(lcdMutex);
        lcd_clear(DISPLAY_CASHIER);
        loaderActive = loaderRedraw = true;
        loaderRequest = 1;
    }
    // Notified after the lock is released, so a woken thread can take lcdMutex straight away.
    loaderCond.notify_all();
}

void Lcd::lcd_stop_draw_loader()
{
    {
        std::lock_guard<std::mutex> lock(lcdMutex);
        lcd_loader_off();
        loaderActive = false;
        // Must follow lcd_loader_off, which sets loaderStop to false.
        loaderStop = true;
    }
    loaderCond.notify_all();
}
