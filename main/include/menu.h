// Menu: the central object of the main program. Exactly one exists, a local
// object of main; it owns the object graph (fiscal-core client, screen and
// keypad, databases, cloud client, peripherals) and the records of the flows
// in progress, and its member functions are the menu flows. There is no lock
// over the whole object: each piece of state that threads share carries its
// own mutex, condition variable or atomic flag, declared beside it.
//
// Flows of subsystems that are not built yet are declared here and answer
// failure (menu_later.cpp, menu_excise.cpp, menu_transport.cpp).
#pragma once
#include "MenuTree.h"
#include "agentsDB.h"
#include "ar_routes.h"
#include "barcodeScanner.h"
#include "bios.h"
#include "brisel.h"
#include "config.h"
#include "convert.h"
#include "counters.h"
#include "dataMatrix.h"
#include "display.h"
#include "equipment.h"
#include "filesvo.h"
#include "flashMounter.h"
#include "gen_uuid.h"
#include "goods.h"
#include "goods_new.h"
#include "https_exchange.h"
#include "json.h"
#include "keypad.h"
#include "lcd.h"
#include "loader.h"
#include "log_servant.h"
#include "logstore/logstore.h"
#include "mrp.h"
#include "net.h"
#include "position_new.h"
#include "positions.h"
#include "printer.h"
#include "receipt_new.h"
#include "receiptsDb.h"
#include "scales.h"
#include "slipsDB.h"
#include "sqlWrapper.h"
#include "tax.h"
#include "timeSync.h"
#include "users.h"
#include "utm.h"
#include "varno_test_api.h"
#include "wlanctl/lib_varno_wifi.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Levels of the database log, as the log-level menu offers them.
enum LOG_LEVELS : int {
    LOG_LEVEL_ERROR = LOGSTORE_ERROR,
    LOG_LEVEL_WARNING = LOGSTORE_WARNING,
    LOG_LEVEL_INFO = LOGSTORE_INFO,
    LOG_LEVEL_DEBUG = LOGSTORE_DEBUG,
};

class Menu {
public:
    // The parameter record of the entry dialogs; a record made by a dialog
    // for itself starts with numbers 0 and texts empty.
    struct CorrectionData {
        uint16_t kind = 0;  // 3 lets Enter confirm an empty text
        uint16_t kindExtra = 0;
        uint16_t dataId = 0;
        uint16_t keypadMode = 0;  // low byte: the keypad's input mode
        uint32_t minLength = 0;
        uint32_t maxLength = 0;
        uint32_t reserved1 = 0;
        std::string value;
        std::string caption;
        uint32_t reserved2 = 0;
        Display::InputParam screen;
    };

    // A step of the cabinet thread.
    enum TASK : int { TASK_POLL = 4 };

    Menu();
    virtual ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    // ---- virtual slots, in order (after the two destructors) ----
    virtual KEYS wait(KEYS first, KEYS second, long long timeoutUs);
    virtual bool valid_fn_test();
    virtual bool checkHardwareErr();
    virtual bool saveReceiptData(Receipt_new receipt);
    virtual bool msg_enough_money(unsigned long long sum);
    virtual bool addPurchaseInQueue(Receipt_new receipt);
    virtual Varno_Wifi::WIFI_STATUS getRequestStatusWrapper();

    // ---- the object's own operations ----
    void flags_init();
    void data_init();
    bool fiscal_data_init();
    // "ERROR", "WARNING", "INFO", "DEBUG" set logLevel 1-4; any other text
    // returns false and changes nothing.
    bool updateLogLevel(const std::string& level);
    // The log-level menu action: stores the level, sets the database log's
    // level, empties the system log; 28 (Enter) as the end of the action.
    int log_level_choose(LOG_LEVELS level);
    void init_start_config(Config& cfg);

    // ---- key waits (menu_keys.cpp) ----
    void wait(KEYS key, long long timeoutUs);
    KEYS wait(std::vector<KEYS> keys, long long timeoutUs);
    void asyncKeyWait(std::vector<KEYS> keys);
    void asyncKeyNotify();
    void asyncKeyThrStop();
    // The slice in which the asynchronous waiter re-checks asyncKeyRun (µs).
    static constexpr long long kAsyncKeySliceUs = 250000;

    // ---- value-entry dialogs and date helpers (menu_entry.cpp) ----

    // (end of value-entry dialogs)

    // ---- choice and scroll dialogs, the busy indicator (menu_choice.cpp) ----

    // (end of choice dialogs)

    // ---- money and decimal entry (menu_money.cpp) ----

    // (end of money entry)

    // ---- the menu thread's work (menu_work.cpp) ----
    void work();
    // (end of menu work)

    // ---- fiscal-core link and its error display (threads_link.cpp) ----
    // Shows a fiscal-core text (CP866) as a forced four-word message held 2 s.
    void msgBIOS2User(const std::string& text);
    // Only warning 8 is shown to the cashier; the others are only logged.
    bool isWarning2User(int code);
    void fn_test();
    // Whether the fiscal-core link is up; in fiscal mode a down link is told
    // to the cashier, who confirms it.
    bool fn_connect_status();
    // The link thread's set-up and one pass of its loop (with the pass's
    // sleep); true when the link was up.
    void biosLinkSetUp();
    bool biosLinkPass();
    // One pass of the background-events thread (with its 1-s sleep); the two
    // codes are the thread's memory of what it handled last.
    void backgroundEventsPass(int& lastErrCode, int& lastWarnCode);
    // (end of link)

    // ---- status bar and device checks (menu_status.cpp) ----

    // (end of status bar)

    // ---- scanner hand-over and service threads (menu_scanner.cpp) ----

    // (end of scanner)

    // ---- device self-tests of the diagnostics (menu_later.cpp) ----
    bool checkKeyboardBeeper();
    bool checkFlash();
    bool checkNAND();
    bool checkPrinter();
    bool checkDrawer();
    bool checkIntegratedScanner();
    bool check2G();
    bool checkFS();

    // ---- payment terminal bridges (menu_later.cpp) ----
    void briselSetDateTime();
    void briselTcValidate();
    Brisel::Response briselWrapper(const Brisel::TermFuncData& data);
    void checkBriselConnection();
    int choose_auto_reserve();
    void choose_terminal_state();
    void chooseTerminalType();
    void connectPinPadUSB();
    void recon_total();
    void term_ad_operations(int code);

    // ---- cloud exchange (menu_later.cpp) ----
    void first_start_mode();
    bool isPollTime();
    bool isPurchaseAvailable();
    bool isRevertVerExist();
    void receipts_query();
    void sendImage();
    void sendStatistics(const JSON::UpdateInfo& info);
    void terminal_cab();
    void task_manager();
    void updateDownload();
    void versionUpdate(bool automatic);
    void fastKeyCntInc();
    bool isUpdateDisable();
    void log_to_server_send();
    bool reloadProducts();
    void setTerminalTask(TASK task);
    void timeSyncRoutine();
    void versionRevert();

    // ---- settings, connectivity and peripherals (menu_later.cpp) ----
    void checkModule();
    void start2Gcycle();
    void bluetoothCheckerDown();
    void bluetoothCheckerUp();
    void bluetoothDown();
    void bluetoothPair();
    void bluetoothStart();
    void bluetoothUp();
    bool checkScanner(bool flag);
    KEYS chooseUser(std::vector<Users::User> users, unsigned& position);
    void createBackup();
    void diagnostics(const std::string& article);
    void eth_settings();
    void eth_state();
    void factory();
    void fillTechnicalReportData(Printer::TechnicalReport& report);
    bool fiscal_docs_bin_in_flash_save(const std::string& dir);
    void lib_in_flash_save();
    void log_in_flash_save();
    void net_data_update();
    void off2G();
    void on2G();
    void reboot();
    bool resetKkt();
    void screenTechnicalReport(const Printer::TechnicalReport& report);
    void shutdown();
    KEYS user_init(Users::User& user);
    void wifi_settings(bool flag);
    void wifi_state();

    // ---- excise goods in the sale, marking export, UTM, alcohol settings,
    // minimum retail prices (menu_excise.cpp) ----
    bool prepareExciseGoods(Positions::Position& pos, bool& rescanned);
    bool isEan(KEYS& key);
    bool correctTobaccoByMRC(const DataMatrix::Data& mark);
    bool isTavrinCode(const std::string& code);
    bool isIncreaseCount(std::pair<std::string, std::string> codes, Goods& goods, Receipt_new& receipt);
    void selectTobaccoCostFrom();
    bool createCRPTPacket();
    bool saveCRPTPacket(const std::string& dir);
    std::string getUtmUrl();
    void checkUtmServer();
    bool isAlcoholPayExit(const EGAIS::Utm::Cheque& cheque);
    std::string getAlcoholMark(std::vector<std::string> lines);
    void prepareUtmCheque(EGAIS::Utm::Cheque& cheque, Receipt_new::REC_TYPE kind);
    bool sendUtmCheque(EGAIS::Utm::Cheque& cheque);
    void setSaleAlcoholMode();
    void setUtmAddress();
    void setUtmPort();
    void setUtmTimeout();
    void setPrintEgais();
    void setCheckAlcSaleTime();
    void setAvailableAlcSaleTime();
    void updateEgaisMenu();
    uint64_t getAlcoholMRP(const Position_new& position);
    int requestMRPtables(bool withScreens);

    // ---- transport edition (menu_transport.cpp) ----
    bool getCurrentRouteData(AR::RoutesBase::Route& route);
    KEYS setRouteData(Lcd::MENU_ID id, int64_t& value);
    void setInspectorId();
    void setDriverId();
    void setRunId();
    void setTailNumber();
    void setRouteId();
    void setStartZone();
    void setVechicleId();
    void setOperatorId();
    void updateRouteDataMenu();
    void createDefaultRouteData();
    void checkDriver();
    bool loadRoutesBlocking(uint32_t goodsCount);
    void saleRouteWrapper();
    void saleRoute(const Goods_new::DEPARTMENT_GOODS& tariffs);
    Position_new getTariff(const Goods_new::DEPARTMENT_GOODS& tariffs, uint32_t number);
    void createFreePriceTariff(Position_new& tariff, uint64_t sum);
    bool isFreePriceSaleMaxSumOver(uint64_t sum);
    void setFreePriceSaleMaxSum();
    void payTicket();
    bool saleTicket();
    KEYS atpReport();
    void setVechicleType();
    void selectSortTarif();
    void setPlateNumber();

    // ---- members, in order ----
    bool testApiEnabled = false;
    int logLevel = LOGSTORE_WARNING;
    bool useNtpd = true;
    int curRootId = 244;
    HttpsExchange::EX_REG_RESULT exRegResult;
    std::mutex statusBarMutex;
    std::condition_variable statusBarCv;
    JSON::SHIFT_DOCUMENT_REPORT_JSON shiftReport;
    HttpsExchange::EX_REG_RESULT exRegResultSecond;
    CorrectionData correctionData;
    Users::User user;
    std::shared_ptr<BIOS> bios;
    std::atomic<bool> asyncKeyRun{false};
    std::atomic<bool> asyncKeyReady{false};
    std::mutex asyncKeyMutex;
    std::condition_variable asyncKeyCv;
    std::atomic<int> asyncKey{31};
    Config config;
    Config startConfig;
    Config editConfig;
    Config regConfig;
    std::shared_ptr<AgentsDB> agentsDb;
    JSON::MONEY_DOCUMENT_REPORT_JSON moneyReport;
    std::string softwareVersion = "2.30.0";
    std::mutex cabinetMutex;
    std::condition_variable cabinetCv;
    JSON::JSON_POLL_ poll;
    JSON::TASK_DATA task;
    Receipt_new receipt;
    BarcodeScanner barcodeScanner;
    std::string scannedCode;
    uint8_t scannedCodeReady = 0;
    std::mutex scannerMutex;
    std::condition_variable scannerCv;
    std::shared_ptr<std::condition_variable> keypadCv1;
    std::shared_ptr<std::condition_variable> keypadCv2;
    uint8_t scannerFound = 0;
    uint8_t scanToInput = 0;
    Scales scales;
    FlashMounter flashMounter;
    std::shared_ptr<::sqlWrapper> sqlWrapper;
    Varno_Wifi wifi;
    LogServant logServant;
    ReceiptsDb* receiptsDb = nullptr;
    std::shared_ptr<Taxes> taxes;
    std::shared_ptr<VARNO_TEST_API> testApi;
    std::shared_ptr<MRP::MRPdb> mrpDb;
    DataMatrix* markingCode = nullptr;
    MenuTree mainTree;
    MenuTree specPayTree;
    MenuTree buyerTree;
    MenuTree bankTerminalTree;
    bool authRequired = false;
    std::shared_ptr<FilesVO> files;
    std::shared_ptr<Convert> convert;
    Net* net = nullptr;
    int pollPeriod = 60;
    std::mutex pollPeriodMutex;
    std::string netIpScript = "/userScripts/net_ip/net_ip";
    std::shared_ptr<Lcd> lcd;
    std::shared_ptr<Keypad> keypad;
    Printer* printer = nullptr;
    Goods* goods = nullptr;
    std::shared_ptr<Counters> counters;
    Gen_uuid uuid;
    std::shared_ptr<Goods_new> goodsNew;
    Position_new position;
    Receipt_new receiptSecond;
    Receipt_new receiptThird;
    std::shared_ptr<HttpsExchange> cloud;
    std::shared_ptr<TimeSync> timeSync;
    std::string scannedInput;
    SlipsDB slipsDb;
    std::atomic<uint8_t> menuReady{0};
    std::condition_variable updateCv;
    JSONUpdate jsonUpdate;
    std::mutex imageSendMutex;
    std::condition_variable imageSendCv;
    std::map<Equipment::MODULE_ID, std::function<bool()>> checkFunc;
    std::atomic<uint8_t> ofdMemoryExhausted{0};
    uint8_t keyboardLost = 0;
    uint8_t displayLost = 0;
    uint8_t printerLost = 0;
    uint8_t noPaper = 0;
    uint8_t overheat = 0;
    uint8_t fsOk = 0;
    std::deque<Receipt_new> purchaseQueue;
    std::mutex purchaseQueueMutex;
    std::condition_variable purchaseQueueCv;
    Loader* loader = nullptr;
    std::mutex bluetoothMutex;
    Display::STATE_T bluetoothState = Display::STATE_UNDEFINED;
    std::condition_variable bluetoothCv;
    uint8_t scrollWrapMask = 1;

    // Run-time flags of the flows that flags_init resets.
    uint8_t regKktMode = 0;       // the registration flows' copy of KKT_MODE
    uint8_t regPending = 1;       // a registration is pending
    uint8_t cabHandshakeNeeded = 1;
    uint8_t cabReceiptsQuery = 0;
    uint8_t imageUpdate = 0;
};
