// HttpsExchange: the main program's HTTP(S) client. For now it holds the two
// plain transfers to the alcohol-accounting module on the local network: a
// multipart upload of a text and a reachability probe. Both are static and
// may run on any thread beside each other; each makes and frees its own
// transfer handle. Beside them, the placeholders of the cabinet requests the
// registration flows make.
#pragma once
#include "convert.h"
#include "json.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class Config;
class Goods;
class Position_new;
class Taxes;

class HttpsExchange {
public:
    // The outcome of one registration operation, for the cloud's report.
    struct EX_REG_RESULT {
        int32_t regType = 0;     // 1 registration, 2 new parameters, 3 new parameters and storage, 4 closing
        int32_t resultCode = 0;  // 26 success, else a failure code
        std::string errorCode;
        std::string errorMessage;  // CP866
        std::string numberFd;
        std::string fiscalSign;
        Convert::DATE_ISO_8601 date{};
        uint32_t reason = 0;  // reason of a change of parameters, 0 none
    };

    // Set at start-up by the -t option: the cloud exchange is mirrored to the log.
    static std::atomic<bool> jsonSnifferEnable;

    HttpsExchange() = default;
    virtual ~HttpsExchange() = default;

    // Posts `body` as a multipart form with the one file part "xml_file" and
    // collects the reply body into `answer` (emptied first). 0 when the
    // transfer completed, whatever the HTTP status; the transfer library's
    // error code otherwise (2 when no handle could be made).
    static int sendBuffer(const std::string& url, const std::string& body, long timeoutSec, std::string& answer);
    // GET probe: true only when the transfer completes with HTTP status 200.
    static bool checkWebSite(const std::string& url, long timeoutSec);
    // Multipart upload of one file. Not built yet: logs and answers 2, the
    // transfer library's code for a transfer that could not be started.
    static int sendFile(std::string url, std::string path);

    // The VAT calculator of the cloud's documents.
    void setTaxes(std::shared_ptr<Taxes> t) { taxes = std::move(t); }
    std::shared_ptr<Taxes> getTaxes() const { return taxes; }
    // Whether the cabinet server's name resolves. Not built yet: false.
    virtual bool isSiteServerResolved();
    // Looks a code up in the cloud catalogue and fills the goods record and
    // the position with the product found; 0 when found. Not built yet:
    // answers 255, nothing found.
    virtual int sendSearchProduct(std::string code, Goods& goods, Position_new& position);
    // Builds the cloud's addresses (`demo` true when CONNECT_TO is 0). Not
    // built yet: logs only.
    virtual void urlsInit(bool demo);

    // ---- the registration flows' requests (placeholders until the cloud
    // exchange is built: each answers 255, no connection, at once; a null
    // record gives -1) ----
    std::string fnNumber;      // request parameter: the fiscal storage number
    std::string requestValue;  // request parameter: the cabinet PIN
    virtual int sendHandshake(const Config& cfg);
    virtual int sendData(std::string body, std::string url, bool keepAnswer);
    std::string getUrlRegistrationReport() const { return urlRegistrationReport; }
    virtual int sendRegistrationReport(Config* cfg, EX_REG_RESULT* result);
    virtual int sendKKTRegistrInfo(Config* cfg, JSONKKTRegInfo* info, std::string& answer);
    virtual int sendCashInfoReport(Config* cfg);
    // The request kinds of the one dispatcher of simple requests.
    enum METHODS : int {
        HANDSHAKE = 1, UPDATE = 2, DOWNLOAD = 3, ADDTOCABINET = 4, DELFROMCABINET = 5, TEST_START = 6,
        TEST_FINISH = 7, CASH_INFO_REPORT = 8, KKT_REGISTER_INFO = 9, POLL = 10, COUNTERS_REPORT = 11,
        LOGS = 17, SEARCH_PRODUCT = 18, IMAGE_UPLOAD = 20, IMAGE_DOWNLOAD = 21, FACTORY_MAC = 22,
    };
    // The request of that kind to `url`; its answer in the answer store.
    virtual int sendRequest(METHODS kind, std::string url, const Config* cfg);
    std::string getAnswer() const { return answer; }
    std::string urlAddToCabinet;
    std::string urlDelFromCabinet;
    std::string urlRegistrationReport;
    virtual int sendOFDRegister(JSON::JSON_OFD_REGISTER* record);
    virtual int sendOFDRegistrationStatus(JSON::JSON_OFD_REGISTRATION_STATUS* record);
    virtual int sendOFDSign(JSON::JSON_OFD_SIGN* record);
    // (end of the registration flows' requests)
    // What the last binding answer delivered: the e-mail of the cabinet
    // account, and the number of routes the route download expects.
    std::string cabinetEmail;
    uint32_t routesCount = 0;

private:
    std::shared_ptr<Taxes> taxes;

protected:
    std::string answer;  // the answer store of the last request
};
