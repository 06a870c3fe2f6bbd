// Menu: the object graph of the main program, built once before any thread
// runs and released when main returns; the run-time flags and data of the
// flows; the log level operations. Nothing here waits for the fiscal core:
// the fiscal-core client is only created, the link thread connects it.
#include "menu.h"

#include "agentsDB.h"
#include "ami.h"
#include "barcodeScanner.h"
#include "bios.h"
#include "constants.h"
#include "convert.h"
#include "counters.h"
#include "crpt_packet.h"
#include "filesvo.h"
#include "flashMounter.h"
#include "g_log.h"
#include "gen_uuid.h"
#include "goods.h"
#include "loader.h"
#include "log_servant.h"
#include "mrp.h"
#include "net.h"
#include "receiptsDb.h"
#include "scales.h"
#include "slipsDB.h"
#include "sqlWrapper.h"
#include "tax.h"
#include "timeSync.h"

// The order of the body follows the dependencies: an object is made before those that take it in
// their constructor, and links to objects made later are added afterwards through setters such as
// setBios and setTaxes.
Menu::Menu()
    : crptPacketOwned(std::make_unique<CrptPacket>()), barcodeScannerOwned(std::make_unique<BarcodeScanner>()),
      scalesOwned(std::make_unique<Scales>()), flashMounterOwned(std::make_unique<FlashMounter>()),
      logServantOwned(std::make_unique<LogServant>()), uuidOwned(std::make_unique<Gen_uuid>()),
      slipsDbOwned(std::make_unique<SlipsDB>())
{
    net = new Net();
    goodsNew = std::make_shared<Goods_new>();
    // Comes before the screen, keypad and printer, since each is constructed with this pointer;
    // moved below them, they would get an empty one.
    testApi = std::make_shared<VARNO_TEST_API>();
    lcd = std::make_shared<Lcd>(testApi);
    keypadCv1 = std::make_shared<std::condition_variable>();
    keypadCv2 = std::make_shared<std::condition_variable>();
    keypad = std::make_shared<Keypad>(keypadCv1, keypadCv2, testApi);
    printer = new Printer(testApi);
    files = std::make_shared<FilesVO>();
    cloud = std::make_shared<HttpsExchange>();
    convert = std::make_shared<Convert>();
    goods = new Goods();
    counters = std::make_shared<Counters>();
    receiptsDb = new ReceiptsDb();
    sqlWrapper = std::make_shared<::sqlWrapper>();
    bios = std::make_shared<BIOS>();
    taxes = std::make_shared<Taxes>();
    mrpDb = std::make_shared<MRP::MRPdb>();
    mrpDb->create();

    // The receipts, printer, cloud client and goods are all handed the same Taxes object, not one
    // each.
    receipt.setTaxes(taxes);
    receiptSecond.setTaxes(taxes);
    receiptThird.setTaxes(taxes);
    printer->setTaxes(taxes);
    cloud->setTaxes(taxes);
    goods->setTaxes(taxes);

    // Needs all seven services to exist already, so a new argument here must also be created above
    // this line.
    timeSync = std::make_shared<TimeSync>(lcd, keypad, files, convert, cloud, bios, sqlWrapper);
    timeSync->setFtapi(testApi);

    slipsDb.createDB();
    agentsDb = std::make_shared<AgentsDB>(AgentsDB::defaultPath(), "AGENTS_DATA", "AGENTS");
    agentsDb->createDB();

    data_init();
    flags_init();
    init_start_config(startConfig);
    setLogLevel(3);
    JSON::json_poll_clear(&poll);

    menuReady = 0;
    // The printer and keypad were built before bios existed, so they receive it here.
    printer->setBios(bios);
    keypad->setBios(bios);

    asyncKeyRun = false;
    asyncKeyReady = false;
    asyncKey = 31;
    ofdMemoryExhausted = 0;

    // Nothing is checked now: each entry runs its check only when called. The lambdas hold this
    // Menu's address, so they must not be called after it is destroyed.
    checkFunc = {
        {Equipment::KEYBOARD_BEEPER, [this] { return checkKeyboardBeeper(); }},
        {Equipment::USB, [this] { return checkFlash(); }},
        {Equipment::NAND, [this] { return checkNAND(); }},
        {Equipment::PRINTER, [this] { return checkPrinter(); }},
        {Equipment::DRAWER, [this] { return checkDrawer(); }},
        {Equipment::INTEGRATED_SCANNER, [this] { return checkIntegratedScanner(); }},
        {Equipment::MODEM_2G, [this] { return check2G(); }},
        {Equipment::FS, [this] { return checkFS(); }},
    };

    // Has to precede the next line, which picks the edition by config.ARTICLE.
    sqlWrapper->updateOptimized(1, ::ARTICLE, &config);
    const AmI* edition = AmI::instance(config.ARTICLE);
    // The tray clock is off when either edition test is true: with aBus() true, the argument is
    // false.
    lcd->outTimeInTray(!(edition->aBus() || edition->aCourier()));
}

Menu::~Menu()
{
    // The checker thread works on this Menu: it ends before anything goes.
    bluetoothCheckerDown();
    {
        // The route loader draws on the screen: it ends first.
        std::lock_guard<std::mutex> lock(routeLoaderMutex);
        // The pointer is null when no route loader exists; it is tested and reset under the same
        // lock, so another holder of that lock never meets a half-released loader.
        if (routeLoader)
            routeLoader->finish();
        routeLoader.reset();
    }
    // A reset of a shared pointer gives up only this Menu's share; the object lives on while
    // another holder keeps one.
    lcd.reset();
    files.reset();
    goodsNew.reset();
    testApi.reset();
    convert.reset();
    taxes.reset();
    cloud.reset();
    bios.reset();
    sqlWrapper.reset();
    AmI::releaseInstance();
    delete loaderRunner;
    loaderRunner = nullptr;
    // Goods, printer, net and receiptsDb are raw pointers made with new in the constructor, so
    // they are freed by hand.
    delete goods;
    goods = nullptr;
    delete printer;
    printer = nullptr;
    delete net;
    net = nullptr;
    markingCode.reset();
    delete receiptsDb;
    receiptsDb = nullptr;
}

void Menu::flags_init()
{
    keyboardLost = 0;
    displayLost = 0;
    printerLost = 0;
    noPaper = 0;
    overheat = 0;
    fsOk = 0;
    // A copy of the mode as config holds it at this call; later changes to config do not reach it
    // by themselves.
    regKktMode = config.KKT_MODE;
    // This flag and the next start raised, unlike their neighbours.
    regPending = 1;
    cabHandshakeNeeded = 1;
    cabReceiptsQuery = 0;
    imageUpdate = 0;
    scannerFound = 0;
    scannedCodeReady = 0;
    scanToInput = 0;
    authRequired = false;
}

void Menu::data_init()
{
    netIpScript = "/userScripts/net_ip/net_ip";
    // Separate from the text printed for -v, which main takes from varno_cur_version.
    softwareVersion = "2.30.0";
}

// Succeeds without touching the fiscal core at stages 0 and 1. Otherwise it fails if the core's
// client is absent or the shift request fails, and the printer's shift number then stays as it
// was.
bool Menu::fiscal_data_init()
{
    if (config.STAGE == 0 || config.STAGE == 1)
        return true;
    // The local shared pointer keeps the object alive through both calls below.
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus || !rus->getFSshiftParam())
        return false;
    // A missing printer is not a failure. The cast keeps 16 bits, so 65535 is the highest number
    // carried over intact.
    if (printer)
        printer->shiftNumber = static_cast<uint16_t>(rus->shift_num_get());
    return true;
}

// Sets logLevel only; unlike log_level_choose, it neither applies the level nor stores it in the
// configuration.
bool Menu::updateLogLevel(const std::string& level)
{
    static const std::map<std::string, int> levels = {
        {"ERROR", LOGSTORE_ERROR},
        {"WARNING", LOGSTORE_WARNING},
        {"INFO", LOGSTORE_INFO},
        {"DEBUG", LOGSTORE_DEBUG},
    };
    // The match is exact and case-sensitive: "DEBUG" is found, while "debug" returns false, leaves
    // logLevel alone and makes main print the usage and exit with 1.
    const auto it = levels.find(level);
    if (it == levels.end())
        return false;
    logLevel = it->second;
    return true;
}

// Returns 0 with nothing changed when there is no database wrapper, otherwise KEY_ENTER.
int Menu::log_level_choose(LOG_LEVELS level)
{
    if (!sqlWrapper) {
        logERR_c(0, "%s, nullptr!", __func__);
        return 0;
    }
    // Set before the update call, which is given the address of config and works on this field.
    config.LOG_TYPE = static_cast<uint8_t>(level);
    sqlWrapper->updateOptimized(0, ::LOG_TYPE, &config);
    setLogLevel_c(level);
    // Here 0 means failure. It is only logged: the new level is already in force, so the result is
    // still KEY_ENTER.
    if (logServant.clearLog() == 0)
        logERR_c(0, "Failed to clear log from menu.cpp");
    return KEY_ENTER;
}

Varno_Wifi::WIFI_STATUS Menu::getRequestStatusWrapper() { return wifi.request_status(); }
