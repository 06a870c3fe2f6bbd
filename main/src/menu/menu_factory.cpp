// The production run of a new register (UUID still empty): the bench's
// authorisation code, the scanned plant number and article, the diagnostics,
// the MAC from the production server, the server's start and finish records,
// then the identity in the configuration and the fiscal core, the production
// page and the technical report, and a restart. Nothing is stored before the
// last step, and the last step stores only when the fiscal core took the
// plant number: a register marked finished never runs production again.
#include "ami.h"
#include "bios.h"
#include "constants.h"
#include "gen_uuid.h"
#include "json.h"
#include "menu.h"
#include "platform/root.h"
#include "platform/ticks.h"
#include "sqlWrapper.h"
#include "toolrun/tool_runner.h"

#include <algorithm>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kFunc = "void Menu::factory()";
const char* const kSetMac = "/userScripts/setMacAddress.sh";
const char* const kMacFile = "?fileName=varno_mac.txt";
// The length alone tells factoryScan what a scanned code is: 13 characters make it the article, 10
// the plant number. The two values must stay different, or the plant number branch is never
// reached.
constexpr size_t kArticleLength = 13;
constexpr size_t kPlantNumberLength = 10;
// The width given to str_complite for the plant number before techZeroing takes it, four more than
// the ten characters that are scanned.
constexpr unsigned kCorePlantNumberLength = 14;

// The values follow the order of the run. MAC repeats itself until it succeeds, while a failed
// REGISTER or COMPLETE goes back to SCAN and not to AUTHORISE, so one authorisation covers every
// retry of the same run.
enum Step { AUTHORISE = 0, SCAN = 1, DIAGNOSE = 2, MAC = 3, REGISTER = 4, COMPLETE = 5 };

// The condition variable is local and the predicate is always false, so nobody can end the pause
// early and only the timeout does. The 1000ull makes the product 64-bit: in 32 bits it would wrap
// from 4294968 s on.
void pauseSeconds(uint32_t s)
{
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    Platform_TickWaitFor(cv, lock, Platform_MsToTicks(1000ull * s), [] { return false; });
}

bool isBusArticle(const std::string& article)
{
    // The edition object was made at start-up from the empty article of a
    // new register: the scanned one is looked up in the edition's list.
    return std::find(AmI::_busArticles.begin(), AmI::_busArticles.end(), article) != AmI::_busArticles.end();
}

}  // namespace

void Menu::factory()
{
    logWARN_c(0, "%s", kFunc);
    // These checks also stand for the helpers: factoryComplete and the screens use bios, rus,
    // sqlWrapper and lcd without testing them again. Only printer is tested where it is used.
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!sqlWrapper || !keypad || !lcd || !rus || !cloud) {
        logERR_c(0, "%s\tnullptr!", kFunc);
        return;
    }
    // An empty UUID is the mark of an unfinished register. factoryRegister fills it in memory
    // while a run is under way, so each failure path has to empty it again through factoryFailed.
    if (!config.UUID.empty()) {
        logWARN_c(0, "%s\t Factory already finished!", kFunc);
        return;
    }
    // Tried before the operator is asked for anything: a register restored from its image needs no
    // production, only a restart to run on the restored files. The hook in systemCalls, when set,
    // takes the place of the member function.
    if (systemCalls.applyImage ? systemCalls.applyImage() : applyImage()) {
        logWARN_c(0, CP866_TEXT("%s\t ----==== Касса была восстановлена образом с сервера! ====----"), kFunc);
        loader(false);
        lcd->lcd_draw_mess(CP866_TEXT("Касса была"), CP866_TEXT("восстановлена"), CP866_TEXT("образом"), " ", 0);
        pauseSeconds(5);
        reboot();
        return;
    }
    logWARN_c(0, "%s\tFabrication start ...", kFunc);
    loader(false);
    std::string article, plantNumber;
    int step = AUTHORISE;
    for (;;) {
        switch (step) {
        case AUTHORISE:
            factoryAuthorise();
            step = SCAN;
            break;
        case SCAN:
            factoryScan(article, plantNumber);
            step = DIAGNOSE;
            break;
        case DIAGNOSE:
            diagnostics(article);
            step = MAC;
            break;
        case MAC:
            lcd->lcd_draw_mess(CP866_TEXT("ККТ"), CP866_TEXT("запрашивает"), "MAC", " ", 0);
            if (getMacFactory()) {
                step = REGISTER;
            } else {
                // The operator sets the pace; a server that refuses at once
                // is asked again a second later, not in a busy loop.
                pauseSeconds(1);
            }
            break;
        case REGISTER:
            // Both codes are asked for again after a failure, because factoryFailed has emptied
            // the two strings that are passed by reference.
            step = factoryRegister(article, plantNumber) ? COMPLETE : SCAN;
            break;
        case COMPLETE:
            if (factoryComplete(article, plantNumber))
                return;
            step = SCAN;
            break;
        default:
            logERR_c(0, "%s\tUnknown fabrication step!", kFunc);
            step = AUTHORISE;
            break;
        }
    }
}

void Menu::factoryAuthorise()
{
    // Emptied before the screen asks: a code scanned as soon as it shows
    // is the one waited for.
    std::unique_lock<std::mutex> lock(scannerMutex);
    scanToInput = 1;
    scannedCodeReady = 0;
    scannedCode.clear();
    lcd->lcd_draw_mess(deviceWord, CP866_TEXT("не"), CP866_TEXT("авторизована"), " ", 0);
    lcd->lcd_draw_buyer_mess(CP866_TEXT("Отсканируйте"), CP866_TEXT("код авторизации"));
    // The wait gives up scannerMutex while it sleeps, so the scanner side can store a code. A code
    // that differs from FACTORY_AUTH_CODE leaves the wait running, and no key ends it.
    scannerCv.wait(lock, [this] { return scannedCode == config.FACTORY_AUTH_CODE; });
    scanToInput = 0;
}

void Menu::factoryScan(std::string& article, std::string& plantNumber)
{
    logWARN_c(0, "%s\tBarcodes get", kFunc);
    article.clear();
    plantNumber.clear();
    // Emptied before the screen asks, and each code taken as it is read: a
    // code scanned as soon as the screen shows is never lost.
    {
        std::lock_guard<std::mutex> lock(scannerMutex);
        scannedCodeReady = 0;
        scannedCode.clear();
        scanToInput = 1;
    }
    lcd->lcd_draw_mess(CP866_TEXT("Отсканируйте"), CP866_TEXT("зав. номер"), CP866_TEXT("и артикул"), " ", 0);
    lcd->lcd_draw_buyer_mess(CP866_TEXT("Отсканируйте"), CP866_TEXT("ЗН ККТ и артикул"));
    for (;;) {
        const KEYS key = wait(KEY_ENTER, KEY_CANCEL, 0);
        std::string code;
        bool arrived = false;
        {
            // The flag and the text are taken and emptied under one lock, so they belong together.
            // A code that arrives while the screen is being drawn below stays for the next round.
            std::lock_guard<std::mutex> lock(scannerMutex);
            arrived = scannedCodeReady != 0;
            code = scannedCode;
            scannedCodeReady = 0;
            scannedCode.clear();
        }
        // Cancel wins over a code that arrived in the same round: that code has already been taken
        // out and is dropped with the two collected ones.
        if (key == KEY_CANCEL) {
            article.clear();
            plantNumber.clear();
            lcd->lcd_draw_mess(CP866_TEXT("Отсканируйте"), CP866_TEXT("зав. номер"), CP866_TEXT("и артикул"), " ",
                               0);
            lcd->lcd_draw_buyer_mess(CP866_TEXT("Отсканируйте"), CP866_TEXT("ЗН ККТ и артикул"));
            continue;
        }
        if (arrived) {
            // The two codes may come in either order, and a second one of the same length replaces
            // the first. After a 13-character scan the article is set and the plant number still
            // shows as a blank; a 10-character scan then fills it. Any other length changes
            // neither the values nor the register's own screen.
            if (code.size() == kArticleLength) {
                article = code;
                lcd->lcd_draw_buyer_mess(CP866_TEXT("Артикул:"), article);
            } else if (code.size() == kPlantNumberLength) {
                plantNumber = code;
                lcd->lcd_draw_buyer_mess(CP866_TEXT("ЗН ККТ:"), plantNumber);
            } else {
                continue;
            }
            lcd->lcd_draw_mess(CP866_TEXT("Артикул:"), article.empty() ? std::string(" ") : article,
                               CP866_TEXT("Зав. номер:"), plantNumber.empty() ? std::string(" ") : plantNumber, 0);
            continue;
        }
        // Reached only by a round without a cancel and without a new code. With one of the two
        // still missing the loop goes on waiting.
        if (!article.empty() && !plantNumber.empty())
            break;
    }
    scanToInput = 0;
}

bool Menu::factoryRegister(std::string& article, std::string& plantNumber)
{
    logWARN_c(0, "%s\tDialog with fabrication server", kFunc);
    // The identity goes into config first because registerInFactory copies it from there into
    // cloud. So far it is changed in memory only.
    config.ARTICLE = article;
    logWARN_c(0, "%s\tArticle\t\t:\t%s", kFunc, article.c_str());
    config.KKT_PLANT_NUM = plantNumber;
    logWARN_c(0, "%s\tPlant num\t:\t%s", kFunc, plantNumber.c_str());
    config.UUID = uuid.genUuid(plantNumber);
    logWARN_c(0, "%s\tuuid\t\t:\t%s", kFunc, config.UUID.c_str());
    lcd->lcdSetLoaderStrings({CP866_TEXT("Выполнение"), CP866_TEXT("запроса"), CP866_TEXT("данных")},
                             NOTIFICATION_LOADING);
    lcd->lcd_draw_buyer_mess(CP866_TEXT("Обмен с сервером"), CP866_TEXT("производства"));
    loader(true);
    // The finish request is sent only after the start request returned 0, as && stops at the first
    // failure. Either failure counts as an unregistered device.
    const bool registered = registerInFactory(true) == 0 && registerInFactory(false) == 0;
    loader(false);
    if (registered) {
        lcd->lcd_draw_buyer_mess(CP866_TEXT("Сохранение"), CP866_TEXT("данных"));
        logWARN_c(0, "%s\tRegister in factory success!", kFunc);
        return true;
    }
    lcd->lcd_set_loader_strings_default();
    logERR_c(0, "%s\tRegister in factory failed!", kFunc);
    factoryFailed(CP866_TEXT("Устройство"), CP866_TEXT("не найдено!"), article, plantNumber);
    return false;
}

bool Menu::factoryComplete(std::string& article, std::string& plantNumber)
{
    logERR_c(0, "%s\tBIOS authorization ...", kFunc);
    const std::shared_ptr<BIOS::RUS> rus = bios->rus();
    rus->setPrinterExPrint();
    if (printer)
        printer->fabrication_receipt(config.UUID, config.KKT_PLANT_NUM);
    // The answer is kept and looked at only after restartKKT, so the fiscal core is restarted
    // whether it took the plant number or refused it.
    const bool zeroed = bios->techZeroing(Convert::str_complite(config.KKT_PLANT_NUM, ' ', kCorePlantNumberLength));
    bios->restartKKT();
    if (!zeroed) {
        logERR_c(0, "%s\tTechnological zeroing refused!", kFunc);
        factoryFailed(CP866_TEXT("Производство"), CP866_TEXT("не пройдено"), article, plantNumber);
        return false;
    }
    Printer::TechnicalReport report;
    fillTechnicalReportData(report);
    if (printer)
        printer->printTechnicalReport(report);
    // Set before the single write below, so that the price settings are stored together with the
    // identity. For other articles the same mask writes the values config already holds.
    if (isBusArticle(config.ARTICLE)) {
        config.NDS_FREE_PRICE = 1;
        config.FREE_PRICE_SALE = false;
    }
    sqlWrapper->updateOptimized(0, FABRICATION_MASK | ::FREE_PRICE_SALE | ::NDS_FREE_PRICE, &config);
    lcd->lcd_draw_mess(CP866_TEXT("Производство"), CP866_TEXT("пройдено"), CP866_TEXT("успешно"), " ", 0);
    lcd->lcd_draw_buyer_mess(CP866_TEXT("Производство"), CP866_TEXT("завершено"));
    pauseSeconds(2);
    reboot();
    return true;
}

// Empties the identity in config as well as the caller's two strings. A UUID left behind would
// make the next factory() call take the register for a finished one. The closing wait keeps the
// message on the screen until a key is pressed.
void Menu::factoryFailed(const std::string& first, const std::string& second, std::string& article,
                         std::string& plantNumber)
{
    lcd->lcd_draw_mess(first, second, " ", " ", 0);
    lcd->lcd_draw_buyer_mess(first, second);
    config.ARTICLE.clear();
    config.KKT_PLANT_NUM.clear();
    config.UUID.clear();
    article.clear();
    plantNumber.clear();
    wait(KEY_ENTER, KEY_CANCEL, 0);
}

// Returns 0 for success, the code of sendRequest when the request itself failed, and 254 when the
// request went through but the answer is not the expected one.
int Menu::registerInFactory(bool start)
{
    const char* func = "int Menu::registerInFactory(bool)";
    logERR_c(0, start ? "%s\tRegister in factory start ..." : "%s\tRegister in factory finish", func);
    // Held over the whole exchange, because the identity fields set on cloud and the answer read
    // back from it are shared with the other holders of cabinetMutex.
    std::lock_guard<std::mutex> lock(cabinetMutex);
    cloud->uuid = config.UUID;
    cloud->partNumber = config.ARTICLE;
    cloud->serialNumber = config.KKT_PLANT_NUM;
    logERR_c(0, "%s\tRegister in factory ...", func);
    int result = start ? cloud->sendRequest(HttpsExchange::TEST_START, cloud->getUrlTestStart(), nullptr)
                       : cloud->sendRequest(HttpsExchange::TEST_FINISH, cloud->getUrlTestFinish(), nullptr);
    if (result == 0) {
        const std::string answer = cloud->getAnswer();
        logERR_c(0, "%s\tAnswer from factory sever\t:\t%s", func, answer.c_str());
        if (!start) {
            // The two requests expect opposite answers: an empty body confirms the finish, but
            // turns the start into 254, since the start must bring a status.
            result = answer.empty() ? 0 : 254;
        } else if (answer.empty()) {
            result = 254;
        } else {
            // Only that the status reads counts; its value is the server's.
            int status = 0;
            JSON json;
            if (json.jsonParser(3, answer, &status) == 0)
                logERR_c(0, "%s\tResult is\t:\t%d", func, status);
            else
                result = 254;
        }
    }
    logERR_c(0, "%s\tErrCode\t:\t%d", func, result);
    return result;
}

// False makes factory() pause for a second and ask again, so a failed request, a malformed answer
// and a failed script are all retried.
bool Menu::getMacFactory()
{
    const char* func = "bool Menu::getMacFactory()";
    if (!cloud) {
        logERR_c(0, "%s\tnullptr!", func);
        return true;
    }
    if (cloud->sendRequest(HttpsExchange::FACTORY_MAC, cloud->getUrlFactoryMac() + kMacFile, nullptr) != 0)
        return false;
    const std::string mac = cloud->getAnswer();
    // Only a whole colon MAC reaches the script, as one argument.
    static const std::regex kMac("[0-9a-fA-F]{2}(:[0-9a-fA-F]{2}){5}");
    // regex_match needs the whole answer to fit: 00:1A:2b:3C:4d:5E passes, while the same text
    // with a trailing line break or only five pairs does not.
    if (mac.empty() || !std::regex_match(mac, kMac))
        return false;
    const toolrun::ToolRun run = toolrun::RunTool({Platform_Path(kSetMac), mac});
    // The order matters: status means something only if the tool started, and WEXITSTATUS only if
    // it exited normally rather than by a signal.
    if (!run.started || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
        logERR_c(0, "write file interfaces");
        return false;
    }
    logINFO_c(0, "%s\tWrite MAC \t:\t%s", func, mac.c_str());
    ::sync();
    ::sync();
    return true;
}
