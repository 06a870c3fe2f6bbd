// The state through which other threads hand work to the cabinet thread
// (its step queue and the poll period) and the counters step itself.
#include "bios.h"
#include "counters.h"
#include "https_exchange.h"
#include "logstore/logstore.h"
#include "menu.h"

void Menu::setTerminalTask(TASK task)
{
    std::lock_guard<std::mutex> lock(cabinetTaskMutex);
    terminalTasks.push_back({task, 2});
}

void Menu::setPollTime(int32_t seconds)
{
    logERR_c(0, "%s", __PRETTY_FUNCTION__);
    std::lock_guard<std::mutex> lock(pollPeriodMutex);
    if (seconds < 1) {
        logERR_c(0, "%s Wrong poll value!", __PRETTY_FUNCTION__);
        return;
    }
    pollPeriod = seconds;
}

int Menu::sendCounters()
{
    // A missing client is a failure, not a sent report.
    if (!bios || !cloud) {
        logERR_c(0, "%s nullptr!", "int Menu::sendCounters()");
        return -1;
    }
    if (config.STAGE < 2)
        return cloud->sendCountersReport(&config, counters);
    OPERATION<double> sums;
    int64_t drawer = 0;
    // Zeros would tell the cabinet the takings are gone: nothing is sent and
    // the step runs again.
    const std::shared_ptr<BIOS::RUS> rus = bios->rus();
    if (!bios->getCounters_SaleSumByPay(sums) || !rus || !rus->getCashInDrawer(drawer)) {
        logERR_c(0, "COUNTERS_REPORT: ERROR WHILE READ COUNTERS!");
        return -1;
    }
    uint64_t cash = drawer < 0 ? 0 : static_cast<uint64_t>(drawer);
    return cloud->sendCountersReport_bios(&config, sums, cash);
}
