// Menu: the central object of the main program. Exactly one exists, a local
// object of main; it owns the object graph (fiscal-core client, screen and
// keypad, databases, cloud client, peripherals) and the records of the flows
// in progress, and its member functions are the menu flows. There is no lock
// over the whole object: each piece of state that threads share carries its
// own mutex, condition variable or atomic flag, declared beside it.
//
// One owner: the menu thread owns config, editConfig, user, the screen and
// the tree. Another thread never writes them: it posts a request (requests),
// which the menu thread runs in its key waits and between flows, as the
// scanner hands its codes over; a thread that only reads copies the view the
// menu thread publishes (recordsView), never the records. Only the core's
// error notice still draws from the background thread, under the keypad lock.
//
// Flows of subsystems that are not built yet are declared here and answer
// failure (menu_placeholders.cpp, menu_excise.cpp, menu_transport.cpp).
#pragma once
#include "EncodeConvertor.h"
#include "MenuTree.h"
#include "agent.h"
#include "ar_routes.h"
#include "ar_tares.h"
#include "brisel.h"
#include "config.h"
#include "dataMatrix.h"
#include "display.h"
#include "equipment.h"
#include "goods_new.h"
#include "https_exchange.h"
#include "json.h"
#include "keypad.h"
#include "lcd.h"
#include "logstore/logstore.h"
#include "menu_requests.h"
#include "net.h"
#include "nexgo.h"
#include "position_new.h"
#include "positions.h"
#include "printer.h"
#include "protoEpos.h"
#include "privileges.h"
#include "receipt_new.h"
#include "receiptsDb.h"
#include "sqlite_store.h"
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
#include <thread>
#include <utility>
#include <vector>

class AgentsDB;
class BarcodeScanner;
class BIOS;
class Convert;
class Counters;
class CrptPacket;
class FilesVO;
class FlashMounter;
class Gen_uuid;
class Goods;
class Loader;
class LogServant;
class Ntpd;
class ReceiptsDb;
class Scales;
class SlipsDB;
struct DeviceInfo;
class sqlWrapper;
class Taxes;
class TimeSync;
class VarnoTestRunner;
class VarnoTestServices;
namespace MRP {
class MRPdb;
}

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
        // A secret (a pass phrase): drawn as one '*' per character, and the
        // key path logs no key values meanwhile.
        bool masked = false;
    };

    // A step of the cabinet thread.
    enum TASK : int {
        TASK_IDLE = 0,
        TASK_HANDSHAKE = 1,
        TASK_POLL = 4,
        TASK_COUNTERS_REPORT = 6,
        TASK_PURCHASE_REPORT = 7,
        TASK_MONEY_DOCUMENT_REPORT = 9,
        TASK_SHIFT_DOCUMENT_REPORT = 10,
    };
    // One entry of the cabinet thread's step queue.
    struct TaskVectSt {
        TASK task = TASK_IDLE;
        int32_t state = 2;  // 2 waiting, 1 handed to the thread
    };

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
    // Each returns the key that ended the entry; the text is read back from
    // the record. The dialogs that set the input mode leave it free (16).
    int getDataPro(CorrectionData& d, bool enterEndsEmpty);
    // getDataPro again while Enter comes on a text shorter than minLength.
    int getDataProWrapper(CorrectionData& d);
    // Digit entry of a number; on Enter the number is set.
    int getNumberParam(CorrectionData& d, int64_t& number);
    // One registration item: the text typed, empty after Cancel.
    std::string get_data_int(uint16_t dataId, uint16_t keypadMode, uint32_t maxLength, const std::string& caption);
    std::string get_data_int(uint16_t dataId, uint16_t keypadMode, const std::string& caption, uint32_t maxLength);
    // The buyer's phone number from "+7": Enter (or Cash on the bus
    // edition) after ten digits, Cancel.
    int tel_num_get(CorrectionData& d);
    // Four digits shown as stars: Enter after the fourth, Cancel.
    int code_get(std::string& code);
    // An hour 0-23; other ending keys leave the hour as it was.
    int getHour(const std::string& caption, int& hour);
    // DD.MM.YY by its length and points only.
    bool date_str_valid(std::string text);
    // DD.MM.YYYY hh:mm.
    bool isStringDateFormat(const std::string& text);
    // DDMMYYhhmm as local time; 0 when it is short or does not parse.
    uint32_t date_to_unix_convert(std::string text);
    // Year of the century, month, day, hour, minute -> "DD_MM_YY_hh_mm_".
    std::string date_time_to_str_prs(const char* bytes);
    void draw_string(std::string text, int line);
    // (end of value-entry dialogs)

    // ---- choice and scroll dialogs, the busy indicator (menu_choice.cpp) ----
    // Choice lists number their entries: the caption starts with "n.".
    // A single choice with a moving cursor: KEY_ENTER with `chosen` set, 0 on
    // a cancel or a list that cannot be drawn.
    int radio_button_cursor(std::string header, std::vector<Lcd::item_selection>& items, unsigned& chosen,
                            bool markChosen);
    // A digit moves the mark; KEY_ENTER or KEY_CANCEL, the choice in `selected`.
    int radio_button(std::vector<Lcd::item_selection>& items, std::string header);
    // Marks the item numbered `value` and runs radio_button; 0 at once unless
    // exactly one item has that number.
    int choose_radio_button(std::string header, std::vector<Lcd::item_selection>& items, unsigned& value);
    int choose_from_check_list(std::string header, std::vector<Lcd::item_selection>& items, unsigned& value);
    int check_box(std::string header, std::vector<std::string> texts, int& value, int unused);
    // Up to ten entries picked by digits (KEY_0 is entry 10), four rows shown.
    int choose_selection_list_items(uint16_t window, std::vector<Lcd::item_selection>& items, bool single);
    // A pager of four lines; the ends wrap when `flags` holds scrollWrapMask.
    int scroll_screen(std::vector<std::string>& lines, uint8_t flags);
    void scroll_screen(std::string text);
    KEYS scrollScreen(const std::vector<std::string>& lines, Lcd::scrollScreenParam_t param);
    // Joins neighbouring lines shorter than 35 characters together.
    void compactScrollMess(std::vector<std::string>& lines);
    // Waits (at most 30 s of platform clock) until the last key is let go.
    void wait_reset_message();
    // The busy indicator; a second switch-on while it runs does nothing.
    void loader(bool on);
    // (end of choice dialogs)

    // ---- money and decimal entry (menu_money.cpp) ----
    // The parameter record of get_value.
    struct GET_SCREEN_CFG {
        std::string caption;
        uint8_t precision = 0;    // fraction digits of the result
        int32_t maxInteger = 0;   // largest integer part; its digits bound the typing
        int32_t maxFraction = 0;  // largest fraction part; its digits bound the typing
        double value = 0;         // initial value, 0 starts empty
        int32_t key = 0;          // out: the last key read
    };
    // A sum of money in kopecks as decimal digits ("0" for zero), empty after
    // Cancel; works on `d` (always correctionData) and leaves the result there.
    std::string get_cash(CorrectionData& d);
    // Fills correctionData (caption, digit mode, most digits, kopecks) and
    // runs the entry on it.
    std::string get_cash(std::string caption, std::string kopecks, uint32_t maxDigits);
    // A decimal number; 0 after Cancel, for an empty or zero entry and for a
    // null record.
    double get_value(GET_SCREEN_CFG* cfg);
    // A number with "," as separator in d.value: KEY_ENTER, or KEY_CANCEL
    // with d.value restored.
    int getFracNumber(CorrectionData& d, const std::string& maxInteger, const std::string& maxFraction,
                      int commaLimit);
    // (end of money entry)

    // ---- menu trees and their look-ups (menu_trees.cpp) ----
    // The standard edition's tree into mainTree, then the additional trees.
    void menu_tree_create();
    // The bus or courier edition's tree into mainTree, and the bank-terminal
    // tree.
    void menu_transport_tree_create();
    // The special-payment-methods (223) and buyer-requisites (240) trees.
    void additional_menu_trees_create();
    // The tree, current item and visible children of the current root id;
    // null or empty for an unknown id.
    Lcd::MENU_ID getCurRootId();
    MenuTree* getCurMenu();
    MenuItem* getCurItemID();
    std::vector<std::string> getCurChilds();
    // (end of menu trees)

    // ---- visibility rules (menu_visibility.cpp) ----
    // Shows and hides the items of `tree` (null: the main tree) by the
    // register's state, then climbs out of a hidden current item.
    void Correct_tree_visibility(MenuTree* tree);
    // Serialises visibility calls of other threads with the menu thread's
    // walks and drawing of the trees.
    std::recursive_mutex treeMutex;
    // The main tree's hidden ids by edition, devices, fiscal state, general
    // state and rights, in that order; the fallback state set.
    void mainTreeHidden(std::vector<MenuId>& hidden);
    void fallbackHidden(std::vector<MenuId>& hidden);
    // The scale and the stored-version probe the rules ask; null or empty
    // means the Menu's own (tests put doubles here).
    Scales* visibilityScales = nullptr;
    std::function<bool()> revertVersionProbe;
    // (end of visibility)

    // ---- login (menu_login.cpp) ----
    // Returns only after a successful login; tells whether the user is an
    // administrator and whether the user changed.
    bool authorization(bool& isAdmin, bool& isUserChanged);
    bool passwd_get();
    bool passwd_test(const std::string& password);
    void userLoginSuccessfully();
    // (end of login)

    // ---- start-up configuration and store preparation (menu_startup.cpp) ----
    // The start-up's steps, each run once by work() at its place. A store is
    // recreated only when missing or empty; a file that is not a database is
    // moved aside first; a busy or locked one is kept and logged.
    void startupHotkeys();        // hot keys of hotkeyDb.db to the keypad
    void startupConfigUpgrade();  // UUID to the test server; schema 35
    void startupConfigLoad();     // every stored key into config
    void startupStores();         // receipts, goods and users stores
    void startupVersionChange();  // cash in the drawer after a new version
    // Fiscal-core data and the stage: only the core's fiscal mode moves
    // STAGE to or from 2; a stored 1 (ENVD) stays otherwise, and so does any
    // stage while the core cannot be asked.
    void startupFiscalStage();
    void startupConfigSave();     // config saved, copied to regConfig; agents
    void startupCountersStore();  // counters table, legacy counters.bin once
    void startupCountersFromCore();  // a lost counters store from the core's open shift
    void startupStoreNotices();      // each store replaced or not made, told once
    // Where this program's notes of the stores begin (SqliteStore::noteMark).
    uint64_t storeNotesFrom = SqliteStore::noteMark();
    // The tax systems, the autonomous mode and the signs to the Printer, the
    // storage-replacement mode to BIOS::RUS.
    void startupPrinterSettings();
    // The agent list to standard output.
    void agents_display(std::vector<Agent> list);
    // The number of the last receipt the fiscal core knows; 0 when none.
    uint64_t getLastPurchaseNumBios();
    std::vector<Agent> agents;  // the paying agents read at start-up
    // (end of start-up)

    // ---- the menu thread's work (menu_work.cpp) ----
    void work();
    // The first login's step: the sale screen at once while a shift is open.
    void first_start();
    // A release archive waits on disk for installation.
    std::atomic<uint8_t> updateLoaded{0};
    // The start-up screen's second line.
    std::string deviceWord = toCp866("ККТ");
    // Steps of work() with a screen or a marker file of their own.
    void startupLoaderLines();
    // "/flags/backupWas": the restore notice, reported once, the file removed.
    void startupRestoreNotice();
    // "/flags/revertWas": a manual return reported once, the file removed.
    void startupManualRevert();
    // Closes a fiscal document left open; the cashier may retry or give up.
    void startupCloseOpenDoc();
    // Sets updateLoaded; tells the cashier when the update must wait.
    void startupUpdateNotice();
    // How long the start-up's notices wait for a key (µs).
    static constexpr long long kStartupNoticeUs = 5000000;
    // (end of menu work)

    // ---- main menu cycle (menu_cycle.cpp) ----
    // Returns only on Cancel at the root of a tree other than the main one,
    // or after a leaf action of the tree 223.
    void menuCycle(MenuTree& tree);
    bool isGoDownAvailable(Lcd::MENU_ID id);
    // The edition's trees, then the main tree's visibility.
    void createMenu();
    // (end of main menu cycle)

    // ---- item dispatcher (menu_dispatch.cpp) ----
    // Runs the item's branch; -1 whatever it did.
    int item_action_by_id(Lcd::MENU_ID id);
    // A branch runs the items of one row of the item table; it gets the item
    // number because most rows hold several items.
    using ItemBranch = void (Menu::*)(Lcd::MENU_ID);
    // The branch of an item number; null for submenus and unknown numbers.
    static ItemBranch itemBranch(Lcd::MENU_ID id);
    // The branches, one per row of the item table.
    void shiftItems(Lcd::MENU_ID id);
    void documentItems(Lcd::MENU_ID id);
    void expenseRefundItems(Lcd::MENU_ID id);
    void systemItems(Lcd::MENU_ID id);
    void userItems(Lcd::MENU_ID id);
    void benefitItems(Lcd::MENU_ID id);
    void connectionDateItems(Lcd::MENU_ID id);
    void scalesBluetoothItems(Lcd::MENU_ID id);
    void bankTerminalItems(Lcd::MENU_ID id);
    void registrationItems(Lcd::MENU_ID id);
    void fsReplacementItems(Lcd::MENU_ID id);
    void techReportTaxItems(Lcd::MENU_ID id);
    void cloudCabinetItems(Lcd::MENU_ID id);
    void tradeRuleItems(Lcd::MENU_ID id);
    void envdModeItem(Lcd::MENU_ID id);
    void alcoholItems(Lcd::MENU_ID id);
    void saleExtraItems(Lcd::MENU_ID id);
    void routeOnlineStoreItems(Lcd::MENU_ID id);
    void receiptDeliveryItems(Lcd::MENU_ID id);

    // Steps the branches share.
    // While the FN-OK flag is set, returns only once the fiscal storage
    // passes its number test; does nothing while it is clear.
    void fsPreCheck();
    // STAGE 0 (study) or 1 (ENVD): the fiscal storage checks are skipped.
    bool belowFiscalStage() const;
    // Four lines (CP866) as a warning; " " is an empty line.
    void message(const std::string& l1, const std::string& l2, const std::string& l3, const std::string& l4);
    // The message, then Enter or Cancel without a time limit; the key.
    KEYS confirmedMessage(const std::string& l1, const std::string& l2, const std::string& l3,
                          const std::string& l4);
    // True when the open shift is older than 24 hours (the cashier has been
    // told): the branch ends.
    bool shiftTooOld();
    enum class OfdDelay { ended, warned, silent };
    // Documents undelivered to the OFD for 30 days end the branch after a
    // confirmed message; for 20 days the branch goes on after it.
    OfdDelay ofdDelayWarning();
    // (end of item dispatcher)

    // ---- shift, document, expense and refund items (menu_items_shift.cpp) ----
    // Item 3: the checks of the storage, then the shift and the sale screen.
    void shiftOpenItem();
    // Item 4: the closing; the receipt in progress is emptied also when the
    // storage's state refused it.
    void shiftCloseItem();
    // A due delayed re-registration; goOn false when the cashier declined
    // to open the shift after it failed.
    void delayedReregistrationCheck(bool& goOn);
    void notFiscalMessage();
    void stateReportItem();
    bool stickReady(const std::vector<std::string>& noStick, bool loaderOn);
    void docsToStickItem();
    void crptToStickItem();
    void correctionItem();
    // The marking-export packet item 22 fills and writes to the stick.
    std::unique_ptr<CrptPacket> crptPacketOwned;  // made by the constructor
    CrptPacket& crptPacket = *crptPacketOwned;
    // The stick items 21 and 22 ask; null: flashMounter. Tests put a stand-in here.
    FlashMounter* usbStick = nullptr;
    // usbStick, else flashMounter: the stick every USB screen uses.
    FlashMounter& stickInUse();
    // The correction receipt: its data step by step, the pre-check, the
    // core's document (menu_correction.cpp); true when the core accepted it.
    bool receipt_correction_mode();
    // (end of shift, document, expense and refund items)

    // ---- registration and fiscal storage replacement items (menu_items_registration.cpp) ----
    // The cabinet task mutex: guards the step queue (terminalTasks); the
    // cabinet thread takes its queued steps under it, and the emergency shift
    // close holds it so that no step of the cabinet runs between the close
    // and the shift mark's change. Taken without cabinetMutex held; code
    // holding it only tries cabinetMutex.
    std::mutex cabinetTaskMutex;
    std::vector<TaskVectSt> terminalTasks;
    // (end of registration and fiscal storage replacement items)

    // ---- technical report, taxation system and ENVD items (menu_items_tax.cpp) ----
    // Item 132: printed by the core and the register, shown on the bus and
    // courier editions.
    void technicalReportItem();
    // Item 133: the current tax system among the registered ones.
    void taxSystemItem();
    // Item 191's report of the register's state to the cabinet, under
    // cabinetMutex.
    void envdCashInfoReport();
    // (end of technical report, taxation system and ENVD items)

    // ---- system, user, cloud cabinet and trade rule items (menu_items_system.cpp) ----
    // True for an administrator; otherwise the warning "Недостаточно" / "прав"
    // after Enter or Cancel, and false: the branch changes nothing.
    bool adminRights();
    // Item 48: the reset list, or "Закройте" / "ФН" while a fiscal storage
    // of type 1 is still open.
    void fullResetDialog();
    // Item 63: the goods catalogue emptied after the cashier's Enter.
    void deleteAllGoodsDialog();
    // The account list "Пользователи": Enter with `position` the chosen
    // account (from 0); any other key, and an empty list, with 0.
    KEYS chooseUser(std::vector<Users::User> users, unsigned& position);
    // Name, personnel number, INN and PIN in four steps (menu_users.cpp);
    // Enter with the record filled as a cashier's, 0 with it unchanged.
    KEYS user_init(Users::User& user);
    // Items 50-52.
    void addUser();
    void editUser();
    void deleteUserDialog();
    // The cabinet's answer to a binding or unbinding (0 success) shown.
    void cabinetResultMessage(int result);
    void cabinetBind();
    void cabinetUnbind();
    // The on/off choice "1.Вкл." / "2.Откл." of one configuration key. The
    // new value goes into the edit record, is written and read back into the
    // working record; with `flipWorking` it goes into the working record and
    // is written from there without a read-back. `pauseMs` after a save.
    // True when the choice was confirmed, whether or not it changed anything.
    template <class T>
    bool onOffKey(const std::string& title, const DYNAMIC_MASK& key, T Config::*field, bool flipWorking,
                  uint32_t pauseMs);
    // Item 190: AUTO_CASH_OUT and bit 2 of the core's calculation mask kept
    // in step; a failed mask write restores AUTO_CASH_OUT and says so.
    void autoCashOut();
    // Operations of later work these branches call; an empty slot means the
    // Menu's own. Tests put recorders and cloud answers here.
    struct SystemCalls {
        std::function<void()> shutdown;
        std::function<void()> reboot;
        std::function<bool()> resetKkt;
        std::function<int(const std::string&, bool)> registerInCabinet;
        // The factory mode's restore from the cabinet's image (applyImage).
        std::function<bool()> applyImage;
    };
    SystemCalls systemCalls;
    // (end of system, user, cloud cabinet and trade rule items)

    // ---- sale extras: position and receipt marks, buyer contacts and the
    // receipt QR, legal-entity buyer, weights and tares, paying agents
    // (menu_sale_marks.cpp, menu_buyer.cpp, menu_weights.cpp, menu_agents.cpp) ----
    // The sale screen's current position (1-based, 0 none) and its sum,
    // which the payment-method items mark.
    void setCurPosSale(unsigned n);
    unsigned curPosSale = 0;
    int64_t curPosSaleSum = 0;
    // The calculation-method sign (tag 1214) a receipt line goes with.
    static int calcMethodOf(const Position_new& pos, const Receipt_new& rec);
    bool send_receipt_in_sms();
    std::string getBuyerPhoneNumber();
    // The receipt's check text: "t=YYYYMMDDThhmm&s=...&fn=...&i=...&fp=...&n=1".
    static std::string receiptCheckText(const JSON::JSON_PURCHASE_DOCUMENT_RESULT& result);
    bool OutQrCodeOnPrint(const JSON::JSON_PURCHASE_DOCUMENT_RESULT& result) const;
    void OutQrCodeOnScreen(const JSON::JSON_PURCHASE_DOCUMENT_RESULT& result);
    // The buyer's INN and name; both empty when the first step was left.
    std::pair<std::string, std::string> getLegalEntityParam();
    bool SetPosWeight(Position_new& pos, Positions::Position& line, const uint64_t& weight);
    bool setScaleTare(AR::ScaleTareBase::Tare& tare, uint64_t id);
    AR::ScaleTareBase::Tare chooseTare(unsigned cursor);
    void chooseDefaultTare();
    void useTareSwitch();
    void chooseEnterWeight();
    // The size's id; 0 when cancelled, -1 for an empty list.
    int chooseGoodsSize(std::string name, std::vector<std::pair<int, std::string>>& sizes);
    using AgentGroup = std::pair<Agent::AGENT_TYPE, std::string>;
    void agentsDataWrapper();
    int applyAgent(const AgentGroup& group);
    // 28 stored, 0 left, 245 a name already used, -1 no such requisite.
    int agentGetData(unsigned attr, Agent& agent, const std::pair<unsigned, unsigned>& step);
    int agentDataUpdate(Agent& agent);
    void agentsMenu(const AgentGroup& group);
    void agentMenu(Agent& agent);
    int deleteAgent(Agent& agent);
    // The first `count` characters of a text, never ending inside a
    // multi-byte character, and at most `maxBytes` bytes.
    static std::string cutToCharacters(const std::string& text, size_t count, size_t maxBytes = SIZE_MAX);
    // (end of sale extras)

    // ---- periphery items: benefits (menu_benefits.cpp), connection and
    // date, scales and Bluetooth, bank terminal, alcohol, routes and online
    // store (menu_periphery.cpp) ----
    // Adds (edit false) or edits a benefit: 28 when stored, 0 otherwise; a
    // store that throws is logged and ends as 0.
    int privilegeInsert(const Privileges::Privilege& privilege, bool edit);
    // The benefit chosen from the list: 28 with `privilege` filled, else the
    // key that left the list (0 also for an empty or failing store).
    int privilegePrintList(bool withDiscount, Privileges::Privilege& privilege);
    // The shift as the date and zone items see it: the core's flag in the
    // fiscal mode, SHIFT_TIMER 1 outside it.
    bool dateShiftOpen();
    // The on/off choice of a 32-bit key through the edit record, read back
    // into the working record; a 1 s pause after a save.
    void onOffSwitch(const std::string& title, const DYNAMIC_MASK& key, int32_t Config::*field);
    // Operations of other work the branches call through here. An empty
    // slot means the Menu's own. Tests put recorders here.
    struct PeripheryCalls {
        std::function<void()> useTareSwitch;
        std::function<void()> chooseDefaultTare;
        std::function<void()> createTare;
        std::function<void()> tareAction;
        std::function<void()> viewScaleInfo;
        std::function<void(int)> termAdOperations;
        std::function<int()> chooseTerminalState;  // item 102
        std::function<int()> chooseTerminalType;   // item 103
        std::function<int()> reconTotal;           // item 115 and the shift close
        std::function<Brisel::Response(const Brisel::TermFuncData&)> briselWrapper;
        std::function<void()> checkBriselConnection;  // item 116
        std::function<void()> briselTcValidate;       // item 120
        std::function<void()> briselSetDateTime;      // item 123
        std::function<void()> bluetoothUp;            // items 128-130
        std::function<void()> bluetoothDown;
        std::function<void()> bluetoothPair;
        std::function<void()> bluetoothCheckerUp;
        std::function<void()> bluetoothCheckerDown;
        std::function<int(int, uint64_t)> payByPax;  // the ticket payment's terminals
        std::function<KEYS()> extTermMsg;
        std::function<void()> saleRouteWrapper;  // the route items' sale
        std::function<bool(bool&, bool&)> authorization;
        std::function<int(bool)> requestMRPtables;
        Ntpd* clock = nullptr;  // null: Ntpd::instance()
    };
    PeripheryCalls peripheryCalls;
    // (end of periphery items)

    // ---- free-price sale (menu_free_price.cpp) ----
    void setFreePriceSale();
    void freePriceWarning();
    // (end of free-price sale)

    // ---- registration, shift and report services the start-up, the
    // dispatcher, the background checks and the cloud exchange call
    // (menu_registration.cpp) ----
    // The configuration to the log, secrets masked.
    void config_display(const Config& cfg);
    // Appends a fiscal storage number to regConfig's FS_NUMBERS_TABLE and
    // raises its FS_NUMBER_COUNT.
    void fs_num_wite_in_table(const std::string& fsNumber);
    // The tax systems into the printer, the stored default agent into
    // currentAgent.
    void requisites_data_update(const Config& cfg);
    // Zeroes and saves the counters, zeroes the core with the factory number
    // and restarts it.
    void countersReset();
    // Sets fs36Month when the storage is a 36-month one (its validity ends
    // more than 16 months after its registration, or after today while it
    // is not registered).
    void fs36MonthTest();
    void checkDaysBeforeDelayedReg();
    // Nonzero (after telling the cashier) while the open shift is older than
    // 24 hours.
    int valid_is_shift_24h();
    // Shifts. action_open_shift: true when it stops (date refused, shift
    // already open in the fiscal stage, the core refused), false when the
    // shift was opened (and below the fiscal stage when it was open already).
    bool action_open_shift();
    // The core's shift opening with its report; true when the core opened it.
    bool fn_shift_open_action();
    // Terminal reconciliation, then the closing with its Z report; true when
    // the shift was closed.
    bool action_close_shift();
    // The openings and the closing ordered from outside (no dialogs); true
    // when done.
    bool external_action_open_shift();
    bool extOpenShift();
    bool externalActionCloseShift();
    // 0 when the printer is ready for a shift document, -1 when not.
    int item_action_shift();
    // After a shift command the core accepted: the shift report to the cabinet.
    int analyaze_cmd_result(bool accepted);
    // The shift document of the core's state for the cabinet (menu_cabinet_reports.cpp); 0,
    // -1 without the conversion service.
    int send2CabShiftRep();
    void shiftEvent(VARNO_TEST_API::EVENT_SHIFT_STATUS status);
    // The periodic fiscal checks of the background thread (one pass a second).
    void fs_shift_24h_test();
    void fs_warning_test();
    void fs_ofd_disconnect_test();
    void extCloseShift();
    void oldRegRep();
    // Whether the storage the core reports is the one the configuration
    // holds from the registration (always below the fiscal stage).
    bool fsNumberMatches();
    // Non-zero when a stored delayed re-registration is due; not silent: the
    // cashier is told.
    int checkFiscalBlocker(bool silent);
    // True when `regTime` is above 0 and the local time has reached it.
    bool isTimeToDelayReg(int64_t regTime);
    // Registration reports: the new one (exRegResult) or the pending file.
    bool regRep(JSON::REG_REPORT_TYPE kind);
    bool regRepToHub(HttpsExchange::EX_REG_RESULT& result);
    std::mutex regRepMutex;
    uint32_t ofdCheckTick = 0;  // when fs_ofd_disconnect_test last asked the core
    // Reports, cash documents and the storage's documents. Each says on the
    // screen when the core refused.
    bool xReport();
    // INSERTION or RESERVE: the sum dialog, the core's document, counters,
    // drawer; true when the core accepted the document.
    bool res_insert(const DYNAMIC_MASK& kind);
    // The money document of one cash operation for the cabinet; 0, -1
    // without the conversion service.
    int money_rep_send_to_cab(uint64_t kopecks, const DYNAMIC_MASK& kind);
    // The stored copy of the last printed document, or of one asked for.
    bool printFiscalDocFromDB(bool last);
    // One document of the storage by its number, or all of them.
    bool fs_one_doc_unload_mode();
    bool fs_all_doc_unload_mode();
    bool fiscal_result_all_mode();
    // Every document as a file under "/Varno/Fiscal_Docs_Bin/": the count
    // written, 0 when none or declined, -1 when the storage cannot be read.
    int fiscal_docs_bin_save_mode();
    // Registration. reg_kkt: 0 when the date is too early, else 112.
    int reg_kkt(unsigned steps);
    // The wizard over the step bits into editConfig: 0 when its last step was
    // confirmed (step 21 registers through the core), nonzero when left.
    unsigned registration_all(unsigned steps);
    // "1.Выкл" / "2.Вкл": the choice in regKktMode; 130 when cancelled.
    int choose_offline_mode();
    // The organisation's KPP, 9 digits, into ORGANIZATION_KPP; 28 when saved.
    int setKpp();
    // A single choice of the registered tax systems under dialogHeader, from
    // the printer's current one; the choice in printer->chosen_tax_system,
    // 28 when confirmed.
    int tax_sys_cor_rec();
    std::string dialogHeader;
    // The OFD's server address, port and receipt-check site, saved; refused
    // below the fiscal mode and in the autonomous mode. 28 when saved.
    int ofd_settings();
    // The document printed before a re-registration, chosen by its reason.
    void regPrePrint();
    // The stored delayed re-registration whose time has come, with its
    // task's data: 1 when the core registered it, 0 otherwise or when none
    // is due.
    int delayedRegistration();
    // Closes the storage after its checks and the cashier's confirmation;
    // true only when the core closed it.
    bool fsCloseMode();
    // Cloud cabinet. The PIN: five digits shown as stars, the keypad's
    // secret entry on; 28 on Enter, 0 on Cancel.
    int cabinet_passwd_get(std::string& pin);
    // Binding (add) or unbinding; 255 while the cabinet cannot be reached.
    int registerInCabinet(const std::string& pin, bool add);
    // From state 2 (waiting) on: the cloud's state of the OFD application
    // into CLOUD_REG_STATUS; unchanged while the cloud cannot be reached.
    void cloud_reg_status_set();
    // regRep of that kind on a thread of its own.
    void regReport(JSON::REG_REPORT_TYPE kind);
    // The cash information report to the cabinet, cabinetMutex held by the
    // caller; the sender's result.
    int cashInfoReportLocked();
    // A registration (1), new parameters (2), new parameters and storage (3)
    // or closing of the storage (4) ordered by the cabinet, or stored as a
    // delayed registration when it has an execute date. The outcome in
    // exRegResult: 26 done, 28 stored, other codes failures.
    void regFromHub(JSON::JSON_REGISTRATION& task);
    // The core's registration of such an order (kinds 1 to 3) with its data
    // and cashier; wakes the image sending. 26 when done, else a failure
    // code.
    int extRegister(const JSON::JSON_REGISTRATION& task);
    // The registration parameters the cabinet prepared: handshake, then the
    // request; the first non-zero result, or that of the request.
    int registerInNalog(JSONKKTRegInfo* info, std::string& answer);
    // The OFD application's state: WAITING 2, NEED_SIGN 3, NEED_REPORT 4,
    // REGISTERED 5, NOT_REGISTERED or ERROR 1; -1 for any other status or
    // when the query fails.
    int cloud_reg_status_get(JSON::JSON_OFD_REGISTRATION_STATUS* record);
    // The three exchanges of the OFD application under cabinetMutex; -1 for
    // a null record.
    int CloudOFDRegister(JSON::JSON_OFD_REGISTER* record);
    int CloudRegistrationStatus(JSON::JSON_OFD_REGISTRATION_STATUS* record);
    int CloudOfdSign(JSON::JSON_OFD_SIGN* record);
    // The screen of a background registration's outcome.
    void exRegErrDisplay(HttpsExchange::EX_REG_RESULT* result);
    // (end of registration services)
    // (end of registration services)

    // ---- payment screens (menu_payment.cpp) ----
    // The payment kind of the receipt (1 cash, 2 cashless, 3 advance,
    // 4 credit, 5 other form); 0 when refused, 255 when the list is cancelled.
    unsigned payment_type_get(bool unused);
    // Records the kind in the Menu and in the printer's receipt data.
    void fill_receipt_payment_method(unsigned kind);
    // The advance, credit and other-form flags of the printer's receipt data.
    void payment_flg_set(unsigned kind);
    // Shift, fiscal storage and cashier data of the receipt: for a non-cash
    // or refund payment, and for cash with the money received and the change.
    void fill_chech_data_struct();
    void fill_chech_data_struct(unsigned long long received, unsigned long long change);
    // The cash entry: kopecks received as decimal digits, "0" when cancelled.
    std::string get_cash_from_buyer(unsigned long long total);
    // The prompt of a non-cash kind (CP866); empty for other kinds.
    std::string payment_msg_get(unsigned kind);
    // Operations of the Belarusian variant and of screens no menu path opens.
    bool enough_money(unsigned long long due, unsigned long long given);
    unsigned part_pay(unsigned long long sum, long long& part, unsigned kind);
    unsigned pay_by_mixed_mode_main();
    void draw_total_summ_for_cash_payment_revert(unsigned long long sum);
    void msg_return_receipt_cash_return(unsigned long long sum);
    // The part both fill_chech_data_struct forms share; false without a printer.
    bool fillReceiptShiftData();
    uint8_t paymentType = 0;  // the kind of the receipt in progress
    bool paidCash = false;
    bool paidCashless = false;
    // (end of payment screens)

    // ---- discounts (menu_discounts.cpp) ----
    // Applies a discount to both records of one position: `data` null asks
    // the cashier for a manual one; `mrp` (kopecks, 0: none) is the lowest
    // unit price allowed. KEY_ENTER when applied; 0 leaves both records and
    // DISCOUNT_REM_ID as they were.
    KEYS addDiscountPosition(Positions::Position& pos, Position_new& posNew, Goods_new::CLC_DISCOUNT_DATA* data,
                             uint64_t mrp);
    // Takes the position's discount off both records.
    void delDiscountPosition(Positions::Position& pos, Position_new& posNew);
    KEYS chooseManDiscount(Discount& discount, DISCOUNT_MODE mode);
    // The settings dialogs that add a manual discount or delete one.
    KEYS addDiscountRub();
    KEYS addDiscountPer();
    KEYS delDiscount();
    // Checks and dialogs of the named discount and margin records.
    int test_discount_check(const Receipt_new& rec);
    int test_margin_check(const Receipt_new& rec);
    int test_discount_pos(const Positions::Position& pos);
    int test_margin_pos(const Positions::Position& pos);
    uint64_t clcMaxAbsDiscSum(const Receipt_new& rec, size_t n);
    bool isPercDiscValid(const Receipt_new& rec, size_t n, double percent);
    bool enterDiscountMargin(const std::string& kind, std::string& name, double& value, uint64_t maximum);
    unsigned selectDiscount(const std::vector<std::string>& names);
    KEYS discountsManViewScreen(const std::string& title, DISCOUNT_TYPE type);
    bool discountPos();
    bool discountCheck();
    // The fields of Positions::Position that have no name of their own.
    static uint64_t& weighedQuantity(Positions::Position& pos) { return pos.amount1; }
    static uint64_t& unitDiscount(Positions::Position& pos) { return pos.amount2; }
    static uint64_t& freeCount(Positions::Position& pos) { return pos.amount3; }
    // (end of discounts)

    // ---- departments and VAT (menu_vat.cpp) ----
    // The VAT kind of free-price sales (NDS_FREE_PRICE): the list's key.
    int nds_free_price();
    // The VAT kind of a good found in the cloud: KEY_ENTER with `kind` set.
    int nds_choose_f(uint8_t& kind);
    // The Belarusian department names and VAT table.
    int dep_man_get(unsigned index);
    int nds_man_get(unsigned index);
    // The department or VAT number chosen, the current one on a cancel, 0
    // with an empty table.
    unsigned dep_choose(Positions::Position* pos, Position_new* posNew);
    unsigned nds_choose_rb();
    // (end of departments and VAT)

    // ---- position entry (menu_position.cpp) ----
    // Steps of a goods search, for the log.
    enum FIND_GOOD_STEPS : int {
        FINDING_IN_DB = 0,
        FINDING_IN_DB_BY_NAME = 1,
        NOT_FOUND = 3,
        FOUND = 4,
        GET_SIZES = 5,
        EXIT_NOT_FOUND = 6,
        EXIT_FOUND = 7,
        SCAN_CODE_MARK = 8,
        FOUND_ALCOHOL = 9,
        SCAN_ALCOHOL_MARK = 10,
    };
    // The code entry screen: 28 (Enter, scannedInput holds the code), 0
    // (cancel) or 4 (leave the screen).
    int barcode_get();
    // Applies one key to the entry text; what barcode_get does next.
    int barcode_key_analyaze(int key, unsigned count);
    void draw_barcode(unsigned char receiptKind);
    void product_barcode_reset();
    int name_goods_get(std::string& name);
    void searchGoodsReset();
    static std::string getStepName(FIND_GOOD_STEPS step);
    bool isGoodsAvailable(Positions::Position& pos);
    bool goodsFromCloud(const std::string& code);
    // Set by goodsFromCloud once it has put its question to the cashier.
    bool cloudSearchAsked = false;
    int isGoodsTypeValid(int word, const Config* cfg, long double value);
    int getRealGoodsType(int word, const Config* cfg, long double value);
    // n is 1-based.
    bool increasePosition(unsigned n);
    void checkMultiply(unsigned n, uint16_t& line, uint16_t& first);
    void pos_multiply_mode(unsigned n, uint16_t& line, uint16_t& first);
    int addZeroPositions(Positions& positions, std::vector<Position_new>& list);
    void draw_pos(unsigned n, uint16_t& line, uint16_t& first, const std::string& agentLine);
    void draw_name_goods(unsigned char kind, const std::string& text);
    void draw_first_sale_msg();
    void draw_first_revert_msg();
    void draw_pos_revert(unsigned n, uint16_t& line, uint16_t& first, const std::string& agentLine);
    int receipt_send_rb(Positions* positions, Receipt_new* rec);
    int receipt_send_rb_ext(Receipt_new* rec);
    bool addCancelDocInQueue(const DocFromKL& doc);
    // Set by a hot key or a scanned code that filled the entry text.
    std::atomic<bool> codeArrived{false};
    // Set at start-up when the fiscal storage is a 36-month one.
    std::atomic<bool> fs36Month{false};
    // The receipt position the sale screen last picked; null when none.
    Position_new* selectedPosition = nullptr;
    Agent currentAgent;
    // (end of position entry)

    // ---- purchase queue and backup (menu_queue.cpp) ----
    void queuePurchasesRoutine();
    void queuePurchasesUp();
    void queuePurchasesDown();
    int createPurchaseBackup(Receipt_new rec);
    uint64_t getLastPurchaseNumCfg();
    int setLastPurchaseNum(uint64_t number);
    void setPrintReceiptLoaderMessage();
    void clean_receipt();
    bool isDefaultAgentSet(Agent& agent);
    // What the paper watchdog and the fiscalization share; the watchdog
    // holds its own reference, so the state outlives either side.
    struct PaperWatch {
        std::mutex mutex;
        std::condition_variable cv;
        bool callFinished = false;  // under mutex
    };
    // The paper watchdog's body: one wait of at most 10 s once the core
    // has begun closing the receipt; it ends at once when the call has
    // finished, whether or not the closing was ever seen.
    void paperWatchdog(std::shared_ptr<PaperWatch> watch);
    // The fiscalization's side: the shared state with the watchdog running
    // on a detached thread; then, when the core's call has returned, the
    // finish that ends it.
    std::shared_ptr<PaperWatch> paperWatchStart();
    static void paperWatchFinish(PaperWatch& watch);
    // Whether no queue worker runs any more, waiting at most `ticks` (a
    // stop request must come first; tests destroy their Menu only then).
    bool purchaseQueueWorkerEnded(uint32_t ticks);
    uint16_t purchaseQueueLimit = 1024;
    std::atomic<bool> purchaseQueueWake{false};
    std::atomic<bool> purchaseQueueRun{false};
    int purchaseQueueWorkers = 0;  // under purchaseQueueMutex
    // (end of purchase queue)

    // ---- sale flow, least form (menu_sale.cpp) ----
    // The sale screen for the receipt type already set: 4 when the cashier
    // leaves it, -1 when a service is missing.
    int sale();
    // The refund screen for the receipt type already set: 4 when left.
    int revert();
    // The sum entry of the sale screen; on Enter `value` holds kopecks.
    int calculator(const std::string& caption, int64_t& value, const bool& flag);
    bool calculatorStartValue = false;  // begin with the given value typed
    uint8_t isAddFromDbToSalesList = 0;
    void search_goods(const std::string& code);
    void goods_display();
    void goods_display_revert();
    int receipt_send_rf(Positions* positions, Receipt_new* rec);
    void restorePurchaseBackup();
    // A receipt the module may hold, closed after the document numbered
    // `knownBefore`: its fiscal data (numbers, sign, shift, date and time)
    // read back from the module's receipt document into `rec`. 1 found, 0
    // the module holds no such receipt, -1 the module cannot be asked.
    int fiscalizedInModule(Receipt_new& rec, uint64_t knownBefore);
    // A fiscalized receipt committed: counters and LAST_FD once, then its
    // row once with the purchase backup's removal in the same write. A
    // failed write keeps the backup (settled again at the next start or
    // sale) and is told to the cashier; true when the row is stored.
    bool commitFiscalized(Receipt_new& rec);
    // The backup a failed write or an unanswered close left, settled before
    // the next sale; false when it must stay and the sale wait.
    bool settleLeftBackup();
    // A backup's receipt looked for in the module and, when it is there,
    // committed (`committed` tells whether every write succeeded); the
    // result is fiscalizedInModule's. `who` names the caller in the log.
    int settleFromModule(Receipt_new& backup, const char* who, bool& committed);
    // The store write of a fiscalized receipt, tried as the queue tries it.
    bool storeFiscalized(Receipt_new& rec, bool dropBackups);
    // The cashier told that a receipt's data were not saved.
    void tellNotSaved();
    int pay_by_card_success(unsigned receiptKind, unsigned long long sum, unsigned kind);
    int pay_by_card_success_ease(unsigned receiptKind, unsigned long long sum, unsigned kind);
    int ExternalReceiptTask(JSON::JSON_EXTERNAL_PURCHASE* purchase, Receipt_new* rec, std::string& text);
    // The weighing screen: the net weight in grams (Enter), 0 when left.
    int weightFromScale();
    // The scale's error lines as a warning.
    void showScaleError();
    // Runs the asynchronous key waiter for `keys`, calling `everyPeriod`
    // every 200 ms of ticks until a key comes; returns the key.
    int weighingKey(const std::vector<KEYS>& keys, const std::function<void()>& everyPeriod);
    std::mutex weighMutex;
    std::condition_variable weighCv;
    void spec_clc_method_mode();
    void buyers_data_get();
    void createTare();
    void tareAction();
    void viewScaleInfo();
    std::mutex purchaseResultMutex;
    std::condition_variable purchaseResultCondition;
    // Set when a purchase document result was stored, under purchaseResultMutex.
    bool purchaseResultStored = false;
    std::string tavrinCode;
    // The text the last calculator entry ended with (the digits "Товары" searches).
    std::string calculatorText;
    // The sale screen's selected position (1-based, 0 none) and its list window.
    unsigned saleCurrent = 0;
    uint16_t saleFirst = 0, saleLast = 0;
    // Draws the sale or refund screen's list of the current receipt.
    void drawSaleList();
    // A free-price position of `sum` kopecks at the VAT kind NDS_FREE_PRICE.
    bool addFreePricePosition(int64_t sum);
    // The payment of the current receipt from the sale or refund screen:
    // true when the receipt was fiscalized (the screen starts a new one).
    bool salePayment(unsigned kind);
    // The cash entry, the fiscalization and the change screen.
    bool payCash();
    // One pass of the sale and refund screens' key map; 4 to leave.
    int saleScreen(bool refund);
    // The weight typed in grams; 0 when the cashier gave up.
    uint64_t typedWeight();
    // The good of a scanned code into `position`: a weight barcode of a
    // weighed good gives its goods code and `barcodeWeight` (grams), any
    // other code is looked up whole; false when nothing was found.
    bool findScannedGood(const std::string& code, uint64_t& barcodeWeight);
    // (end of sale flow)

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
    // The background-events thread's memory: the codes it handled last and
    // the number of the last core message it has judged.
    struct BackgroundMemory {
        int lastErrCode = 0;
        int lastWarnCode = 0;
        unsigned judged = 0;
    };
    // One pass of the background-events thread (with its 1-s sleep).
    void backgroundEventsPass(BackgroundMemory& memory);
    // (end of link)

    // ---- status bar and device checks (menu_status.cpp) ----
    // The status-bar thread's body: one refresh per wake-up, at the latest
    // every kStatusBarPeriodMs of the platform clock; never returns.
    void updateStatusBarRoutine();
    // One pass of that body: waits for wakeStatusBar or the period, then refreshes.
    void updateStatusBarOnce();
    // Wakes the status-bar thread for a refresh at once. Never call it with
    // Lcd's lcdMutex held (the refresh takes it under statusBarMutex).
    void wakeStatusBar();
    // One refresh of the icons: links, cabinet, Bluetooth.
    void updateStatusBar();
    // The text shown in the status bar at once.
    void updateStatusBarName(const std::string& text);
    // Printer warnings of the hardware flags; true when there was none.
    bool warning_draw();
    // The printer-error message for 2 s; 0.
    int paperPlease();
    // True only when the core answered the printer status with no error bit.
    bool printerIsOK();
    // The drawer library's result, 0 when the drawer opened.
    int openDrawer();
    // The cashier confirms the date and time: false on the key 0.
    bool checkCurDate();
    // config.batteryVoltage from the core, 0 when it cannot be read.
    void updateBatteryVoltage();
    static constexpr uint64_t kStatusBarPeriodMs = 10000;
    bool statusBarWake = false;  // guarded by statusBarMutex

    // (end of status bar)

    // ---- scanner hand-over and service threads (menu_scanner.cpp) ----
    // Hands one code to the sale flow under scannerMutex: stores it in
    // scannedCode, wakes the waiters on scannerCv, parses a code of 20
    // characters or more as a marking code (markingCode, and its GTIN then
    // replaces the code; one that does not parse stays as given), and with
    // scanToInput set copies it to scannedInput and injects one Enter.
    // `emulated` (the test server's scan) always copies it to scannedInput.
    void scannerHandOver(const std::string& code, bool emulated);
    // The test server's scan: the hand-over of a code as the scanner's.
    void scannerEmulate(const std::string& code);
    // The marking code of the last scanned code, null when it had none; the
    // record stays valid for its holder after the next scan replaces it.
    std::shared_ptr<DataMatrix> scannedMarkingCode();
    // The test server's task runner, its keys and scans going to this menu.
    VarnoTestRunner testRunner();
    // What the runner's commands reach of this menu (menu_test_services.cpp).
    std::shared_ptr<VarnoTestServices> testServices();

    // ---- the test server's queries (menu_test_queries.cpp) ----
    // Refreshes the fiscal core's state, then fills every known key's value;
    // an unknown key, a secret and a failed query stay empty.
    void cfg_mask_get(VARNO_TEST_API::CFG_GET_TASK& task);
    // Fills counters_data with each requested group; false when a group's
    // request failed (that group is left out).
    bool counters_get(VARNO_TEST_API::CONTERS_GET_TASK& task);
    // Document `number`, or every document for 0; [] above the last one or
    // without the fiscal core.
    nlohmann::json getDocsFromFs(uint32_t number);
    // One document's tags; {"err_msg": ...} when unreadable, -1 without the
    // services it needs.
    nlohmann::json getDocFromFs(uint32_t number);
    nlohmann::json getRequisite(const std::vector<Requisites::Requisite>& tags);
    // The runner's search: 0 with the position filled, -1 for no such good.
    int search_goods(std::string code, Position_new& position);
    // Asks the image upload thread for one more upload.
    void imageSendWake();
    // The service threads' pauses, in whole seconds of the platform clock:
    // false at once (and for every later pause) after stopServiceThreads.
    bool serviceSleep(uint32_t seconds);
    void stopServiceThreads();
    std::atomic<uint32_t> serviceSleeps{0};  // pauses begun so far
    std::atomic<bool> serviceStopping{false};
    std::mutex serviceMutex;
    std::condition_variable serviceCv;
    bool imageSendPending = false;  // under imageSendMutex
    // (end of scanner)

    // ---- the menu thread's requests and its records' view (menu_requests.cpp) ----
    // On the menu thread: publishes the view, then runs the queued requests.
    void drainRequests();
    // The view from the records, on the menu thread (or before it starts).
    void publishRecords();
    // The view of config that the other threads read; without a
    // menu thread (tests) the caller's, made from the records now.
    MenuRecordsView publishedRecords();
    MenuRequests requests;
    MenuRecordsSnapshot recordsView;
    // (end of requests)

    // ---- device self-tests of the diagnostics (menu_diagnostics.cpp) ----
    // One run over the article's modules: 0 when it did not start or was
    // stopped, else the key that closed its final message.
    int diagnostics(const std::string& article);
    // One module's check with its prompts and lines: 0 stops the run.
    int checkModule(const Equipment::Module& module);
    // Appends a line to /Varno/diagnostics.
    void diagnosticsLine(const std::string& line);
    // Set by a check that a long press of Cancel ended (the keyboard
    // test): the production run goes on with the next module.
    bool checkGivenUp = false;
    bool checkKeyboardBeeper();
    bool checkFlash();
    bool checkNAND();
    bool checkPrinter();
    bool checkDrawer();
    bool checkIntegratedScanner();
    bool check2G();
    bool checkFS();
    // The PAX pinpad's test (menu_check_terminal.cpp): appends its outcome to
    // /Varno/diagnostics; the key that closed its last screen (Enter or
    // cancel), 0 without a FilesVO.
    KEYS checkTerminal();

    // ---- payment terminal bridges (menu_placeholders.cpp; the Brisel
    // flows in menu_brisel.cpp) ----
    void briselSetDateTime();
    void briselTcValidate();
    // One terminal function with its screens and slip; code 91 without a bridge.
    Brisel::Response briselWrapper(const Brisel::TermFuncData& data);
    // 242 when the terminal approved `sum` and the receipt was completed, else 0.
    uint8_t payByBrisel(uint8_t receiptKind, uint64_t sum);
    // The slip (UTF-8) as one non-fiscal document.
    void printBriselSlip(const std::string& slip);
    // A new bridge on the USB node; kept only when the terminal answers.
    void connectBrisel(const std::string& node);
    void checkBriselConnection();
    int choose_auto_reserve();

    // ---- the integrated card terminal (menu_pax.cpp) ----
    // Start-up link of the terminal TERMINAL_MODE names.
    void connectPinPadUSB();
    // The PAX bridge made anew; a failure is only logged.
    void resetSmartSale();
    // The settings screens: the TERMINAL_MODE in force, 130 when left or
    // without a configuration store.
    int choose_terminal_state();
    int choose_terminal_mode();
    int chooseTerminalType();
    // The PAX bridge made anew and told on the screen; true when it answered.
    bool checkPaxConnection();
    // "Follow the terminal" until Enter (paid) or Cancel.
    KEYS extTermMsg();
    // The card steps: 242 when the card was charged and the receipt
    // completed, 4 when the return was refunded and completed, else 0.
    int pay_by_card_integ_term();
    int payByPax(int receiptKind, uint64_t sum);
    int pay_by_card_revert_integ_term();
    // 1 when every copy of the PAX slip (UTF-8) was printed, else 0.
    int print_slip(const std::string& text);
    // 0 when the terminal did it, -1 otherwise.
    int recon_total();
    int emergency_cancel(int amount);
    // The terminal's text, its first four words one per line.
    void error_handler(const std::string& text);
    // Service operations 0 to 6: 1 when the terminal answered, else 0.
    int term_ad_operations(int code);

    // ---- the card plug-in of the Belarusian edition (menu_cardplug.cpp) ----
    // The gated ones do nothing and return 0 unless TERMINAL_MODE is 4.
    // Requests give 0 when the terminal did the operation.
    int payCardplug(Cardplug::ProtoEPOS::OPERATION type, uint64_t amount, Receipt_new& receipt);
    Cardplug::ProtoEPOS::OPERATION getCardplugOperation(uint8_t receiptType);
    // The kept payment's codes under the fiscal document it belongs to.
    void saveCardplugPayment();
    int saveCardplugRecord(const DB::NexGoBase::Record& record);
    int readCardplugRecord(DB::NexGoBase::Record& record);
    // `copies` 0: as many as the kept answer asks (at least one).
    void printNexGoCheque(uint64_t copies, bool closingFeed);
    void nexgoErrorWindow();
    int viewCardplugCardBalance();
    int cardplugReversal(int receiptNum);
    int cardplugXReport();
    int cardplugCancelDoc();
    int closeCardplugBusinessDay();
    bool isNexGoConnected();
    // The terminal mode in force afterwards, 130 when left or without a store.
    int chooseTerminalTypeRB();
    void cardplugItems(Lcd::MENU_ID id);
    // Held around the card plug-in's work.
    std::mutex flowMutex;

    // ---- cloud exchange (menu_placeholders.cpp) ----
    void first_start_mode();
    // True when the fiscal storage takes a new purchase; otherwise false
    // with the reason, in UTF-8, for the cabinet.
    bool isPurchaseAvailable(std::string& reason);
    bool isRevertVerExist();
    // Loads the next receipt the cabinet has not taken into cabinetReceipt
    // and arms the purchase report step, under cabinetMutex: 1 loaded, 0
    // nothing to load or a receipt still waiting (its step armed again), the
    // store's failure.
    int receipts_query();
    // The purchase report step, cabinetMutex held by the caller: the
    // counters report, then the document of cabinetReceipt; on the
    // cabinet's "OK" the row is marked sent and the step ends. A receipt
    // that cannot make a document is logged once and passed over for the
    // run; any other failure keeps it for the next pass. The sender's result.
    int purchaseReport();
    void sendImage();
    void sendStatistics(const JSON::UpdateInfo& info);
    // The task thread: waits on taskCondition for a poll with waiting
    // tasks, runs them under pollMutex, then arms the next poll. Never returns.
    void task_manager();
    // One run of the poll's tasks, pollMutex held: each waiting entry
    // executed in order (a refused one answered with its message), one
    // result stored per task, the counters report after a run with
    // purchases, the poll cleared.
    void runPollTasks();
    bool pollHasWaitingTask() const;
    void runTask(JSON::JSON_TASK& entry, JSON::JSON_TASK_RESULTS& result, bool possible, const std::string& reason);
    // `possible` becomes false when a re-registration is due or the OFD's
    // storage is used up.
    void runExternalPurchase(const JSON::JSON_EXTERNAL_PURCHASE& purchase, JSON::JSON_TASK_RESULTS& result,
                             bool& possible, const std::string& reason);
    void runRegistrationTask(const JSON::JSON_REGISTRATION& record, JSON::JSON_TASK_RESULTS& result);
    // Into TASKS, or kept in unstoredTaskResults when the table refuses it.
    void storeTaskResult(const JSON::JSON_TASK_RESULTS& result);
    // Results the TASKS table refused, under pollMutex; the next successful
    // poll carries them with the table's.
    std::vector<JSON::JSON_TASK_RESULTS> unstoredTaskResults;
    // The task thread's own goods catalogue object.
    std::unique_ptr<Goods_new> taskGoods;
    // The thread that runs the tasks: a purchase it fiscalizes waits for no
    // cabinet result, which only a poll after its run could bring.
    std::atomic<std::thread::id> taskThread{};
    // The download thread's one pass: waits for an accepted update, fetches
    // and checks its archive, records it and asks to install. False when the
    // download or its check failed, or the service threads stop; true when
    // the archive waits on disk (an install restarts instead).
    bool updateDownload();
    // Downloads the release into a temporary file, checks it and only then
    // puts it at the archive's name; false (nothing left) otherwise.
    bool fetchCheckedArchive(const JSONUpdate& update, const char* caller);
    // -1 refused (no store, an archive waiting in the background, a download
    // running, the install question declined), 0 done, 1 not wanted.
    int versionUpdate(bool automatic);
    void fastKeyCntInc();
    bool isUpdateDisable();
    void log_to_server_send();
    bool reloadProducts();
    // Queues the step as waiting, under cabinetTaskMutex.
    void setTerminalTask(TASK task);
    // The poll period in seconds; below 1 leaves it and logs "Wrong poll
    // value!".
    void setPollTime(int32_t seconds);
    // The counters report from the register's own counters before the
    // fiscal stage, from the fiscal core's in it. The sender's result; -1
    // without the fiscal core client or the cloud client, or when a read of
    // the fiscal core fails (nothing is sent: the step runs again).
    int sendCounters();
    void timeSyncRoutine();
    // 0 whenever it returns; a return to the kept release restarts instead.
    int versionRevert();
    // The first start's update of the system image, under
    // registrationMutex: 0 no release offered, 1 failed (to be repeated);
    // a checked release restarts the register instead of returning.
    int image_update();
    // Rebuilds the configuration keeping only UUID, ARTICLE and
    // KKT_PLANT_NUM; true on success.
    bool imageConfigReset(Config& cfg);

    // ---- the cabinet thread (menu_cabinet_thread.cpp) ----
    // The thread's work, a pass a second until cabinetStop; -1 at once
    // without the goods catalogue or the configuration database.
    int terminal_cab();
    // One pass: the one-time cash information, the current step, the
    // handshake loop (an attempt every 30 s and nothing else meanwhile), the
    // poll period, then the next queued step while the thread is idle. With
    // the cabinet not enabled only the handshakes and the cash information
    // go out; a poll or counters step stays current, doing nothing.
    void cabinetPass();
    // Arms the poll step once more than pollPeriod whole seconds have passed
    // since `lastPollTicks` and the thread is idle; cabinetMutex held.
    void isPollTime(uint32_t lastPollTicks);
    // cabinetMutex held.
    void need_handshake_set();
    // The receipt query's and the task manager's step (TASK_PURCHASE_REPORT
    // or TASK_POLL), cabinetMutex held: set while the thread is idle or over
    // a step that runs again anyway, else kept for the idle thread.
    void armCabinetStep(TASK step);
    // Held by the task manager over a run of the poll's tasks; the cabinet
    // thread only tries it.
    std::mutex pollMutex;
    // Notified once (pollsWithTasks grown, under pollMutex) by a poll that
    // brought tasks.
    std::condition_variable taskCondition;
    uint64_t pollsWithTasks = 0;
    std::atomic<bool> cabinetStop{false};
    // The thread's own state, under cabinetMutex (ticks of the monotonic clock).
    uint32_t cabinetLastPoll = 0;
    bool cashInfoSent = false;
    bool handshakeLoop = false;
    uint32_t handshakeAttemptTicks = 0;
    bool pendingPurchaseStep = false;
    bool pendingPollStep = false;
    Config cabinetConfig;
    // The built shift and money documents, oldest first, each kept (also as
    // its row of the receipts store, so a restart keeps it) until the
    // cabinet gives a verdict on it; the steps owed to them (queued, not yet
    // run) and when a kept one was last refused.
    std::mutex cabinetReportsMutex;
    std::deque<ReceiptsDb::Kept<JSON::SHIFT_DOCUMENT_REPORT_JSON>> shiftReports;
    std::deque<ReceiptsDb::Kept<JSON::MONEY_DOCUMENT_REPORT_JSON>> moneyReports;
    size_t shiftStepsOwed = 0;
    size_t moneyStepsOwed = 0;
    uint32_t reportRefusedTicks = 0;
    // The shift and money steps: the oldest kept document sent; the result.
    int shiftReportStep();
    int moneyReportStep();
    // The documents the store kept from an earlier run join those kept now.
    void loadKeptReports();
    // (end of the cabinet thread)

    // ---- the cloud task payloads applied (menu_cloud_tasks.cpp) ----
    // Each applies one parsed record and gives the task's result: its task
    // id, kind, 0 SUCCESS or 2 ERROR and the message the cabinet gets.
    JSON::JSON_TASK_RESULTS applyPurchaseResult(const JSON::JSON_PURCHASE_DOCUMENT_RESULT& record);
    JSON::JSON_TASK_RESULTS applyUpsertDiscount(const JSON::JSON_UPSERT_DISCOUNT& record);
    JSON::JSON_TASK_RESULTS applyDeleteDiscount(const JSON::JSON_DELETE_DISCOUNT& record);
    JSON::JSON_TASK_RESULTS applyUpsertCashier(const JSON::JSON_UPSERT_CASHIER& record);
    JSON::JSON_TASK_RESULTS applyDeleteCashier(const JSON::JSON_DELETE_CASHIER& record);
    JSON::JSON_TASK_RESULTS applyUpdateMrpTables(const JSON::JSON_UPDATE_MRP_TABLES& record);
    JSON::JSON_TASK_RESULTS applyModifyBanner(const JSON::JSON_MODIFY_BANNER& record);
    JSON::JSON_TASK_RESULTS applyFnDocumentRequest(const JSON::JSON_FN_DOCUMENT_REQUEST& record);
    // The promo banner, when one is in place, until Enter.
    void showModifyBanner();
    // The outcome of a request to the cabinet ("Запрос успешно отправлен" or
    // the warning), ended by Enter or after 3 s; the key that ended it.
    KEYS showRequestSent(int result);
    // (end of cloud task payloads)
    // ---- who-am-I binding, register image and first start (menu_image.cpp, menu_first_start.cpp) ----
    // Restores the register from the image the cloud keeps for its fiscal
    // storage number: true when every member was put back (the caller then
    // restarts the register); false, the register's files untouched, for no
    // image, a refused image or a failure.
    bool applyImage();
    // 0 when the register is bound to a cabinet account (now or before), 1
    // when the binding failed.
    int who_am_i();
    // True on a first start (no FS numbers, no registry number); waits for
    // the menus first.
    bool is_first_start();
    // Returns once a link to the outside is up, asking every 15 s.
    void is_network_ready();
    // Held by sendImage for its check and upload, so that no image is packed
    // while a purchase from the cloud changes the fiscal core's files.
    std::mutex fiscalTaskMutex;
    // The first start's image update step: 0 done, else repeat in 60 s.
    // Tests put a recorder here; empty, the image update runs.
    std::function<int()> firstStartImageUpdate;

    // ---- settings, connectivity and peripherals (menu_placeholders.cpp) ----
    void start2Gcycle();
    // Bluetooth (menu_bluetooth.cpp): "checker up" starts the checker
    // thread unless one runs; "checker down" returns once it has ended.
    void bluetoothCheckerDown();
    void bluetoothCheckerUp();
    void bluetoothDown();
    void bluetoothPair();
    void bluetoothStart();
    void bluetoothUp();
    // A terminal of the supported class gets the Bluetooth bridge.
    void bluetoothIdentify(const DeviceInfo& device);
    void bluetoothChecker();
    // True when the scanner delivered the test marking code whole.
    bool checkScanner(bool flag);
    void createBackup();
    void fillTechnicalReportData(Printer::TechnicalReport& report);
    bool fiscal_docs_bin_in_flash_save(const std::string& dir);
    void lib_in_flash_save();
    void log_in_flash_save();
    void off2G();
    void on2G();
    // The 2G link's start and stop with their screens (menu_2g.cpp): the
    // AT_FAIL of a failed start, 0 once pppd was started.
    int start2G();
    void stop2G();
    void reboot();
    bool resetKkt();
    // The Ethernet and Wi-Fi addresses of the report from the address list,
    // by the links' flags.
    static void techReportAddresses(Printer::TechnicalReport& report, const std::vector<std::string>& ips);
    // The report as a scroll screen; the key that closed it.
    KEYS screenTechnicalReport(const Printer::TechnicalReport& report);

    // ---- the production run (menu_factory.cpp) ----
    // Returns at once on a finished register (UUID set) or without its
    // services; otherwise it ends in the register's restart.
    void factory();
    // One production server exchange, start or finish: 0, 254 for a wrong
    // answer, or the cloud client's code.
    int registerInFactory(bool start);
    // The server's MAC handed to the system's script; true when written.
    bool getMacFactory();
    void factoryAuthorise();
    void factoryScan(std::string& article, std::string& plantNumber);
    // Stores the scanned identity in config and asks the server: true
    // when both exchanges passed; else the values are cleared.
    bool factoryRegister(std::string& article, std::string& plantNumber);
    // True once the identity is stored and the restart asked for; false
    // (values cleared) when the fiscal core refused the plant number.
    bool factoryComplete(std::string& article, std::string& plantNumber);
    void factoryFailed(const std::string& first, const std::string& second, std::string& article,
                       std::string& plantNumber);
    void shutdown();

    // ---- Wi-Fi screens (menu_wifi.cpp) ----
    // On or off, stored as WIFI_UP; net_cfg.wifi_up is the flag it shows.
    void wifi_state();
    // The wizard: choose a network, its pass phrase, connect; true when one
    // was joined. The factory flag offers only the factory network.
    bool wifi_settings(bool factory);
    // One step (112 choose, 113 pass phrase, 114 connect): KEY_ENTER on,
    // KEY_CANCEL back, 130 a failed connection, any other key again.
    int wifi_settings_step(const unsigned& step, bool factory);
    // The state's name; empty for a value that is no state.
    static std::string getWiFiStatus(const Varno_Wifi::WIFI_STATUS& status);
    void wifiPower(bool on);
    // The manager's settling pauses: the board's, or "poll,iface,supplicant"
    // in milliseconds from VARNO_WIFI_PAUSES (tests).
    static Varno_Wifi::Pauses wifiPausesFromEnvironment();

    // ---- network settings and the Ethernet screens (menu_ethernet.cpp) ----
    // Fills net_cfg from the current configuration (index 0, bssid kept).
    void net_data_update();
    // The Ethernet dialog: addressing mode, then in manual mode the address,
    // mask, gateway and two DNS servers, written to /etc/netcfg and applied.
    void eth_settings();
    // One step of it, 112..118: 28 next, 0 back, 130 leave, another key
    // (an entry ended without Enter) the same step again.
    unsigned eth_settings_step(unsigned step);
    // Brings eth0 up or down and stores ETH_UP.
    void eth_state();

    // ---- excise goods in the sale, marking export, UTM, alcohol settings,
    // minimum retail prices (menu_excise.cpp; the export in menu_crpt_export.cpp) ----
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
    // The sale's excise-alcohol step (menu_sale.cpp): asks for the bottle's
    // mark and adds it to the receipt's UTM cheque after its checks; false
    // (shown to the cashier, no bottle left) when the good must not go on.
    bool addExciseBottle(Position_new& found);
    // Removes the position's own bottle from the receipt's UTM cheque.
    void removeExciseBottle(Position_new& found);
    // The bottles of a position that prepareExciseGoods refuses.
    void dropRefusedBottles();
    // Numbers the sale screen's positions and recomputes the receipt.
    void recalcSaleReceipt();
    // The settings dialogs' steps: the keys of `mask` from editConfig to the
    // database and then to the live config; a refused write shows the error
    // and changes nothing (false).
    bool storeSetting(const DYNAMIC_MASK& mask, const char* name);
    bool readSetting(const DYNAMIC_MASK& key, const char* name, const char* readFail);
    void yesNoSetting(const char* name, const char* title, const DYNAMIC_MASK& key, bool Config::*field, MenuId item,
                      const char* readFail);
    // The digit entry on `text` (entry kind `kind`): true on Enter, with the text typed.
    bool digitEntry(const char* caption, uint32_t maxLength, uint16_t kind, std::string& text);
    void settingRefused(const std::vector<std::string>& lines);

    // ---- transport edition (menu_transport.cpp; the sale in menu_transport_sale.cpp) ----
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
    // The route download's step after each good that a cloud goods task has
    // added (any thread): counts it and moves the current route loader on.
    void routeGoodLoaded();
    void saleRouteWrapper();
    void saleRoute(const Goods_new::DEPARTMENT_GOODS& tariffs);
    void drawSaleRouteScreen(Lcd::TRANSPORT_SCREEN screen);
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
    // Guards cabinetTask, needHandshake and every exchange of a flow with the
    // cabinet; taken before pollPeriodMutex.
    std::mutex cabinetMutex;
    std::condition_variable cabinetCv;
    TASK cabinetTask = TASK_IDLE;  // the cabinet thread's current step
    // The receipt being reported and its state (under cabinetMutex): 1
    // while the cabinet has not taken it.
    Receipt_new cabinetReceipt;
    int32_t receiptSendWait = 0;
    // The highest id of a receipt passed over; later ones are loaded after it.
    uint64_t receiptPassedOver = 0;
    // Set by isPurchaseAvailable while the storage has had no OFD link for 30 days.
    std::atomic<bool> ofdDisconnected30Days{false};
    bool needHandshake = false;    // the cabinet wants a handshake
    JSON::JSON_POLL_ poll;
    JSON::TASK_DATA task;
    Receipt_new receipt;
    std::unique_ptr<BarcodeScanner> barcodeScannerOwned;  // made by the constructor
    BarcodeScanner& barcodeScanner = *barcodeScannerOwned;
    std::string scannedCode;
    uint8_t scannedCodeReady = 0;
    std::mutex scannerMutex;
    std::condition_variable scannerCv;
    std::shared_ptr<std::condition_variable> keypadCv1;
    std::shared_ptr<std::condition_variable> keypadCv2;
    uint8_t scannerFound = 0;
    // The sale-screen flag: while set, a scanned code is the sale's input.
    std::atomic<uint8_t> scanToInput{0};
    std::unique_ptr<Scales> scalesOwned;  // made by the constructor
    Scales& scales = *scalesOwned;
    std::unique_ptr<FlashMounter> flashMounterOwned;  // made by the constructor
    FlashMounter& flashMounter = *flashMounterOwned;
    std::shared_ptr<::sqlWrapper> sqlWrapper;
    Varno_Wifi wifi{wifiPausesFromEnvironment()};
    std::unique_ptr<LogServant> logServantOwned;  // made by the constructor
    LogServant& logServant = *logServantOwned;
    ReceiptsDb* receiptsDb = nullptr;
    std::shared_ptr<Taxes> taxes;
    std::shared_ptr<VARNO_TEST_API> testApi;
    std::shared_ptr<MRP::MRPdb> mrpDb;
    std::shared_ptr<DataMatrix> markingCode;  // replaced under scannerMutex
    MenuTree mainTree;
    MenuTree specPayTree;
    MenuTree buyerTree;
    MenuTree bankTerminalTree;
    bool authRequired = false;
    std::shared_ptr<FilesVO> files;
    std::shared_ptr<Convert> convert;
    Net* net = nullptr;
    // The working network record that the network screens edit and the
    // module guards of items 83 and 86 read (net_data_update refills it).
    Net_conf net_cfg;
    int pollPeriod = 60;
    std::mutex pollPeriodMutex;
    std::string netIpScript = "/userScripts/net_ip/net_ip";
    std::shared_ptr<Lcd> lcd;
    std::shared_ptr<Keypad> keypad;
    Printer* printer = nullptr;
    Goods* goods = nullptr;
    std::shared_ptr<Counters> counters;
    std::unique_ptr<Gen_uuid> uuidOwned;  // made by the constructor
    Gen_uuid& uuid = *uuidOwned;
    std::shared_ptr<Goods_new> goodsNew;
    Position_new position;
    Receipt_new receiptSecond;
    Receipt_new receiptThird;
    std::shared_ptr<HttpsExchange> cloud;
    std::shared_ptr<TimeSync> timeSync;
    std::string scannedInput;
    std::unique_ptr<SlipsDB> slipsDbOwned;  // made by the constructor
    SlipsDB& slipsDb = *slipsDbOwned;
    std::atomic<uint8_t> menuReady{0};
    std::condition_variable updateCv;
    JSONUpdate jsonUpdate;
    // ---- software and system image update ----
    // Held by the download thread from a hand-over to its end; versionUpdate
    // only tries it to see a download running.
    std::mutex updateDownloadMutex;
    // The accepted update and its hand-over flag, under updateDownloadMutex:
    // the flag keeps a hand-over that came while no thread waited.
    JSONUpdate pendingUpdate;
    bool updateHandedOver = false;
    // The last software query's answer: a newer release offered and the
    // version it named (kept across a failed query). Under cabinetMutex.
    bool updateAvailable = false;
    std::string updateVersion;
    // Keeps the first start's image update and the cloud registration task apart.
    std::mutex registrationMutex;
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
    Loader* loaderRunner = nullptr;  // the owning pointer of the running Loader
    // The Brisel bridge of the current link (none until one is set up) and
    // the lock of all terminal work, taken before the bridge's own.
    std::unique_ptr<Brisel> brisel;
    std::mutex terminalMutex;
    // Held from a PAX slip's printer check to its last copy.
    std::mutex slipPrintMutex;
    // Helpers of the integrated card terminal (menu_pax.cpp).
    void saveTerminalMode();
    int chooseTerminalOnOff(const char* name, const char* onCaption, bool onMeansExternal);
    uint64_t cardStepSum();
    long long currentShiftNumber();
    int completeCardReceipt(uint8_t receiptKind, uint64_t sum);
    bool terminalAmountFits(uint64_t sum);
    void terminalNoAnswer();
    void autoCancelFailed();
    void printSlipIfReady(const std::string& text);
    std::mutex bluetoothMutex;
    Display::STATE_T bluetoothState = Display::STATE_UNDEFINED;
    std::condition_variable bluetoothCv;
    // The checker's run flag and whether its thread lives, both under
    // bluetoothMutex; bluetoothCheckerEnded tells its end.
    std::atomic<bool> bluetoothCheckerRun{false};
    bool bluetoothCheckerAlive = false;
    std::condition_variable bluetoothCheckerEnded;
    uint8_t scrollWrapMask = 1;

    // The route download (transport edition): the counters are shared with
    // the cloud task thread; the loader is replaced under routeLoaderMutex,
    // and a progress step holds its own reference, so a replaced loader lives
    // until a step already inside it returns. Declared after lcd: the loader
    // draws on it.
    std::atomic<uint32_t> routesExpected{0};
    std::atomic<uint32_t> routesLoaded{0};
    std::mutex routeLoaderMutex;
    std::shared_ptr<Loader> routeLoader;
    bool routeLoaderStarted = false;  // the download found goods missing and runs its loader

    // Run-time flags of the flows that flags_init resets.
    uint8_t regKktMode = 0;       // the registration flows' copy of KKT_MODE
    uint8_t regPending = 1;       // a registration is pending
    uint8_t cabHandshakeNeeded = 1;
    uint8_t cabReceiptsQuery = 0;
    uint8_t imageUpdate = 0;
};
