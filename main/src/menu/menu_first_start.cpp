// The first-start mode and the who-am-I binding: a new register waits for a
// link, takes a release of its system image when the cloud offers one, and
// learns which cabinet account holds it by its UUID; bus and courier
// editions ask again every 300 s for the program's lifetime. Beside it the
// periodic time synchronisation of those editions. Every pause is a service
// pause on the platform clock, so a stop of the service threads ends them.
#include "EncodeConvertor.h"
#include "ami.h"
#include "ar_atp.h"
#include "bios.h"
#include "constants.h"
#include "filesvo.h"
#include "https_exchange.h"
#include "lcd.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "sqlWrapper.h"
#include "timeSync.h"

namespace {

bool busOrCourier()
{
    const AmI* edition = AmI::instance("");
    return edition->aBus() || edition->aCourier();
}

}  // namespace

int Menu::who_am_i()
{
    if (!sqlWrapper || !cloud) {
        logERR_c(0, "%s, nullptr!", "int Menu::who_am_i()");
        return 1;
    }
    for (;;) {
        {
            // The cabinet thread makes its handshake only for a bound
            // register: an unbound one has none to wait for.
            std::lock_guard<std::mutex> lock(cabinetMutex);
            if (!needHandshake || !config.IS_CABINET_ENABLE)
                break;
        }
        if (!serviceSleep(1))
            return 1;
    }
    logDBG_c(0, "WHO AM I START ...");
    const bool transport = busOrCourier();
    if (!transport && config.IS_CABINET_ENABLE) {
        logWARN_c(0, "KKT ALREADY REGISTER IN CABINET");
        return 0;
    }
    JSON::JSON_REGISTER record;
    if (cloud->sendWhoAmI(config.UUID, record) != 0)
        return 1;
    const JSON::JSON_REGISTER::RESPONSE& r = record.response;
    logDBG_c(0, "SAVE CABINET_EN AND OWNER TO CONFIG ...");
    config.IS_CABINET_ENABLE = true;
    config.CABINET_REG_EMAIL = r.owner;
    DYNAMIC_MASK mask = ::IS_CABINET_ENABLE | ::CABINET_REG_EMAIL;
    if (!r.kktName.empty()) {
        try {
            AR::ATPbase::instance()->set(AR::ATPbase::TRANSPORT_TYPE, r.kktName);
        } catch (const ActiveRecord::ActiveRecordException& e) {
            logERR_c(0, "ATPbase::%s exception:\t%s %ld %s", "who_am_i", e.what(), e.line(), e.file().c_str());
            return 1;
        }
    }
    if (!r.displayCompany.empty()) {
        config.ORGANIZATION_NAME = r.displayCompany;
        mask = mask | ::ORGANIZATION_NAME;
    }
    if (!r.displayInn.empty()) {
        config.ORGANIZATION_INN = r.displayInn;
        mask = mask | ::ORGANIZATION_INN;
    }
    const int saved = sqlWrapper->updateOptimized(0, mask, &config);
    if (transport)
        return 0;
    if (saved != 0) {
        logERR_c(0, "SAVE CABINET_EN AND OWNER TO CONFIG FAILED!!!");
        return 1;
    }
    logDBG_c(0, "SAVE CABINET_EN AND OWNER TO CONFIG SUCCESS");
    if (lcd)
        lcd->lcd_draw_external_registration_email("");
    if (bios && bios->rus()) {
        bios->rus()->getDateFNValidBefore(config.fnValidBefore);
        config.fiscalMode = bios->rus()->isFiscalMode_get() ? 1 : 0;
    }
    std::lock_guard<std::mutex> lock(cabinetMutex);
    cloud->sendHandshake(config);
    cloud->sendCashInfoReport(&config);
    return 0;
}

bool Menu::is_first_start()
{
    while (!menuReady) {
        if (!serviceSleep(1))
            return false;
    }
    Config local;
    DYNAMIC_MASK mask = ::FS_NUMBER_COUNT | ::KKT_REG_NUM;
    FilesVO::cfg_data_copy(&local, &config, mask);
    if (local.FS_NUMBER_COUNT == 0 && local.KKT_REG_NUM.empty()) {
        logDBG_c(0, "FIRST START");
        return true;
    }
    logWARN_c(0, "NOT FIRST START");
    return false;
}

void Menu::is_network_ready()
{
    logDBG_c(0, "Start request newtork ready");
    while (!cloud->isSiteServerResolved()) {
        if (!serviceSleep(15))
            return;
    }
    logDBG_c(0, "NETWORK IS READY");
}

void Menu::first_start_mode()
{
    logDBG_c(0, "-----FIRST START THREAD START-----");
    if (!files || !cloud) {
        logERR_c(0, "%s Null Fg ptr!!!", "void Menu::first_start_mode()");
        return;
    }
    enum STEP { FIRST_START_TEST = 1, NETWORK_WAIT = 2, IMAGE_UPDATE = 3, WHO_AM_I = 4, SLEEP = 9, END = 10 };
    const bool transport = busOrCourier();
    int step = FIRST_START_TEST;
    int back = FIRST_START_TEST;
    uint32_t sleepSeconds = 60;
    // A step that failed comes back after its pause.
    const auto repeat = [&](const char* line, int again, uint32_t seconds) {
        logINFO_c(0, "%s", line);
        sleepSeconds = seconds;
        back = again;
        step = SLEEP;
    };
    while (step != END) {
        switch (step) {
        case FIRST_START_TEST:
            logINFO_c(0, "-----IS FIRST START STEP-----");
            step = is_first_start() ? NETWORK_WAIT : WHO_AM_I;
            break;
        case NETWORK_WAIT:
            logINFO_c(0, "-----IS NETWORK READY STEP-----");
            is_network_ready();
            step = IMAGE_UPDATE;
            break;
        case IMAGE_UPDATE:
            logINFO_c(0, "-----IMAGE UPDATE STEP-----");
            if ((firstStartImageUpdate ? firstStartImageUpdate() : image_update()) == 0)
                step = WHO_AM_I;
            else
                repeat("-----IMAGE UPDATE REPEAT-----", IMAGE_UPDATE, 60);
            break;
        case WHO_AM_I:
            logINFO_c(0, "-----WHO AM I STEP-----");
            // Bus and courier editions ask again for as long as they run.
            if (who_am_i() != 1 && !transport)
                step = END;
            else
                repeat("-----WHO AM I REPEAT-----", WHO_AM_I, 300);
            break;
        case SLEEP:
            logINFO_c(0, "-----SLEEP %u SEC STEP-----", sleepSeconds);
            // A stop of the service threads ends the mode.
            step = serviceSleep(sleepSeconds) ? back : END;
            break;
        default:
            logERR_c(0, "-----UNKNOWN FIRST START STEP-----");
            step = END;
            break;
        }
        if (serviceStopping)
            step = END;
    }
    logWARN_c(0, "-----FIRST START THREAD EXIT-----");
}

void Menu::timeSyncRoutine()
{
    for (;;) {
        if (!timeSync || !busOrCourier() || AmI::instance("")->timeSynchronised)
            return;
        if (!serviceSleep(300))
            return;
        timeSync->sync("", false);
    }
}
