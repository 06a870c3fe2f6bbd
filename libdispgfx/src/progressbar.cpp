// The progress bar: a 16-pixel band along the bottom edge, redrawn and made
// visible every 50 ms by a thread of its own, so that it moves while the
// caller works.
//
// No automatic increment runs between the steps: each step sets the
// position before it makes the screen visible, so the increment's drawing
// was never seen on the bar's own updates, only on other threads' updates as
// a bar running ahead and jumping back, and it cost four times the CPU of
// the bar itself (a wake-up and a band redraw every 10 ms).
//
// The gate is a "bar running" flag with a condition variable, not a mutex
// held from start to stop: stop comes from other threads too (the loader's
// off, the link thread), and the starting thread may draw a full screen
// while its bar runs. Full-screen draws of other threads wait for the stop.
#include "platform/ticks.h"
#include "ugfx.h"

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {
constexpr unsigned kStepMs = 50;
constexpr coord_t kBandHeight = 16;

GProgressbarObject progressbar_obj;
std::atomic<GHandle> progressbar{nullptr};  // made once, on the first start
GWidgetInit progressbar_wi;
std::atomic<bool> progressbar_is_run{false};
std::atomic<bool> progressbar_is_defined{false};
std::atomic<unsigned> progressbar_pos{0};
std::thread progressbar_thread;

std::mutex gate_mutex;
std::condition_variable gate_cv;  // the animation's steps and the waits for its stop
bool running = false;             // started and not yet fully stopped
bool stopping = false;
std::thread::id owner;            // the thread that started the bar

void customProgressbarDraw(GWidgetObject* gw, void*)
{
    const coord_t d = reinterpret_cast<GProgressbarObject*>(gw)->dpos;
    if (gw->width >= gw->height) {
        if (d != gw->width - 1)
            gdispGFillArea(gw->display, gw->x + d, gw->y, gw->width - d, gw->height, 0xAE9F);
        if (d != 0)
            gdispGFillArea(gw->display, gw->x, gw->y, d, gw->height, 0x24BE);
    } else {
        gdispGFillArea(gw->display, gw->x, gw->y + d, gw->width, gw->height - d, 0x24BE);
        gdispGFillArea(gw->display, gw->x, gw->y, gw->width, d, 0xAE9F);
    }
}

void createProgressBar()
{
    if (!GDISP)
        return;
    progressbar_wi = GWidgetInit();
    progressbar_wi.g.show = true;
    progressbar_wi.g.x = 0;
    progressbar_wi.g.y = static_cast<coord_t>(Ugfx::getHeight()) - kBandHeight;
    progressbar_wi.g.width = static_cast<coord_t>(Ugfx::getWidth());
    progressbar_wi.g.height = kBandHeight;
    progressbar_wi.text = nullptr;
    progressbar_wi.customDraw = customProgressbarDraw;
    progressbar_wi.customParam = nullptr;
    progressbar.store(gwinGProgressbarCreate(GDISP, &progressbar_obj, &progressbar_wi));
}

void show(int position)
{
    gwinProgressbarSetPosition(progressbar.load(), position);
    gdispUpdateLCD_G(GDISP);
}

// The animation: one step every 50 ms on the tick source, counted from the
// start; a stop wakes it at once.
void progressbar_task(uint32_t firstStep)
{
    const bool defined = progressbar_is_defined;
    gwinProgressbarSetPosition(progressbar.load(), progressbar_obj.min);
    const uint32_t step = Platform_MsToTicks(kStepMs);
    uint32_t next = firstStep;
    auto stopped = [] { return !progressbar_is_run; };
    std::unique_lock<std::mutex> lk(gate_mutex);
    while (progressbar_is_run) {
        if (!defined) {
            for (int v = 0; v < 100 && progressbar_is_run; ++v) {
                if (Platform_TickWaitUntil(gate_cv, lk, next, stopped))
                    break;
                next += step;
                lk.unlock();
                show(v);
                lk.lock();
            }
            if (!progressbar_is_run)
                break;
            lk.unlock();
            gwinProgressbarSetPosition(progressbar.load(), progressbar_obj.min);
            lk.lock();
        } else {
            if (Platform_TickWaitUntil(gate_cv, lk, next, stopped))
                break;
            next += step;
            lk.unlock();
            show(static_cast<int>(progressbar_pos.load()));
            lk.lock();
        }
    }
    lk.unlock();
    show(progressbar_obj.max);
}
} // namespace

void Ugfx::startProgressBar(bool defined, unsigned position)
{
    std::lock_guard<std::mutex> lk(gate_mutex);
    if (running)
        return;
    // A bar still running when the process exits is stopped first: a
    // joinable thread destroyed at exit aborts the process. Registered at the
    // first start, so it runs before the statics it uses (ours and the tick
    // source's) are destroyed.
    static const bool stopAtExit = std::atexit([] { Ugfx::stopProgressBar(); }) == 0;
    (void)stopAtExit;
    if (!progressbar.load())
        createProgressBar();
    if (!progressbar.load())
        return;
    progressbar_is_defined = defined;
    progressbar_pos = position;
    gwinProgressbarSetResolution(progressbar.load(), 1);
    progressbar_is_run = true;
    try {
        progressbar_thread = std::thread(progressbar_task, Platform_Ticks() + Platform_MsToTicks(kStepMs));
    } catch (const std::system_error&) {
        progressbar_is_run = false;
        return;
    }
    running = true;
    owner = std::this_thread::get_id();
}

void Ugfx::setProgressBarPosition(unsigned position)
{
    if (progressbar.load() && progressbar_is_run)
        progressbar_pos = position;
}

void Ugfx::stopProgressBar()
{
    std::unique_lock<std::mutex> lk(gate_mutex);
    if (!running)
        return;
    if (stopping) {  // another thread is stopping it: wait for the end
        gate_cv.wait(lk, [] { return !running; });
        return;
    }
    stopping = true;
    progressbar_is_run = false;
    std::thread t = std::move(progressbar_thread);
    lk.unlock();
    gate_cv.notify_all();
    if (t.joinable())
        t.join();
    lk.lock();
    running = false;
    stopping = false;
    owner = std::thread::id();
    lk.unlock();
    gate_cv.notify_all();
}

bool Ugfx::progressBarRunning()
{
    std::lock_guard<std::mutex> lk(gate_mutex);
    return running;
}

void Ugfx::waitProgressBarStopped()
{
    std::unique_lock<std::mutex> lk(gate_mutex);
    gate_cv.wait(lk, [] { return !running || owner == std::this_thread::get_id(); });
}
