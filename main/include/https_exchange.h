// HttpsExchange: the main program's client of the cloud cabinet and of the
// other HTTP(S) peers of the register. One object lives for the program's
// lifetime; the menu engine makes it and hands it to the flows and threads.
//
// Transfers run over libcurl's easy interface, one handle per transfer, made
// and freed inside the operation. Every transfer verifies the server's
// certificate and host name against the deployment's CA store (never
// switched off), has a 60-s connect limit and fails when fewer than 1 byte a
// second arrive for 60 s. Answers kept in memory are bounded at 16 MB.
// Redirects are followed to HTTPS only; the basic credentials go only over
// HTTPS to the configured cloud hosts. One redaction step masks secrets
// before a body, an answer or a URL reaches the log; the sniffer keeps them
// as they travelled.
//
// Threads: the JSON transfers (sendData, sendGetRequest) run one at a time
// under transferMutex; downloads and the static transfers run beside them.
// isSiteServerResolved holds netMutex, never taken under transferMutex. Each
// calling thread reads the answer of its own last transfer.
#pragma once
#include "convert.h"
#include "json.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class Config;
class Counters;
class FilesVO;
class Goods;
class Net;
class Position_new;
class Receipt_new;
class Taxes;
template <typename T>
struct OPERATION;

// A JSON value of the cloud documents built as values.
using JsonParser = nlohmann::json;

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

    // The request kinds of the one dispatcher of simple requests.
    enum METHODS : int {
        HANDSHAKE = 1, UPDATE = 2, DOWNLOAD = 3, ADDTOCABINET = 4, DELFROMCABINET = 5, TEST_START = 6,
        TEST_FINISH = 7, CASH_INFO_REPORT = 8, KKT_REGISTER_INFO = 9, POLL = 10, COUNTERS_REPORT = 11,
        LOGS = 17, SEARCH_PRODUCT = 18, IMAGE_UPLOAD = 20, IMAGE_DOWNLOAD = 21, FACTORY_MAC = 22,
    };

    // The settings of /Varno/deploy.conf the client uses, read at
    // construction (and by each static transfer for the CA store and the
    // connect address).
    struct Settings {
        std::string authUser, authPassword, productToken, caStore;
        std::string hubName, hubNameBeta, updateName, updateNameBeta, siteServer, updateSiteServer;
        // For tests: "HOST:PORT" makes every transfer to a host other than
        // the loopback connect there; URL, Host header and certificate check
        // keep the real name.
        std::string connectTo;
        // The production server's base address (plain HTTP, no credentials):
        // the production test and the factory MAC go there.
        std::string productionServer;
        // The pass phrase of the register image (secret: never logged).
        std::string imagePassphrase;
    };
    static Settings readSettings();

    // One sniffer record: URL and (request as sent, answer as received).
    using SnifferRecord = std::pair<std::string, std::pair<std::string, std::string>>;

    // Set at start-up by the -t option: the transfers are recorded for the
    // test server.
    static std::atomic<bool> jsonSnifferEnable;
    // Seconds below 1 byte a second after which a transfer fails (60; tests
    // shorten it).
    static std::atomic<long> stallSeconds;

    HttpsExchange();
    virtual ~HttpsExchange();
    HttpsExchange(const HttpsExchange&) = delete;
    HttpsExchange& operator=(const HttpsExchange&) = delete;

    // ---- virtual operations, in their slot order ----
    // Hub mode's method path of a real URL: "/stats", the production
    // server's test paths, the update path, or the URL's last "/NAME/vN";
    // empty when none fits.
    virtual std::string methodNameGet(std::string url);
    // The request of that kind to `url` from the request parameters; its
    // answer in the answer store. 0 success; 255 no link, a failed transfer
    // or not a request kind; -1 hub mode cannot carry it, or the cash
    // information without a configuration; 1 the download's archive cannot
    // be opened; the binding answer's code for ADDTOCABINET.
    virtual int sendRequest(METHODS kind, std::string url, const Config* cfg);
    // Downloads `url` into the update archive, resuming transfers that end
    // short (each resumption must come back as 206 from the bytes held, else
    // the file restarts with the whole body; 5 resumptions without new bytes
    // end it). 0 with the size in the answer store, 255 on failure, 1 when
    // the file cannot be opened.
    virtual int downloadInThread(std::string url);
    // Posts a CP866 text, as UTF-8, to the registration report URL; the
    // answer store is cleared first and keeps the answer.
    virtual int sendRequest(std::string text);
    // The report of one registration operation: kept in the pending file
    // until the cabinet takes it. An earlier pending report goes first, or
    // is moved to a file of its own when it cannot. 0 taken; -1 a null
    // pointer or no file helper; the transfer's failure; 255 an answer
    // outside 2xx.
    virtual int sendRegistrationReport(Config* cfg, EX_REG_RESULT* result);
    // POSTs a JSON body (in hub mode to the hub, with "real_url" inside). 0
    // when the transfer completed whatever the HTTP status, 255 with no link
    // up or a failed transfer, -1 when hub mode cannot carry the body. With
    // `keepAnswer` the calling thread's answer store receives the answer
    // (empty when no transfer took place).
    virtual int sendData(std::string body, std::string url, bool keepAnswer);
    // sendData (answer kept) that counts as done only when the cabinet took
    // the text: a completed transfer with a 2xx status; else 255.
    int sendDataTaken(const std::string& body, const std::string& url, const char* what);
    // The answer of the calling thread's last transfer that kept one.
    virtual std::string getAnswer() const;
    // The HTTP status of that answer; 0 when no transfer completed.
    virtual long getAnswerStatus() const;

    // ---- operations of other flows, virtual for their test doubles ----
    // True when a link to the outside is up; steers the default route over
    // the 2G link (added on every call while ppp0 is up, with a 2-s wait on
    // the tick clock; removed once when only Ethernet or Wi-Fi is left).
    virtual bool isSiteServerResolved();
    // Looks a code up in the cloud catalogue and fills the goods record (its
    // current position) and the position with the product found, VAT number
    // 5 until the cashier chooses one; 0 when found. 255 for an empty code or
    // an answer without a product (records untouched), else the transfer's
    // failure.
    virtual int sendSearchProduct(std::string code, Goods& goods, Position_new& position);
    // Selects the production (true) or the beta cloud, rebuilds every URL
    // and logs the table.
    virtual void urlsInit(bool production);
    // The handshake document of the current `uuid`: the methods sent
    // ("out") and accepted as tasks ("in") with their versions.
    virtual std::string getHandshakeJson();
    // One handshake with the configuration's UUID and version: the verdict
    // (0 "OK", 1-5, -1 other or none), the transfer's 255 or -1, 254 an empty
    // answer, 253 an answer that cannot be read.
    virtual int sendHandshake(const Config& cfg);
    // The counters report from the register's own counters, or from the
    // fiscal core's sale sums (rubles) and cash in the drawer (kopecks). -1
    // for a missing record; the dispatcher's failure; 254 an empty answer;
    // the answer reader's refusal; else the verdict.
    virtual int sendCountersReport(Config* cfg, std::shared_ptr<Counters> counters);
    virtual int sendCountersReport_bios(Config* cfg, OPERATION<double>& sums, uint64_t& cashInDrawer);
    // The purchase document of a stored receipt: 0 when the cabinet took it;
    // sendReceiptRequest's refusal or failure; 254 an empty answer, the
    // answer reader's refusal, else the verdict of "result" (2: a handshake
    // is needed). Nothing of the receipt changes.
    virtual int sendReceipt(Config* cfg, Receipt_new* receipt);
    // Builds the purchase document of the receipt and posts it, the answer
    // kept: the transfer's result, 255 without a receipt or a service, or a
    // negative code of a receipt that cannot make a document (-1 shift, -2
    // receipt number, -3 fiscal data, -4 type, -5 no position, -6 a
    // quantity of 0, -7 a sale mode, -8 a position without a name, -9 a
    // payment kind, -10 cash and card at once).
    int sendReceiptRequest(Receipt_new* receipt);
    // The purchase document's text, or the refusal's code in `code`.
    std::string purchaseDocument(Receipt_new& receipt, int& code);
    // The cash information report: as above, 253 for an unreadable answer.
    virtual int sendCashInfoReport(Config* cfg);
    // ---- the poll and the shift and money document reports ----
    // One poll: the task results of the record go out, the answer is read
    // into it. 0 "OK"; the answer's verdict; 170 or 181 from the parser;
    // 254 an empty answer; 255 without a JSON object or a record; else the
    // dispatcher's failure.
    virtual int sendPollNew(Config* cfg, JSON::JSON_POLL_* poll);
    // Write the document and post it, the answer kept: the transfer's
    // result, -1 for a null report.
    virtual int sendRequest(const JSON::SHIFT_DOCUMENT_REPORT_JSON* report);
    virtual int sendRequest(JSON::MONEY_DOCUMENT_REPORT_JSON* report);
    // Post the report and read the answer: the transfer's failure; 254 an
    // empty answer; 253 an unreadable one; else the verdict (2: a
    // handshake is needed). -1 without a JSON object or a report.
    int sendShiftDocumentReport(JSON::SHIFT_DOCUMENT_REPORT_JSON* report);
    int sendMoneyDocumentReport(JSON::MONEY_DOCUMENT_REPORT_JSON* report);

    // ---- the cabinet's requests for tables and goods, the banner ----
    // Post {"uuid": the device identifier} to the request-MRP-tables or the
    // reload-products URL; the transfer's result (0 sent). The tables and
    // goods come later as tasks.
    virtual int sendRequestMRPtables(const std::string& uuid);
    virtual int sendReloadProducts(const std::string& uuid);
    // Downloads an HTTPS `url` into `path` (rewritten from its start),
    // resuming cut transfers with Range from the bytes held; true when the
    // whole body arrived. Plain HTTP, a stall or a body beyond the banner
    // bound fails. The banner task downloads into a temporary file.
    virtual bool uploadModifyBanner(const std::string& path, const std::string& url);

    // ---- the registration report, the registration info, the OFD application ----
    // Sets errorCode and errorMessage (CP866) from resultCode (26 keeps
    // them): 0, or 1 for a null record.
    int err_reg_res_init(EX_REG_RESULT* result);
    // The report document (sorted keys, 4-space indent, UTF-8); "null" for
    // a null record or configuration.
    std::string RegistrationReportJsonCreate(EX_REG_RESULT* result, Config* cfg);
    // The pending report files, in the order they go out (the oldest kept
    // first, the pending file last); their paths under the machine's root.
    static std::vector<std::string> pendingRegistrationReports();
    // Posts every pending report, oldest first, each deleted once taken;
    // stops at the first that is not. 0 when all went, 1 when none was
    // pending, else the failure.
    int sendPendingRegistrationReports();
    // The registration parameters the cabinet prepared: 0 read into the
    // record; -1 without the JSON holder, or a refusal verdict (its number
    // in `result`); the dispatcher's failure; 254 an empty answer; the
    // answer reader's refusal; 170 no parameters.
    virtual int sendKKTRegistrInfo(Config* cfg, JSONKKTRegInfo* info, std::string& answer);
    // The three exchanges of the OFD application: 0 the answer was read
    // into the record; -1 a null record; the transfer's failure; 254 an
    // empty answer; 250 or 6 from the pre-check; 170 the required values
    // missing or an unreadable answer.
    virtual int sendOFDRegister(JSON::JSON_OFD_REGISTER* record);
    virtual int sendOFDRegistrationStatus(JSON::JSON_OFD_REGISTRATION_STATUS* record);
    virtual int sendOFDSign(JSON::JSON_OFD_SIGN* record);
    // Build and post the request of the record, the answer kept: -1 for a
    // null record, else the transfer's result.
    virtual int sendRequest(JSON::JSON_OFD_REGISTER* record);
    virtual int sendRequest(JSON::JSON_OFD_REGISTRATION_STATUS* record);
    virtual int sendRequest(JSON::JSON_OFD_SIGN* record);
    // The name of a tax system or of a paying-agent kind as the cloud
    // writes it: its bit, 0 for any other name.
    static uint8_t taxBitNamed(const std::string& name);
    static uint8_t agentBitNamed(const std::string& name);

    // ---- who-am-I binding, register image and log upload ----
    // Asks the cabinet who holds the register of `uuid`: 0 the answer names
    // an owner (the record holds the answer); 255 an empty UUID (nothing
    // sent) or no owner; 175 an empty answer; the transfer's 255 or -1; the
    // binding answer reader's refusal.
    int sendWhoAmI(std::string uuid, JSON::JSON_REGISTER& record);
    // Posts the who-am-I document of `uuid`, the answer kept: sendData's result.
    int sendRequestWhoAmI();
    // Asks the image store for an upload target and uploads the image there:
    // 0 uploaded, or the cloud wanted none (an empty answer); 255 an answer
    // that gives no target, or a failed upload; the request's failure.
    int uploadImage(const Config& cfg);
    // Packs, enciphers and PUTs the image to the record's target (HTTPS
    // only); true when the store answered 201. The work files go on every path.
    bool uploadImageToServer(const JSON::JSON_IMAGE& record);
    // Asks for the image of the configuration's FS number and downloads it
    // into imageFilePath (emptied first): true when downloaded, and when
    // the cloud keeps none (no file then); false for a failed request or
    // download, or an answer naming another FS number (nothing downloaded).
    bool downloadImage(const Config& cfg);
    // Asks the log service for a target and uploads the support logs there:
    // 0 uploaded (`logNumber` the service's "id") or no target given (an
    // empty answer, `logNumber` empty); 255 no link or a failed transfer or
    // upload; -1 from the dispatcher.
    int sendLog(const Config& cfg, std::string& logNumber);
    // Packs the databases (their secret columns blanked) and logs of /Varno
    // and uploads them: a PUT with ETag and X-Delete-After, or in hub mode
    // the file post to the hub's "/upload". True on success; the archive
    // goes on every path.
    bool sendLogToServer(const JSON::JSON_LOGS& record);
    // The image's own download path, never the update archive's.
    const std::string imageFilePath = "/download/varnoImage.enc";
    // The image's pass phrase setting.
    const std::string& imagePassphrase() const { return settings.imagePassphrase; }

    // ---- statistics and software update ----
    // Posts the configuration and statistics document to the statistics
    // URL: STAT_DONE, the builder's refusal, STAT_EMPTY, or STAT_SEND_FAILED.
    virtual JSON::STAT_ERR sendStatistics(Config* cfg, const JSON::UpdateInfo& update);
    // The update query of `url` followed by the running version (with the
    // configuration's UUID when given): 0 when made, `available` then set
    // when the answer offers a newer version (an empty or "{}" answer leaves
    // it); the dispatcher's failure, the answer reader's refusal, or -1
    // without the JSON holder.
    int sendUpdate(std::string url, bool* available, JSONUpdate& update, const Config* cfg);
    // Downloads `url` into `path` as downloadInThread does the update
    // archive, failing once more than `maxBytes` arrive (0: no bound).
    virtual int downloadTo(std::string url, std::string path, int64_t maxBytes);
    // The update archive's path as the installer reads it (before the root).
    const std::string& updateArchivePath() const { return updateFilePath; }

    // ---- transfers ----
    // Plain GET whose body replaces the answer store (the factory MAC); 0 or
    // 255. No link check, no sniffer record.
    int sendGetRequest(std::string url);
    // Posts `body` as a multipart form with the one file part "xml_file" and
    // collects the reply body into `answer` (emptied first). 0 when the
    // transfer completed, whatever the HTTP status; the transfer library's
    // error code otherwise (2 when no handle could be made).
    static int sendBuffer(const std::string& url, const std::string& body, long timeoutSec, std::string& answer);
    // GET probe: true only when the transfer completes with HTTP status 200.
    static bool checkWebSite(const std::string& url, long timeoutSec);
    // Multipart upload of one file (parts "name" and "file"): the transfer
    // library's code, 22 (an HTTP error) for a status outside 2xx, -1 when
    // the path has no file name, 2 when no handle could be made.
    static int sendFile(std::string url, std::string path);

    // ---- answer checks and utilities of the request builders ----
    // The status code of a cloud answer: the answer reader's refusal, or the
    // cabinet's verdict of its "result".
    int analizeAnswer(const std::string& answer);
    // The text of "result" of a JSON answer; empty when it is not JSON or
    // has none.
    std::string resultParse(const std::string& answer);
    // 32 lower-case hexadecimal digits of the text's MD5.
    static std::string getMd5Sum(const std::string& text);
    // The pieces between separators (an empty piece kept, none after a last
    // separator).
    static std::vector<std::string> getSplitStringWithSeparator(const std::string& text, char separator);
    // `"key":["v1","v2"]` with every value escaped, after a comma when bit 0
    // of `comma` is set; empty for an empty key or no values.
    static std::string getJsonArray(const std::string& key, const std::vector<std::string>& values, char comma);

    // A JSON string of the text: quote, backslash and control bytes escaped,
    // every other byte as it is.
    static std::string jsonQuoted(const std::string& text);

    // ---- names of the registration requisites in cloud documents ----
    // One tax system bit: bare, or "UNKNOWN_SNO" for anything else.
    std::string getSnoNameForHub(uint8_t sno);
    // One tax system bit in double quotes, or bare; empty for anything else.
    std::string getTaxNameForCabinet(uint8_t tax);
    std::string getTaxNameForCabinetWithoutEscapingQuotes(uint8_t tax);
    // `"tax_modes":[...]` of the set bits, ascending.
    std::string getJSONStrForTaxes(uint8_t taxes);
    JsonParser getJSONForTaxes(uint8_t taxes);
    JsonParser getTaxesArray(uint8_t taxes);
    // `"work_mode":[...]` of the work modes, extra modes and the paying
    // agent sign (`"workMode":[]` when all three are empty).
    std::string getJSONStrForWorkMode(uint8_t modes, uint8_t addModes, bool payingAgent);
    JsonParser getWorkModeArray(uint8_t modes, uint8_t addModes, bool payingAgent);
    // An array of {"type": NAME} of the set agent kinds; null for none.
    JsonParser getAgents(uint8_t agents);

    // ---- the sniffer (test server) ----
    void snifferDataIns(const std::string& url, const std::pair<std::string, std::string>& transfer);
    // Every record, oldest first; the list is emptied.
    std::list<SnifferRecord> snifferDataGet();

    // ---- endpoints ----
    void urlsDisplay();
    void urlDisplay(const std::string& label, const std::string& value);
    // Hub mode's rewrite: the JSON body gains "real_url" (keys sorted,
    // 4-space indent) and the URL becomes the hub's with the method path.
    // False, both unchanged, when the body is not JSON; an empty body stays
    // empty.
    bool hubModeAddRealUrl(std::string& body, std::string& url);
    // Sets (non-empty) or clears the hub's base URL, under the transfer mutex.
    void setHubModeUrl(const std::string& url);
    std::string getUpModelName() const;
    std::string getUrlUpdate() const { return urlUpdate; }
    std::string getUrlImageUpdate() const { return urlImageUpdate; }
    std::string getSiteServer() const { return siteServer; }
    std::string getUrlReceipt() const { return urlReceipt; }
    std::string getUrlRegistrationReport() const { return urlRegistrationReport; }
    std::string getUrlStatistics() const { return urlStatistics; }
    // The production server's requests.
    std::string getUrlTestStart() const { return settings.productionServer + "/v2/test/start"; }
    std::string getUrlTestFinish() const { return settings.productionServer + "/v2/test/finish"; }
    std::string getUrlFactoryMac() const { return settings.productionServer + "/mac"; }
    std::string getSenderEmail() const { return senderEmail; }
    void setSenderEmail(const std::string& email) { senderEmail = email; }

    // The VAT calculator of the cloud's documents.
    void setTaxes(std::shared_ptr<Taxes> t) { taxes = std::move(t); }
    std::shared_ptr<Taxes> getTaxes() const { return taxes; }

    // Request parameters, set by the caller before the dispatcher's call.
    JSON::JSON_REGISTER cabinetRegister;  // the last binding answer read
    std::string uuid, partNumber, serialNumber;
    std::string fnNumber;      // the fiscal storage number
    std::string requestValue;  // the cabinet PIN or the searched code
    std::string version;       // the register's software version
    // The cash information report's requisites.
    std::string kktRegNum;
    uint32_t taxSystems = 0;
    bool autonomic = false;
    uint8_t kktSigns = 0;
    uint8_t addKktSigns = 0;
    uint8_t payingAgentSign = 0;
    std::string organizationName;    // CP866
    std::string calculationAddress;  // CP866
    std::string calculationPlace;    // CP866
    std::string organizationInn;
    std::string organizationKpp;
    std::string ffdVersion = "1.05";
    std::string ofdName;  // CP866
    std::string ofdServerAddress;
    int32_t ofdServerPort = 0;
    std::string ofdInn;
    std::string checkReceiptAddress;
    // The members of the poll's "data" as JSON text without braces; emptied
    // by the poll that carries it.
    std::string pollData;
    uint64_t cashTotal = 0, cashlessTotal = 0, balanceTotal = 0;

    // The URL table, in its declared order.
    std::string urlStatistics, urlSearchProduct, urlLogs, urlConfigs, urlUpdate, urlImageUpdate, urlHandshake,
        urlRegistrationReport, urlKktRegistrationInfo, urlPoll, urlCountersReport, urlReceipt,
        urlMoneyDocumentReport, urlShiftDocumentReport, urlOfdRegister, urlOfdRegistrationStatus, urlOfdSign,
        urlReloadProducts, urlRequestMrpTables, urlCashInfoReport, urlAddToCabinet, urlDelFromCabinet, urlWhoAmI;

protected:
    // One text per calling thread: a thread reads the answer of its own
    // transfers, whatever other threads transfer meanwhile.
    class AnswerStore {
    public:
        AnswerStore& operator=(const std::string& text);
        void clear() { *this = std::string(); }
        std::string get() const;
        // The HTTP status beside the text; a new text resets it to 0.
        void setStatus(long status);
        long status() const;

    private:
        mutable std::mutex m;
        std::map<std::thread::id, std::string> texts;
        std::map<std::thread::id, long> statuses;
    };

    std::unique_ptr<JSON> json;
    std::unique_ptr<FilesVO> files;
    std::unique_ptr<Convert> convert;
    std::unique_ptr<Net> net;
    const std::string updateFilePath = "/download/varnoUpdate.tar";
    std::mutex transferMutex;
    std::mutex netMutex;
    // The 2-s wait after adding the route over ppp0 (on the tick clock).
    std::mutex routeWaitMutex;
    std::condition_variable routeWait;
    Settings settings;
    std::string hubName, hubNameBeta, updateName, updateNameBeta, siteServer, updateSiteServer, curHubName,
        curUpdateName;
    std::mutex snifferMutex;
    std::list<SnifferRecord> snifferData;
    std::string hubModeUrl;
    AnswerStore answer;
    std::string senderEmail;
    std::string productTokenHeader;
    // The default route over ppp0 was removed and not added since.
    bool isPppDeleted = false;

private:
    // The direct transfers of the dispatcher (UPDATE, LOGS, IMAGE_UPLOAD,
    // IMAGE_DOWNLOAD) and its download into the update archive.
    int directTransfer(METHODS kind, std::string url, const Config* cfg);
    int downloadRequest(const std::string& url);
    // The attempts of a download into the update archive, its log lines
    // headed by the caller's name; without one it is the dispatcher's, which
    // holds transferMutex already and clears the answer at every attempt.
    // The file a download writes: its path under the machine's root, the
    // name its open failure is logged with, its size bound (-1 none).
    struct DownloadTarget {
        std::string path;
        const char* name;
        int64_t maxBytes;
    };
    int downloadLoop(const std::string& url, const char* caller, const DownloadTarget& target);
    // PUT of a file to an HTTPS target, under transferMutex, with the extra
    // header lines: true when the store answered 201; the HTTP status (0
    // none), libcurl's code and text for the caller's line.
    bool putFile(const std::string& target, FILE* file, uint64_t size, const std::vector<std::string>& headers,
                 long& status, int& code, std::string& why);
    // `url` with the upload key as its query value "_ssuk".
    static std::string withUploadKey(const std::string& url, const std::string& key);
    // The cash information document of the request parameters.
    std::string cashInfoJson(const Config& cfg);
    // The registration requisites of the cash information and the
    // registration report from the configuration (the OFD's only outside
    // the autonomous mode).
    void requisitesFrom(const Config& cfg);
    // One registration report's text posted: 0 when the cabinet took it
    // (a completed transfer with a 2xx status).
    int postRegistrationReport(const std::string& text);
    // The OFD exchanges' shared steps: the request, the answer read by
    // `parse`; the log lines of `kind`.
    template <class Record, class Parse>
    int ofdExchange(Record* record, const char* kind, const char* nullLine, Parse parse);
    // Posts a hand-built CP866 body, as UTF-8, to `url`, the answer kept.
    int postOfdBody(const std::string& body, const std::string& url);
    // A text query value.
    static std::string urlEncoded(const std::string& value);
    // The shared end of the counters and cash-info senders: the answer read
    // as a verdict; `unreadable` replaces the reader's refusal when not 0.
    int reportAnswer(const char* answerLine, int unreadable);
    // A document report's answer once `sent` (the post's result) is 0.
    int documentReport(const char* kind, int sent);

    // HTTPS to one of the configured cloud hosts: the basic credentials may go.
    bool sendsCredentials(const std::string& url) const;
    // A body, an answer or a URL as the log may show it.
    std::string forLog(const std::string& text) const;

    std::shared_ptr<Taxes> taxes;
};
