// BIOS: the one object through which the main program performs its fiscal
// operations on the fiscal core, over the client library's one connection.
// It keeps the connection state, judges every result code (isCommandComplete)
// and owns the two country sides, BIOS::RUS and BIOS::BEL.
//
// Every BIOS object shares the one process-wide command mutex (interleaved
// frames of a receipt, a cash document and a non-fiscal print would be a
// fault); it is not recursive, and the printer's document mutex is taken
// before it.
#pragma once
#include "agent.h"
#include "convert.h"
#include "fcclient/fclib.h"
#include "goods_data.h"
#include "requisites.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FilesVO;
struct BelReceipt;
class Convert;
class Config;
struct NVR;

// The error state of the last judged result, shared by every BIOS object.
// Written together under fb_errMutex; readers take copies under it too.
extern std::mutex fb_errMutex;
extern bool fb_wasErr;
extern bool fb_wasWarning;
extern std::string fb_errMess;   // CP866
extern std::string fb_warnMess;  // CP866
extern int fb_errCode;
extern int fb_warnCode;
// The number of the last error or warning recorded, counted from 1: the
// background thread logs how far it has judged them, so that one can tell
// when no message of the core is still to come over the screen.
extern unsigned fb_messageSeq;

struct FbErrorState {
    bool wasErr = false;
    bool wasWarning = false;
    std::string errMess, warnMess;
    int errCode = 0, warnCode = 0;
    unsigned seq = 0;
};
FbErrorState fbErrorSnapshot();
void fbErrorClear();

// True when the caller goes on: code 0, or a code that is not critical at
// the operation's level (then recorded as the warning).
bool isCommandComplete(int code, FB_OPERATION_CRITICAL_LEVEL level);

// The records of a Russian receipt; BIOS::RUS names them OPEN_DOC,
// Position and RECEIPT.
struct BiosOpenDoc {
    BiosOpenDoc();
    std::string cashier;  // CP866, "Кассир"
    int type = 2;  // 2 sale, 3 sale return, 6 purchase, 7 purchase return; 4, 5 cash in, out
    int format = 0;  // the receipt path sets 16, packet mode
    int print = 0;
    int department = 1;
    int taxSystem = 0;  // the bit number 0-5 of the taxation system
};

struct BiosPosition : SolumLib::Position {
    BiosPosition();
    std::string discountText;  // quoted when the discount line fails
    double discountSum = 0;  // currency units
    uint8_t flag2 = 1;
    std::string text2;
    double value2 = 0;
    std::string productCode;
    Agent agent;
};

struct BiosReceipt {
    BiosOpenDoc header;
    std::vector<BiosPosition> positions;
    // 16 or more: the payments are the payment map of BIOS::RUS.
    uint8_t payIndex = 0;
    double paySum = 0;  // kopecks
    std::string buyerAddress;
    std::string buyer;  // tag 1227
    std::string buyerInn;  // tag 1228
    // Filled by a successful close.
    uint32_t fdNumber = 0;
    uint32_t fiscalSign = 0;
    uint32_t shiftNumber = 0;
    uint32_t receiptNumber = 0;
    std::string date;
    std::string time;
    std::string discountText;  // quoted when the receipt discount line fails
    Agent agent;
    std::string userReqName;  // tag 1085
    std::string userReqValue;  // tag 1086
    std::string addReq;  // tag 1192, sent as its first 16 characters
    std::string place;  // tag 1187, at most 256 characters
    std::string automat;  // tag 1036
};

// True while the receipt path is closing a document.
extern std::atomic<bool> IsCloseFunctionRun;

namespace beeper {
extern std::atomic<bool> isInited;
}

class BIOS {
public:
    class RUS;
    class BEL;

    BIOS();
    virtual ~BIOS();
    BIOS(const BIOS&) = delete;
    BIOS& operator=(const BIOS&) = delete;

    virtual bool initConnection();
    virtual void setConnected(bool connected);
    // Blocks until connected or 300 s (of the tick source) have passed.
    bool waitInitConnection();
    bool isConnected() const { return connected_.load(); }
    // The link's recovery (off after construction): a command after a lost
    // connection or the core's answer 01 goes after the start of work again.
    // Each such restart is logged and counted (linkRestarts, for the process).
    void setLinkRecovery(bool on);
    static unsigned linkRestarts();

    void setIP(const std::string& ip);
    void setPort(int port);
    void setPass(Country country);
    void setErrors(Country country);
    bool restartKKT();
    // The journal's text of a document into buf (always terminated); true
    // only when the core answered 0.
    bool getDocFromFN(int number, char* buf, int bufLen);
    // Sounds the beeper for the given microseconds. No lock.
    void beep(int microseconds);

    // The command mutex every BIOS object shares.
    static std::mutex& commandMutex();

    // One payment of a receipt: type index 0-15, sum in currency units.
    struct PAYMENT {
        uint8_t index = 0;
        double sum = 0.0;
        std::string text;
    };

    // Receipts and cash documents (bios_receipt.cpp).
    // The whole receipt under the command mutex: open, fill, close; false
    // (the document cancelled) on any failure.
    virtual bool receipt_send_rf_bios(BiosReceipt* receipt, const Config& config);
    bool cancelDoc();
    // Cancels the document the storage reports open.
    bool cancelDocBIOS();
    bool isDocCanceled();
    bool printDiscount(double sum, const std::string& name);
    virtual bool addPaymentToCheck(const PAYMENT* payment);
    // The whole Belarusian receipt under the command mutex (bios_bel.cpp).
    virtual bool receipt_send_rb_bios(BelReceipt* receipt);

    // Status (bios_status.cpp).
    bool getStatusBIOS();
    virtual bool getBatteryVoltage(int& millivolts);

    std::shared_ptr<RUS> rus() const { return rus_; }
    std::shared_ptr<BEL> bel() const { return bel_; }

    std::string ip() const { return ip_; }
    int port() const { return port_; }

    // The fiscal core's counters and reports (bios_counters.cpp). A reader
    // holds the command mutex for its exchange and returns false only for a
    // critical code (judged at level 2).
    virtual bool getCounters_SaleSumByPay(OPERATION<double>& sums);
    bool getCounters_SaleCntByPay(OPERATION<unsigned long long>& counts);
    bool getCounters_RetSaleSumByPay(OPERATION<double>& sums);
    bool getCounters_RetSaleCntByPay(OPERATION<unsigned long long>& counts);
    bool getCounters_SaleSumByType(OPERATION<double>& sums);
    bool getCounters_RetSumByType(OPERATION<double>& sums);
    virtual bool getCounters_RecSumsByType(REC_SUMS& sums);
    bool getCounters_RecCntsByType(REC_CNTS& counts);
    bool getCounters_DiscountSums(DISCOUNT_SUMS& sums);
    bool getCounters_TaxSumsSale(TAX_SUMS& sums);
    bool getCounters_TaxSumsRets(TAX_SUMS& sums);
    bool getCounters_XZ(X_Z_DATA& data);
    bool getCounters_CorData(COR_DATA& data);
    bool getCounters_depSaleSum(double (&sums)[16]);
    bool getCounters_depRetSum(double (&sums)[16]);
    bool getCounters_RecCount(unsigned long long& purchases, unsigned long long& purchaseReturns);
    bool getCounters_CurShiftNum(unsigned long long& number);
    bool getCounters_NextRecNum(unsigned long long& number);
    bool printXReport(const std::string& cashier);
    bool printFnDocs(unsigned docNumber);
    void printLastFiscalReport();
    void printBIOSTechReport();
    // Serial number assignment (0x90); the plant number has 14 characters.
    bool techZeroing(const std::string& plantNumber);
    static bool is_email_valid(const std::string& email);
    static bool leap_valid(int day, int month, int year);
    static bool day_month_valid(int day, int month);

    // Status flags, filled by the status poll.
    std::atomic<bool> FATAL_WRONG_SUM_NVR{false}, FATAL_WRONG_SUM_KONF{false}, FATAL_FS_NOT_ATH{false},
        FATAL_FS_ERR{false}, FATAL_SD_ERR{false}, KKT_NOT_INITED{false}, KKT_NOT_FISCAL{false},
        KKT_IS_SHIFT_OPEN{false}, KKT_IS_SHIFT_24H{false}, KKT_FS_CLOSE{false}, KKT_NOT_REGISTERED{false},
        KKT_CLOSE_SHIFT_NEED{false}, KKT_CL_ERR{false};
    std::atomic<int> docType{0};
    std::atomic<int> docState{0};
    // The core's extended error text of the last failed receipt.
    std::string lastExtendedError;

private:
    bool sendReceiptLocked(BiosReceipt& receipt);
    std::string ip_ = "127.0.0.1";
    int port_ = 50005;
    std::atomic<bool> connected_{false};
    std::mutex& cmdMutex_;
    std::unique_ptr<FilesVO> files_;
    std::unique_ptr<Convert> convert_;
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    std::shared_ptr<RUS> rus_;
    std::shared_ptr<BEL> bel_;
    bool recovers_ = false;
};

class BIOS::RUS {
public:
    struct PAY_TYPE {
        int index = 0;
        std::string name;
    };

    using OPEN_DOC = BiosOpenDoc;
    using Position = BiosPosition;
    using RECEIPT = BiosReceipt;

    struct RECEIPT_FIS_DATA {
        int type = 0;
        std::string counter;  // current operation counter
        int purchase = 0;
        int docNumber = 0;
        double sum = 0;
        double sum2 = 0;
        std::string fiscalSign;
        int fdNumber = 0;
    };

    struct OFD_STATUS {
        int state = 0;
        int count = 0;
        int firstNumber = 0;
        std::string firstDate;
    };

    // Lines of the storage dump `info`.
    enum FS_INFO : uint32_t {
        FS_INFO_CONNECT = 0x1,
        FS_INFO_RF_NUMBER = 0x2,
        FS_INFO_READY_TO_FISCAL = 0x4,
        FS_INFO_FISCAL_MODE = 0x8,
        FS_INFO_POST_FISCAL_MODE = 0x10,
        FS_INFO_DOC_OPEN = 0x20,
        FS_INFO_LAST_FD = 0x40,
        FS_INFO_SHIFT_OPEN = 0x80,
        FS_INFO_SHIFT_NUMBER = 0x100,
        FS_INFO_SHIFT_24H = 0x200,
        FS_INFO_RECEIPT_NUM = 0x400,
        FS_INFO_IMMEDIATE_REPLACEMENT = 0x800,
        FS_INFO_RESOURCES_EXHAUSTION = 0x1000,
        FS_INFO_MEMORY_OVERFLOW = 0x2000,
        FS_INFO_UNSENT_COUNT = 0x4000,
        FS_INFO_FIRST_UNSENT_NUM = 0x8000,
        FS_INFO_FIRST_UNSENT_DATE = 0x10000,
        FS_INFO_OFD_05D = 0x20000,
        FS_INFO_OFD_20D = 0x40000,
        FS_INFO_OFD_30D = 0x80000,
        FS_INFO_ALL = 0xFFFFF,
    };

    RUS();
    // Virtual: the object is held and released through shared_ptr<RUS>.
    virtual ~RUS();
    RUS(const RUS&) = delete;
    RUS& operator=(const RUS&) = delete;

    // Code 84 (the storage's OFD memory is exhausted) raises the flag.
    void fillErrorCodes(int code);
    virtual bool getMemoryToOfdExhausted() const { return memoryToOfdExhausted_.load(); }
    // The core's extended error text of the last command; takes no lock
    // (called inside a locked exchange).
    std::string getExtendedErrorCode();
    std::string strFromErrCode(int code);

    // ---- settings table and registration data (bios_settings.cpp) ----
    // Readers: true when the value was accepted (then stored; else the
    // variable keeps its value).
    bool getKKTPlantNum(std::string& out);
    bool getOrganizationINN(std::string& out);
    bool getKKTRegNum(std::string& out);
    bool getDateLastRegistration(std::string& out);
    bool getDateTimeOpenShift(std::string& out);
    bool getTaxSystems(uint8_t& out);
    bool getSignAndAgents(uint16_t& out);
    bool getPrinterMachine(uint16_t& out);
    bool getFSValidityDate(uint16_t& out);
    bool getOrganizationName(std::string& out);
    bool getOrganizationAddress(std::string& out);
    bool getCalculationPlace(std::string& out);
    bool getOFDName(std::string& out);
    bool getOFDPort(int& out);
    bool getOFDAddress(std::string& out);
    bool getOFDINN(std::string& out);
    bool getRecSenderEmail(std::string& out);
    bool getAutomatNum(std::string& out);
    bool getFfdKktVer(uint8_t& out);
    bool getFsFfdVer(uint8_t& out);
    bool getKktVer(std::string& out);

    bool getOFDStatus(int& status);
    bool getSettingsFromSolum(Config& cfg);
    bool getSignSettingsFromSolum(Config& cfg);
    // The mode readers and writers return the library's code.
    int setPurchaseMode(uint8_t mode);
    int setPrinterMode(int mode);
    int getPurchaseMode(int& mode);
    int getPrinterMode(int& mode);
    int setAutoOpenShift();
    int setPrinterExPrint();
    int setPrinterExNotPrint();
    bool getOFDSettings(std::string& address, int& port);
    bool setOFDSettings(const std::string& address, unsigned port);
    bool getCalcMask(int& mask);
    bool setCalcMask(int mask);
    bool writeSettingsTableWrapper(uint8_t table, int index, const std::string& text);
    bool setENVDRegData(const std::string& name, const std::string& address);
    bool readPayTypes();

    // ---- registration and fiscal document reading (bios_registration.cpp, bios_docs.cpp) ----
    struct registrationStruct {
        uint8_t type = 0;
        std::string regNumber;
        std::string INN;
        int systemTax = 0;
        int rej = 0;
        std::string cashierName;
        std::string userName1;
        std::string userName2;
        std::string addressSettle1;
        std::string addressSettle2;
        std::string placeSettle;
        std::string automatNumber;
        std::string OFDName;
        std::string OFD_INN;
        std::string senderEMAIL;
        std::string FNS_Site;
        bool printerInAutomat = false;
    };
    // The checks registerKKT_BIOS makes before it sends anything; with
    // `only` ("regNumber", "INN", "systemTax", "cashierName", "userName1",
    // "addressSettle1", "placeSettle", "OFD_INN", ...) just that field.
    static bool checkRegistration(const registrationStruct& reg, const char* only = nullptr);
    bool registerKKT_BIOS(const registrationStruct& reg);
    virtual bool getDateOfReg(std::string& date);
    virtual bool getFDandFPDofReg(uint32_t& fd, uint32_t& fiscalSign);
    bool getLastRegInfo(uint32_t& fd, uint32_t& fiscalSign);
    bool getNumFDofReg(int& fd);
    virtual bool getSTLVofReg(std::vector<uint8_t>& stlv, int& regType);
    bool getDocSTLV(uint32_t number, std::vector<uint8_t>& stlv, int& docType);
    bool getDocSTLV(int number, std::vector<Requisites::Requisite>& reqs);
    bool addSTLVheader(std::vector<uint8_t>& v, uint16_t type, uint16_t len);
    // One TLV of at most `size` bytes; `len` gets its value length. An STLV
    // goes to stlv_parse. A record that does not fit is refused.
    bool tlv_parse(const uint8_t* data, size_t size, std::vector<Requisites::Requisite>* list, uint16_t& len);
    // 0 on success, 1 on failure.
    int stlv_parse(const uint8_t* data, size_t size, std::vector<Requisites::Requisite>* list);
    // The document as one binary record in the caller's container.
    bool fiscalDocBinUnload(int number, std::vector<uint8_t>& doc, bool& confirmed, int& docType);
    // Writes the state record image into the fiscal core in 64-byte chunks
    // (bios_counters.cpp); false at the first refused chunk.
    bool setNVR(const NVR& nvr);

    bool isFnConnected() const { return fnConnected_.load(); }
    void setFnConnected(bool v) { fnConnected_ = v; }

    std::mutex* cmdMutex = nullptr;
    // Set while registration data are being changed.
    std::atomic<uint8_t> regDataChange{0};

    // Receipt documents (bios_receipt.cpp); the caller holds the command mutex
    // unless said otherwise.
    virtual bool openDoc(const OPEN_DOC* doc);
    virtual bool cancelDoc();
    bool addPositionToCheck(const Position* pos);
    bool addExtraReq(const Position& pos);
    // Takes the command mutex.
    bool setPosAddReq(const std::string& text);
    bool subTotal();
    bool addDiscountRubles(const std::string& name, uint64_t amount);
    bool addMarginRubles(const std::string& name, int amount);
    // 0 when every requisite of the receipt's agent went out.
    int addAgentToCheck(const Agent& agent);
    bool closeDoc(RECEIPT& receipt);
    bool closeDoc(const std::string& buyerAddress);
    // Cash in or out of `sum` currency units; takes the command mutex.
    bool insRes(const OPEN_DOC* doc, double sum);
    // The correction receipt, formed whole by the core; takes the command mutex.
    bool correctionReceipt(const CorrectionReceipt& c);
    // Take the command mutex.
    virtual bool rec_fis_data_get(RECEIPT_FIS_DATA& data);
    bool printQRcode(const std::string& text);

    // Storage and shift state (bios_status.cpp); each takes the command mutex.
    virtual bool fs_status_get();
    virtual bool fs_number_ask();
    virtual bool last_fd_num_ask();
    virtual bool getFSshiftParam();
    bool getStatusOfd(OFD_STATUS& status);
    virtual bool getOfdDisconnectStatus();
    virtual bool getFNDateTime(Convert::DATE_ISO_8601& out);
    virtual bool setFNDateTime(time_t t);
    bool fsTypeGet(int& type);
    bool getFNVer(std::string& version);
    virtual bool getCashInDrawer(int64_t& kopecks);
    virtual bool getDateTimeLastFiscalDoc(std::string& out);
    virtual bool getDateFNValidBefore(std::string& out);
    bool openShift(const std::string& cashier);
    bool closeShift(const std::string& cashier);
    bool calcStateReport(const std::string& cashier);
    virtual bool closeFN(const std::string& cashier, std::string& dateTime, uint32_t& fd, uint32_t& fp);
    bool closeFS(const std::string& cashier);
    bool closeEmegencyFN();
    bool closeEmegencyShift();
    int fs_reset();
    void powerOnFS() {}
    bool setDateTimeToBIOS();
    virtual bool setDateTimeToBIOS(time_t t);
    void info(uint32_t mask);

    // Plain getters: no lock, no command.
    virtual std::string fs_number_get() const { return fnNumber; }
    virtual uint32_t fd_number_get() const { return fdNumber; }
    virtual uint32_t fpd_number_get() const { return fiscalSign; }
    virtual uint32_t shift_num_get() const { return shiftNumber; }
    virtual uint16_t reciept_num_get() const { return receiptInShift; }
    virtual bool isShiftOpen_get() const { return shiftOpen; }
    virtual bool isReadyToFiscal_get() const { return readyToFiscal; }
    virtual bool isFiscalMode_get() const { return fiscalMode; }
    virtual bool isPostFiscalMode_get() const { return postFiscalMode; }
    virtual uint32_t getUndelegatedDocsCnt() const { return ofdUnsentCount; }
    virtual bool getImmediateReplacement() const { return immediateReplacement; }
    virtual bool getResourcesExhastion() const { return resourcesExhaustion; }
    virtual bool getMemOverflow() const { return memoryOverflow; }
    virtual bool getCriticalFNErr() const { return criticalFnError; }
    virtual bool getOFDdisconnect30days() const { return ofdDisconnect30Days; }
    virtual uint32_t getLastFdNum() const { return lastFdNumber; }

    // The fiscal tag dictionary of the Russian side.
    Requisites requisites;

    // Storage records, kept for the later queries.
    std::string fsVersion;
    bool fsVersionFlag = false;
    uint8_t fsFormat[2] = {0, 0};
    uint8_t fsValidity[5] = {0, 0, 0, 0, 0};
    uint16_t fsValidityWord = 0;
    int fsFreeMemory[2] = {0, 0};
    std::string fnNumber;
    uint32_t lastFdNumber = 0;
    uint32_t fdNumber = 0;
    uint32_t fiscalSign = 0;
    uint32_t shiftNumber = 0;
    uint16_t receiptInShift = 0;
    bool shiftOpen = false, readyToFiscal = false, fiscalMode = false, postFiscalMode = false;
    // Given at start-up: FS_REPLACE_MODE is 1 (a storage replacement is under way).
    bool fsReplaceMode = false;
    int ofdExchangeState = -1;
    uint32_t ofdUnsentCount = 0;
    std::string ofdFirstUnsentDate;
    uint32_t ofdFirstUnsentNumber = 0;
    bool immediateReplacement = false, resourcesExhaustion = false, memoryOverflow = false, criticalFnError = false;
    // The re-registration reasons in fnFlags.
    enum REG_REASON : uint8_t { REASON_FN = 0, REASON_REQUISITES, REASON_OFD, REASON_SETTINGS, REASON_MODE };
    bool fnFlags[5] = {false, false, false, false, false};
    // Written by the status refresh, which the menu runs on a thread of its own.
    std::atomic<bool> shiftOver24h{false}, documentOpen{false};
    bool ofdDisconnect5Days = false, ofdDisconnect20Days = false, ofdDisconnect30Days = false,
         ofdDisconnect30DaysShown = false;  // the OFD-block flag: the 30-day warning leaves it set
    bool fnWarningChecks[4] = {true, true, true, true};
    bool ofdDisconnectOther = false;
    std::map<int, uint64_t> payments;
    std::vector<PAY_TYPE> payTypes;
    std::string payTypeNames[5];

private:
    std::atomic<bool> fnConnected_{false};
    std::unique_ptr<Convert> convert_;
    std::atomic<bool> memoryToOfdExhausted_{false};
};

// The records of a Belarusian receipt; BIOS::BEL names them OPEN_DOC,
// POSITION and RECEIPT.
struct BelOpenDoc {
    BelOpenDoc();
    std::string cashier;  // CP866, "Кассир"
    int type = 2;  // DOC_TYPES_BY
    int format = 0;  // DOC_FORMATS; the receipt path sets 16
    int print = 0;  // DOC_REQ_PRINT
    int department = 1;
};

struct BelPosition {
    BelPosition();
    std::string name;  // CP866, "Товар не задан"
    std::string code;  // eighteen zero digits
    double quantity = 0;
    double price = 0;
    uint8_t taxNumber = 0;
    int posNumber = 1;
    uint8_t extra = 1;  // sent after the position number
    std::string discountName;
    uint64_t discountAmount = 0;
    uint8_t discountKind = GoodsData::DISCOUNT_BIOS_SUM;
    std::string marginName;
    uint64_t marginAmount = 0;
};

struct BelReceipt {
    BelOpenDoc header;
    std::vector<BelPosition> positions;
    // Index 16 or more: the payments are BEL's payment map.
    BIOS::PAYMENT payment;
    std::string discountName;
    uint64_t discountAmount = 0;
    uint8_t discountKind = GoodsData::DISCOUNT_BIOS_SUM;
    std::string marginName;
    uint64_t marginAmount = 0;
};

class BIOS::BEL {
public:
    BEL();
    // Virtual: the object is held and released through shared_ptr<BEL>.
    virtual ~BEL();
    BEL(const BEL&) = delete;
    BEL& operator=(const BEL&) = delete;

    // Kind letter that opens the code of a control-tape item.
    enum CODE_KIND : char { NOT_GTIN = 'A', GTIN = 'B', SERVICE = 'C' };

    using OPEN_DOC = BelOpenDoc;
    using POSITION = BelPosition;
    using RECEIPT = BelReceipt;

    // The library fills it in place.
    using RECEIPT_FIS_DATA = LastReceiptData_By;

    struct NDS {
        std::string name;
        double value = 0;
    };
    struct PAY_TYPE {
        uint8_t index = 0;  // 0-15
        std::string name;
    };
    struct DEP {
        uint8_t index = 0;  // 1-16
        std::string name;
    };

    std::mutex* linkLock = nullptr;
    // Follows the connection result; the "link" operations refuse without it.
    std::atomic<bool> linkUp{false};
    // Payments of a mixed receipt: type index -> kopecks.
    std::map<int, uint64_t> payments;
    std::vector<DEP> deps;
    std::vector<PAY_TYPE> payTypes;
    std::vector<NDS> ndss;
    bool is_start_failed = false, is_study_mode = false, is_shift_open = false, is_shift_24h = false,
         is_buffer_is_not_empty = false, is_close_shift_mem_err = false, is_close_shift_err = false,
         docOpen = false;
    bool is_wrong_NVR_sum = false, is_wrong_conf_sum = false, is_BEP_err = false, is_wrong_BEP_sum = false,
         is_BEP_write_err = false, is_BEP_not_auth = false, is_KL_mem_err = false;
    int docOpenedType = 0, docOpenedState = 0, scno_state = 0;

    // ---- documents (bios_bel.cpp). The document steps take no lock: their
    // callers (receipt_send_rb_bios, insRes) hold the command mutex. ----
    virtual bool openDoc(OPEN_DOC* doc);
    virtual bool subTotal();
    // Takes the command mutex.
    virtual bool curShiftNum(uint64_t& number);
    // Takes the command mutex.
    virtual bool rec_fis_data_get(RECEIPT_FIS_DATA& data);
    // The SKNO's date and time; takes the command mutex for the exchange.
    virtual bool getSKNODateTime(Convert::DATE_ISO_8601& out);

    bool addPositionToCheck(const POSITION* pos);
    bool addDiscountRubles(const std::string& name, uint64_t amount, uint8_t kind);
    bool addMarginRubles(const std::string& name, uint64_t amount);
    bool closeDoc();
    bool cancelDoc();
    // The rest take the command mutex themselves.
    bool insRes(OPEN_DOC* doc, double sum);
    bool cancelDocBel(uint32_t docNumber, const std::string& text, const double (&sums)[16]);
    bool openShift();
    bool closeShift(const std::string& cashier);
    // The core's next document number (0x02 request 8), -1 on any failure.
    int getNextDocNum();

    // ---- settings tables, control tape, reports, status (bios_bel_tables.cpp) ----
    bool nds_read(int index, NDS& out);
    // Replaces the tax-rate list by the six rates; empty on failure.
    bool ndss_read();
    bool nds_write(int index, const NDS& nds);
    bool ndss_write(int index);
    int getNDSTableSize() const;
    bool readPayType(int index, std::string& name);
    bool readPayTypes();
    bool writePayType(int index, const std::string& name);
    bool dep_name_read(int index, std::string& name);
    bool dep_name_write(const std::string& name, int index);
    bool deps_read();
    bool getDocFromKL(uint32_t docNumber, DocFromKL& doc);
    bool KLDocRead(int docNumber, std::vector<std::string>& lines);
    bool KLDocPrint(int docNumber);
    bool print_report_ctrl_tape();
    // Start date as six digits DDMMYY; the period runs to today.
    bool print_report_fixed_mem_unit(const std::string& password, const std::string& startDate,
                                     const std::string& cashier);
    bool kca_flgs_get();
    int getScno_state() const { return scno_state; }

private:
    std::unique_ptr<Convert> convert_;
};
