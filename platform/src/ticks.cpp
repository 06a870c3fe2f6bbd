#include "platform/ticks.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<bool> g_manual{false};
std::atomic<uint32_t> g_manualTicks{0};

uint32_t realTicks()
{
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now() - start).count() / 10);
}
} // namespace

uint32_t Platform_Ticks()
{
    return g_manual.load() ? g_manualTicks.load() : realTicks();
}

void Platform_SleepTicks(uint32_t n)
{
    if (g_manual.load() || n == 0)
        return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10ull * n));
}

void Platform_TicksSetManual(bool manual)
{
    if (manual && !g_manual.load())
        g_manualTicks.store(realTicks());
    g_manual.store(manual);
}

bool Platform_TicksManual() { return g_manual.load(); }

void Platform_TicksAdvance(uint32_t n) { g_manualTicks.fetch_add(n); }
