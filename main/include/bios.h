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
#include "fcclient/fclib.h"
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

struct FbErrorState {
    bool wasErr = false;
    bool wasWarning = false;
    std::string errMess, warnMess;
    int errCode = 0, warnCode = 0;
};
FbErrorState fbErrorSnapshot();
void fbErrorClear();

// True when the caller goes on: code 0, or a code that is not critical at
// the operation's level (then recorded as the warning).
bool isCommandComplete(int code, FB_OPERATION_CRITICAL_LEVEL level);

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
};

class BIOS::RUS {
public:
    struct PAY_TYPE {
        int index = 0;
        std::string name;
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
    int ofdExchangeState = -1;
    uint32_t ofdUnsentCount = 0;
    std::string ofdFirstUnsentDate;
    uint32_t ofdFirstUnsentNumber = 0;
    bool immediateReplacement = false, resourcesExhaustion = false, memoryOverflow = false, criticalFnError = false;
    bool fnFlags[5] = {false, false, false, false, false};
    bool shiftOver24h = false, documentOpen = false;
    bool ofdDisconnect5Days = false, ofdDisconnect20Days = false, ofdDisconnect30Days = false,
         ofdDisconnect30DaysShown = false;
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

class BIOS::BEL {
public:
    BEL();
    ~BEL();
    BEL(const BEL&) = delete;
    BEL& operator=(const BEL&) = delete;

    std::mutex* linkLock = nullptr;
    // Follows the connection result, as the Russian side's flag does.
    std::atomic<bool> linkUp{false};
    std::map<int, uint64_t> payments;
    bool is_start_failed = false, is_study_mode = false, is_shift_open = false, is_shift_24h = false,
         is_buffer_is_not_empty = false, is_close_shift_mem_err = false, is_close_shift_err = false,
         docOpen = false;
    bool is_wrong_NVR_sum = false, is_wrong_conf_sum = false, is_BEP_err = false, is_wrong_BEP_sum = false,
         is_BEP_write_err = false, is_BEP_not_auth = false, is_KL_mem_err = false;
    int docOpenedType = 0, docOpenedState = 0, scno_state = 0;

private:
    std::unique_ptr<Convert> convert_;
};
