// JSON: the holder of the cloud documents: the kind names they carry, the
// tag sets and error names of cloud purchases, the service objects its
// parsers use, the reader of the cabinet's answers and small JSON text
// builders; beside them the cloud's exchange records (registration tasks,
// task and purchase results, the OFD application, the poll, the update
// answer, the prepared registration parameters). One owner holds a JSON
// object; it is neither copied nor shared. Heavy JSON headers stay in the
// sources: this header is included widely.
#pragma once
#include "EncodeConvertor.h"
#include "convert.h"
#include "goods_data.h"
#include "mrp.h"

#include <boost/property_tree/ptree_fwd.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class Config;
class FilesVO;
class Net;
struct JSONKKTRegInfo;
struct JSONKKTRegInfoStr;

class JSON {
public:
    JSON();
    virtual ~JSON();
    JSON(const JSON&) = delete;
    JSON& operator=(const JSON&) = delete;

    // Reads a cabinet answer. Kind 1: the verdict of "result" (an int, see
    // getAnswerError); 2: the update answer (a JSONUpdate); 3: "status" as
    // an integer (an int); 4: the registration info (a JSONKKTRegInfo,
    // through parseKktRegistr); other kinds read nothing. Returns the
    // pre-check's 250 or 6, 175 for a text of 8 bytes or fewer, 170 when the
    // answer cannot fill its record (kind 2: a text longer than its field),
    // -1 for a null result of kinds 1 to 4, kind 4 parseKktRegistr's result,
    // else 0. A refused answer leaves the result untouched; kind 4 fills its
    // record whatever parseKktRegistr gives.
    virtual int jsonParser(int kind, std::string answer, void* result);
    // The prepared registration parameters of an answer (its "data"), or a
    // poll's registration data (the document itself when it holds
    // "kkt_registration_info"): 0 read; 170 no JSON or no data (`result`
    // 170); -1 a "result" other than "OK" (its verdict in `result`). A
    // member of an unexpected type counts as missing; an unknown name of a
    // list is passed over with an error line.
    virtual int parseKktRegistr(const std::string& text, JSONKKTRegInfoStr& texts, JSONKKTRegInfo& info);

    // The cabinet's answer to a binding (with a PIN, or who-am-I).
    struct JSON_REGISTER {
        struct RESPONSE {
            int32_t result = 0;         // 0 an owner named, else the verdict of "result"
            uint64_t productCount = 0;  // goods the cabinet holds for the register
            std::string owner;          // the account's e-mail
            std::string kktName;        // CP866
            std::string shopName;       // CP866
            std::string displayInn;
            std::string displayCompany;  // CP866
            std::string message;         // the cabinet's explanation when no owner is named
        };
        RESPONSE response;
    };
    // Reads a binding answer into the record: 0 an owner found; the
    // pre-check's 250 or 6 (record untouched); 170 no "data" object with an
    // "owner", a member of another type, or no owner and no "result"; the
    // verdict of "result" when the owner is empty.
    static int jsonRegCabinetParser(std::string answer, JSON_REGISTER& record);

    // 250 for an empty text or one that is not JSON, 6 for JSON holding
    // "<html>" (an error page: the network failed), 0 otherwise.
    static int jsonPreAnalizeErrors(const std::string& text);
    // The cabinet's verdict of a "result" text: "OK" 0, "NEED_REGISTERED" 1,
    // "NEED_HANDSHAKE" 2, "NEED_UPDATE" 3, "USER_FAILURE" 4,
    // "REQUEST_FAILURE" 5, any other text -1 (exact, case-sensitive).
    static int getAnswerError(const std::string& result);

    // Fiscal tags that a purchase received from the cloud may carry.
    enum EX_TAGS : int {
        TAG_777 = 777,
        TAG_1005 = 1005,
        TAG_1016 = 1016,
        TAG_1021 = 1021,
        TAG_1026 = 1026,
        TAG_1030 = 1030,
        TAG_1036 = 1036,
        TAG_1044 = 1044,
        TAG_1057 = 1057,
        TAG_1073 = 1073,
        TAG_1074 = 1074,
        TAG_1075 = 1075,
        TAG_1085 = 1085,
        TAG_1086 = 1086,
        TAG_1162 = 1162,
        TAG_1171 = 1171,
        TAG_1187 = 1187,
        TAG_1191 = 1191,
        TAG_1192 = 1192,
        TAG_1203 = 1203,
        TAG_1212 = 1212,
        TAG_1214 = 1214,
        TAG_1215 = 1215,
        TAG_1225 = 1225,
        TAG_1226 = 1226,
        TAG_1227 = 1227,
        TAG_1228 = 1228,
        TAG_1229 = 1229,
        TAG_1230 = 1230,
        TAG_1231 = 1231,
    };

    // Text builders of JSON written by hand: one member or value each,
    // followed by a comma unless `last`. Names and text values are escaped
    // (quote, backslash, control characters); a text member with an empty
    // value and a struct with an empty body give nothing at all. Doubles are
    // written with six decimals between quotes.
    static std::string addToJSON(int value, bool last);
    static std::string addToJSON(double value, bool last);
    static std::string addToJSON(const std::string& name, bool value, bool last);
    static std::string addToJSON(const std::string& name, const std::string& value, bool last);
    // A literal would otherwise become a bool.
    static std::string addToJSON(const std::string& name, const char* value, bool last);
    static std::string addToJSON(const std::string& name, int value, bool last);
    static std::string addToJSON(const std::string& name, uint64_t value, bool last);
    static std::string addToJSON(const std::string& name, double value, bool last);
    static std::string addStructToJSON(const std::string& body, bool last);
    static std::string addStructToJSON(const std::string& name, const std::string& body, bool last);
    // The tree as indented JSON.
    static std::string as_json_string(const boost::property_tree::ptree& tree);

    // The registration report to send: the one just made, or the one a
    // failed sending left in "/Varno/ex_reg_rep".
    enum REG_REPORT_TYPE : int { REG_REPORT_NEW = 1, REG_REPORT_PENDING = 2 };

    // A registration task from the cabinet; a value type.
    struct JSON_REGISTRATION {
        uint64_t taskId = 0;
        int32_t regType = 0;       // 1 registration, 2 new parameters, 3 new parameters and storage, 4 closing
        std::string cashierName;
        std::string cashierInn;
        std::string fsNumber;      // when not empty, the register's storage must be this one
        std::string executeDate;   // not empty: run later; "YYYY-MM-DD" to store, "DD.MM.YYYY" read back
        std::string regData;       // the task's data as compact JSON
    };

    // The OFD application sent through the cabinet, with the answer's verdict.
    struct JSON_OFD_REGISTER {
        std::string uuid;
        std::string shopName;     // CP866
        std::string realAddress;  // CP866
        std::string inn;
        std::string pin;
        std::string phone;
        std::string orgFnsNumber;
        std::string kktFactoryNumber;
        std::string kktRegistryName = toCp866("Тарвел");  // the model's registry name
        std::string fnNumber;
        uint8_t payingAgentSign = 0;
        uint8_t taxSystems = 0;
        uint8_t kktSigns = 0;
        uint8_t addKktSigns = 0;
        std::string kktFnsNumber;
        std::string result;      // "OK": the cabinet took the request
        std::string dataResult;  // "OK", "NO_CLOUD_SIGN" or "ERROR"
        std::string errorMessage;
    };
    // The state query of that application and its answer.
    struct JSON_OFD_REGISTRATION_STATUS {
        std::string uuid;
        std::string result;
        std::string status;  // WAITING, NEED_SIGN, NEED_REPORT, REGISTERED, NOT_REGISTERED, ERROR
        std::string errorMessage;
        std::string registryNumber;  // given with NEED_REPORT
    };
    // The confirmation code the user received and its answer.
    struct JSON_OFD_SIGN {
        std::string uuid;
        std::string code;
        std::string result;
        std::string dataResult;  // "OK", "INVALID_CODE" or "ERROR"
        std::string errorMessage;
    };

    // Fills the application from the configuration (the factory number
    // without its leading zeros, one put back before 9 digits): 0, or 1 for
    // a null pointer.
    static int JSON_OFDRegisterCreate(const Config* cfg, JSON_OFD_REGISTER* record);
    // The state query's and the code's records from the configuration's
    // UUID (and the code typed): 0; 1 for a null pointer or an empty code.
    static int JSON_OFDRegistrationStatusCreate(const Config* cfg, JSON_OFD_REGISTRATION_STATUS* record);
    static int JSON_OFD_Sign(const Config* cfg, const std::string& code, JSON_OFD_SIGN* record);
    // The answers of the three OFD exchanges into their records: 0; -1 a
    // null record; 250 or 6 from the pre-check; 170 a required value
    // missing or an unreadable answer (what was read is stored). An answer
    // of 8 bytes or fewer changes nothing and gives 0.
    static int jsonOFDRegisterParser(std::string answer, JSON_OFD_REGISTER* record);
    static int jsonRegistrationStatusParser(std::string answer, JSON_OFD_REGISTRATION_STATUS* record);
    static int jsonOfdSignParser(std::string answer, JSON_OFD_SIGN* record);

    // The result of one executed cloud task, kept until the next poll carries it.
    struct JSON_TASK_RESULTS {
        uint64_t taskId = 0;
        int32_t result = -1;  // 0 SUCCESS, 1 WARNING, 2 ERROR
        std::string message;  // sent with WARNING and ERROR
        int32_t type = 0;     // the task kind
    };

    // Error code of a failed purchase document; one byte.
    enum PURCHASE_DOCUMENT_CODE : uint8_t {
        UNKNOWN_ERROR = 0,        // "UNKNOWN ERROR"
        E_EMPTY_DEVICE_POOL = 1,  // "E_EMPTY_DEVICE_POOL"
    };

    // The outcome of a purchase fiscalized for a cloud task.
    struct JSON_PURCHASE_DOCUMENT_RESULT {
        uint64_t taskId = 0;
        int32_t status = -1;  // 0 fiscalized, 2 failed
        uint64_t number = 0;  // receipt number of the purchase
        uint64_t shift = 0;
        Convert::DATE_ISO_8601 date{};  // of the fiscal document
        time_t dateTime = 0;            // the same, seconds since 1970 in the register's zone
        double sum = 0.0;
        std::string fn;  // fiscal storage number
        std::string i;   // operation type as decimal text
        std::string fp;  // fiscal sign
        uint64_t fd = 0;  // fiscal document number
        PURCHASE_DOCUMENT_CODE code = UNKNOWN_ERROR;
        std::string message;  // CP866
        std::string phone;    // the buyer's telephone
    };

    // The cloud's names of receipt kinds, payment kinds, shift kinds and
    // registration kinds (1 to 4 in this order); each is its own name.
    static const std::string SALE;
    static const std::string REFUND;
    static const std::string OUTFLOW;
    static const std::string OUTFLOW_REFUND;
    static const std::string SALE_ANNUL;
    static const std::string REFUND_ANNUL;
    static const std::string CASH;
    static const std::string CASHLESS;
    static const std::string PREPAID;
    static const std::string CREDIT;
    static const std::string CONSIDERATION;
    static const std::string OPEN_SHIFT;
    static const std::string CLOSE_SHIFT;
    static const std::string REGISTRATION;
    static const std::string CHANGE_PARAMETERS;
    static const std::string CHANGE_PARAMETERS_AND_FN;
    static const std::string CLOSE_FN;

    // The cloud's names of goods types: the program's constants of the same name.
    static const std::string& GOOD_TYPE_COUNTABLE;
    static const std::string& GOOD_TYPE_SCALABLE;
    static const std::string& GOOD_TYPE_ALCOHOL;
    static const std::string& GOOD_TYPE_CLOTHES;
    static const std::string& GOOD_TYPE_SHOES;
    static const std::string& GOOD_TYPE_SERVICE;
    static const std::string& GOOD_TYPE_TOBACCO;
    static const std::string& GOOD_TYPE_MILK;
    // The goods type of a cloud type name (exact match); 0 for an unknown one.
    static GoodsData::GOODS_TYPE goodsTypeFromCabToOur(const std::string& goodsTypeCabinet);
    // The cloud type name of a goods type: "COUNTABLE" for every number
    // without a name of its own.
    static const std::string& goodsTypeFromOurToCab(GoodsData::GOODS_TYPE goodsType);
    // The VAT number of a cloud tax name (exact match): 6, without VAT, for
    // an unknown one.
    static uint64_t ndsFromCab(const std::string& tax);

    // The value of one fiscal tag of a cloud document.
    struct TAG_VALUE {
        enum KIND : int32_t { NUMBER = 0, TEXT = 1, BOOLEAN = 2 };
        explicit TAG_VALUE(uint64_t value) : number(value) {}
        explicit TAG_VALUE(std::string value) : kind(TEXT), text(std::move(value)) {}
        // A literal would otherwise become a bool.
        explicit TAG_VALUE(const char* value) : TAG_VALUE(std::string(value ? value : "")) {}
        explicit TAG_VALUE(bool value) : kind(BOOLEAN), flag(value) {}
        int32_t kind = NUMBER;
        uint64_t number = 0;
        std::string text;
        bool flag = false;
    };
    using Tags = std::map<int, TAG_VALUE>;

    // One position of a purchase sent by the cloud; money in kopecks.
    struct JSON_POSITION_EXTERNAL {
        std::string name;  // CP866
        std::string type;
        uint64_t quantity = 0;  // thousandths for weight goods
        uint64_t price = 0;
        uint64_t total = 0;  // 0: none given
        uint64_t tax_sum = 0;  // 0: none given
        std::string tax;
        std::string rem_id;
        Tags tags;
        std::string tags_text;  // the tags as compact JSON
    };
    struct JSON_PAYMENT {
        std::string type;
        uint64_t count = 0;
        uint64_t sum = 0;
    };
    struct JSON_ATTRIBUTES {
        std::string phone;
        std::string email;
    };
    struct JSON_TAXES {
        uint64_t NDS_NO = 0;
        uint64_t NDS_0 = 0;
        uint64_t NDS_10 = 0;
        uint64_t NDS_18 = 0;
        uint64_t NDS_10_110 = 0;
        uint64_t NDS_18_118 = 0;
    };
    struct JSON_TOTAL {
        uint64_t total_sum = 0;
        JSON_TAXES taxes_sum;
    };
    // A purchase the cloud sends as a task to be fiscalized.
    struct JSON_EXTERNAL_PURCHASE {
        uint64_t task_id = 0;
        std::string rem_id;
        std::string tax_mode;
        std::string type;
        std::vector<JSON_POSITION_EXTERNAL> positions;
        std::vector<JSON_PAYMENT> payments;
        JSON_ATTRIBUTES attributes;
        JSON_TOTAL total;
        bool valid = true;  // set by the parser
        Tags tags;
        std::string tags_text;  // the tags as compact JSON
    };

    // ---- the cloud records that the menu engine holds ----

    // The state of a software update and its version, for the statistics.
    struct UpdateInfo {
        std::string status;  // "LOADED", "INSTALLED", "REVERTED", "MANUAL_REVERTED" or empty
        std::string version;
    };

    // ---- the configuration and statistics document ----
    // The result of its builder and sender.
    enum STAT_ERR : int {
        STAT_DONE = 1,
        STAT_NULL = -1,        // no configuration or service object
        STAT_EMPTY = -2,       // the built document is empty
        STAT_SEND_FAILED = -3,
        STAT_NO_UUID = -5,
    };
    // The document of the configuration's keys and run-time fields and the
    // update state into `out` (keys sorted, 4-space indent, UTF-8). The
    // logged copy has "net_pass" blanked.
    virtual STAT_ERR jsonCfgCreate(Config* cfg, const UpdateInfo& update, std::string& out);
    // "STUDY", "ENVD", "FISCAL", else "UNKNOWN STAGE".
    static std::string getStageName(int64_t stage);
    // The list of fiscal storage numbers as the configuration stores it:
    // members "FS NUMBER #1", "#2"... in list order, 4-space indent, one
    // member a line; and back, up to the first absent or empty member.
    static std::string fs_table_JSON(const std::vector<std::string>* list);
    static std::vector<std::string> fs_table_get(std::string text);

    // One payment kind of a counter kind of a shift.
    struct PAYMENTS {
        std::string type;  // CASH or CASHLESS
        uint64_t count = 0;
        uint64_t sum = 0;
    };
    // One document kind of a shift.
    struct COUNTERS {
        std::string type;  // SALE, REFUND, OUTFLOW or OUTFLOW_REFUND
        std::vector<PAYMENTS> payments;
        uint64_t total = 0;  // filled by the builder, not sent
    };
    // One shift document.
    struct SHIFTS {
        uint64_t shift = 0;
        uint64_t number = 0;  // fiscal document number
        std::string date;
        std::string type;
        uint64_t sum_cash_begin = 0;
        uint64_t sum_cash_end = 0;
        uint64_t count_cash_out = 0;
        uint64_t count_cash_in = 0;
        std::string cashier;  // CP866
        std::vector<COUNTERS> counters;
    };
    struct SHIFT_DOCUMENT_REPORT_JSON {
        std::string uuid;
        std::vector<SHIFTS> shifts;
    };
    // One cash-in or cash-out document.
    struct MONEY_DOCUMENT_REPORT {
        uint64_t shift = 0;
        uint64_t number = 0;
        std::string date;
        std::string type;  // "MONEY_IN", "MONEY_OUT" or empty
        uint64_t sum = 0;
        std::string cashier;  // CP866
    };
    struct MONEY_DOCUMENT_REPORT_JSON {
        std::string uuid;
        std::vector<MONEY_DOCUMENT_REPORT> documents;
    };

    // One entry of a poll's task list; a cleared entry has status -1.
    struct JSON_TASK {
        uint64_t taskId = 0;
        int32_t type = 0;
        int32_t status = -1;  // -1 waiting, 2 refused by the parser, 0 and 1 done
        std::string message;
    };

    // A cloud good: the body of an "upsert_product" task and of a product
    // search answer. Texts the register shows are CP866.
    struct JSON_ALCOHOL_META {
        std::string alcCode;
        std::string alcTypeCode;
        double capacity = 0.0;    // litres
        double alcContent = 0.0;  // percent
        bool keg = false;
    };
    struct JSON_META {
        std::string remId;
        std::string name;  // CP866
        std::string item;
        uint64_t price = 0;  // kopecks
        uint64_t nds = 0;    // VAT number
        uint64_t goodsType = 0;  // a GoodsData::GOODS_TYPE number
        double ndsManual = 0.0;
        bool alcohol = false;
        JSON_ALCOHOL_META alcoholMeta;
        bool scale = false;  // sold by weight
        float precision = 0.0f;
        std::string measure;  // CP866
        std::string articles;  // comma list
        std::string barcodes;  // comma list
        std::string groupName;  // CP866
        std::string originCountryCode;  // CP866
        std::string customEntryNum;     // CP866
        int32_t exciseDuty = 0;
        bool marked = false;
        std::string varietyName;  // CP866: the size of clothes and shoes
        int32_t sortOrder = 0;
        std::string parentRemId;
        std::string parentName;  // CP866
    };
    struct JSON_PRODUCT {
        std::string index;
        JSON_META meta;
    };
    // A receipt line with its product; no document fills it yet.
    struct JSON_POSITION {
        uint64_t number = 0;
        uint64_t quantity = 0;
        uint64_t price = 0;
        uint64_t discount = 0;
        JSON_PRODUCT product;
    };

    // The payload records of the task kinds: each begins with its task id,
    // by which the task manager finds it; the readers of some are not built yet.
    struct JSON_BIND_PRODUCT {
        uint64_t taskId = 0;
        std::string itemId;
        std::string remId;
    };
    // A request to send again the purchase document of one fiscal document.
    struct JSON_FN_DOCUMENT_REQUEST {
        uint64_t taskId = 0;
        int64_t fdNumber = 0;  // the fiscal document number
        std::string fnNumber;  // the fiscal storage number, decimal
    };
    // A new promo banner (a PNG at an HTTPS URL), or its removal.
    struct JSON_MODIFY_BANNER {
        uint64_t taskId = 0;
        std::string imageUrl;
        bool isDelete = false;
    };
    struct JSON_DELETE_PRODUCT {
        uint64_t taskId = 0;
        std::string remId;
    };
    struct JSON_UPSERT_PRODUCT {
        uint64_t taskId = 0;
        JSON_PRODUCT product;
    };
    // A good the discount applies to.
    struct JSON_UPSDISC_PRODUCT {
        std::string remId;
    };
    struct JSON_UPSERT_DISCOUNT {
        uint64_t taskId = 0;
        std::string remId;
        std::string name;  // CP866
        int32_t mode = 1;  // 2 automatic ("AUTO"), 1 chosen by the cashier
        int32_t startDate = 0;   // Unix time of local midnight; 0 none
        int32_t finishDate = 0;
        int32_t kind = 0;  // 1 "SUM", 2 percent (hundredths), 3 "FIXSUM"
        std::string value;  // the integer value as decimal text
        std::vector<JSON_UPSDISC_PRODUCT> products;
    };
    struct JSON_DELETE_DISCOUNT {
        uint64_t taskId = 0;
        std::string remId;
    };
    struct JSON_UPSERT_CASHIER {
        uint64_t taskId = 0;
        std::string tabNumber;  // CP866
        std::string name;       // CP866
        std::string inn;
        std::string password;  // never logged
    };
    struct JSON_DELETE_CASHIER {
        uint64_t taskId = 0;
        std::string tabNumber;  // CP866
    };
    struct JSON_UPDATE_MRP_TABLES {
        uint64_t taskId = 0;
        MRP::MRPtables tables;
    };

    // The payload records of one poll, one member per task kind.
    struct TASK_DATA {
        std::vector<JSON_BIND_PRODUCT> bindProducts;               // 1
        JSON_FN_DOCUMENT_REQUEST fnDocumentRequest;                // 13
        JSON_MODIFY_BANNER modifyBanner;                           // 14
        std::vector<JSON_DELETE_PRODUCT> deleteProducts;           // 2
        std::vector<JSON_UPSERT_PRODUCT> upsertProducts;           // 3
        std::vector<JSON_UPSERT_DISCOUNT> upsertDiscounts;         // 4
        std::vector<JSON_DELETE_DISCOUNT> deleteDiscounts;         // 5
        std::vector<JSON_EXTERNAL_PURCHASE> externalPurchases;     // 6
        std::vector<JSON_REGISTRATION> registrations;              // 8
        std::vector<JSON_PURCHASE_DOCUMENT_RESULT> purchaseDocumentResults;  // 9
        std::vector<JSON_UPSERT_CASHIER> upsertCashiers;           // 10
        std::vector<JSON_DELETE_CASHIER> deleteCashiers;           // 11
        std::vector<JSON_UPDATE_MRP_TABLES> updateMrpTables;       // 12
    };

    // One poll exchange with the cabinet.
    struct JSON_POLL_ {
        std::vector<JSON_TASK_RESULTS> taskResults;  // to carry back with the next poll
        std::vector<JSON_TASK> tasks;                // the task list of the last answer
        TASK_DATA taskData;
        int32_t result = -1;  // result code of the last answer; -1 after a clear
    };

    // Empties every member.
    static void task_data_clear(TASK_DATA* data);
    // Results and tasks emptied, result -1, task data cleared.
    static void json_poll_clear(JSON_POLL_* poll);
    // Mode 1: result -1, tasks and task data cleared; mode 2: results
    // emptied; any other mode: nothing.
    static void json_poll_clear(JSON_POLL_* poll, int mode);

    // ---- the poll exchange (json_poll.cpp) ----
    // The task kinds, by their "type" texts (exact, case-sensitive).
    enum TASK_TYPE : int32_t {
        UNKNOWN_TASK_TYPE = 0,
        BIND_PRODUCT_TYPE = 1,
        DELETE_PRODUCT_TYPE = 2,
        UPSERT_PRODUCT_TYPE = 3,
        UPSERT_DISCOUNT_TYPE = 4,
        DELETE_DISCOUNT_TYPE = 5,
        EXTERNAL_PURCHASE_TYPE = 6,
        REGISTRATION_TYPE = 8,
        PURCHASE_DOCUMENT_RESULT_TYPE = 9,
        UPSERT_CASHIER_TYPE = 10,
        DELETE_CASHIER_TYPE = 11,
        UPDATE_MRP_TABLES_TYPE = 12,
        FN_DOCUMENT_REQUEST_TYPE = 13,
        MODIFY_BANNER_TYPE = 14,
    };
    // The kind of a "type" text; 0 for any other text.
    static TASK_TYPE taskTypeOf(const std::string& type);
    // Why the poll parser refused a task, or (181) the whole answer.
    enum POLL_PARSE_ERRORS : int {
        BAD_UPSERT = 177,              // a product or a cashier
        BAD_BIND_PRODUCT = 178,
        BAD_DELETE = 179,              // a product or a cashier
        BAD_JSON_TYPE = 181,           // a value of an unexpected type; a bad document request
        BAD_MODIFY = 182,              // a discount or the banner
        BAD_DELETE_DISCOUNT = 183,
        BAD_PURCHASE_DOCUMENT_RESULT = 184,
        UNKNOWN_TASK = 186,
    };
    // The members of the poll's "data" for the task results, as text:
    // empty without results; every message through the JSON string escaper.
    static std::string jsonPollStrCreate(const JSON_POLL_* poll);
    // Reads a poll answer into the record: 0 "OK" with its tasks listed;
    // the verdict of another "result" (-1 none); 170 no usable JSON (the
    // record untouched); 181 a value of an unexpected type (the entries
    // read before it stay).
    virtual int jsonPollParser(std::string answer, JSON_POLL_* poll, const Config& cfg);
    // One task of an answer by its kind: its payload record joins the task
    // data; 0, or the code of the refusal.
    int parseTask(const nlohmann::json& element, JSON_TASK& task, TASK_DATA& data, const Config& cfg);
    // The first entry waiting (-1) or refused (2); null when there is none.
    static JSON_TASK* NextTaskGet(std::vector<JSON_TASK>* tasks);
    static bool isTaskProcessed(uint64_t taskId, const JSON_POLL_& poll);
    static void task_clear(JSON_TASK* task);
    static void tasks_clear(std::vector<JSON_TASK>* tasks);
    static void task_result_clear(JSON_TASK_RESULTS* result);
    static void task_results_clear(std::vector<JSON_TASK_RESULTS>* results);
    // Both 0; -1 for a null record.
    static int shift_doc_rep_clear(SHIFT_DOCUMENT_REPORT_JSON* report);
    static int money_doc_rep_clear(MONEY_DOCUMENT_REPORT_JSON* report);
    // The text as a JSON string: quote, backslash and control bytes escaped.
    static std::string jsonString(const std::string& text);
    // ---- (end of the poll exchange) ----

    // Readers of the goods tasks, given the whole task object; they read its
    // "data" only. False, with an error line, for a task that lacks a
    // required member, holds a member of the wrong type, a negative or
    // out-of-range number, or (upsert) an unknown goods type or alcohol of
    // capacity 0; the record then holds what was read before.
    virtual bool parseUpsertProduct(nlohmann::json task, JSON_UPSERT_PRODUCT& record);
    virtual bool parseBindProduct(const nlohmann::json& task, JSON_BIND_PRODUCT& record);
    virtual bool parseDeleteProduct(const nlohmann::json& task, JSON_DELETE_PRODUCT& record);

    // What the image store's two answers carry.
    struct JSON_IMAGE {
        std::string uploadUrl;    // "data"."url" of the upload answer
        std::string ssuk;         // "data"."parameters"."_ssuk" of the upload answer
        std::string uuid;         // "data"."uuid" of the download answer
        std::string fnNumber;     // "data"."fn_number" of the download answer
        std::string downloadUrl;  // "data"."url" of the download answer
    };
    // True when the answer names an upload target and key; false (with the
    // line "%s Ops! %s" for a text that is no JSON or a member of another
    // type), the fields read before kept.
    virtual bool jsonImageUploadParser(const std::string& answer, JSON_IMAGE& record);
    // True when the answer names a download address.
    virtual bool jsonImageDownloadParser(const std::string& answer, JSON_IMAGE& record);

    // The log service's answer: where and how long the support logs go.
    struct JSON_LOGS {
        std::string url;           // "url"
        std::string ssuk;          // "parameters"."_ssuk"
        std::string id;            // "id", a number as its decimal text
        uint32_t deleteAfter = 0;  // "headers"."X-Delete-After"; 0 absent or no such number
    };
    // 0 when the answer names an address, a key and a log number; the
    // pre-check's 250 or 6; 170 an unreadable tree or one of the three
    // missing. The fields found stay in the record either way.
    static int jsonLogsParser(std::string answer, JSON_LOGS& record);

    // Reads a product search answer into the record: 0 success; the
    // pre-check's 250 or 6; 170 a text the reader refuses; -1 no
    // "data"."products", an empty one, or a "result" other than "OK". Later
    // products overwrite earlier ones field by field.
    static int jsonSearchProductParser(std::string answer, JSON_PRODUCT& record);

    static void upsert_product_clear(JSON_UPSERT_PRODUCT* record);
    static void product_clear(JSON_PRODUCT* record);
    static void meta_clear(JSON_META* record);
    static void upsert_products_clear(std::vector<JSON_UPSERT_PRODUCT>* records);
    static void bind_product_clear(JSON_BIND_PRODUCT* record);
    static void bind_products_clear(std::vector<JSON_BIND_PRODUCT>* records);
    static void delete_product_clear(JSON_DELETE_PRODUCT* record);
    static void delete_products_clear(std::vector<JSON_DELETE_PRODUCT>* records);
    // The product's fields, one debug line each.
    static void product_display(const JSON_PRODUCT* record);
    static void position_clear(JSON_POSITION* record);
    static void positions_clear(std::vector<JSON_POSITION>* records);
    // The position's numbers, then its product, one debug line each.
    static void position_display(const JSON_POSITION* record);

    // ---- readers of the other task payloads (json_tasks.cpp,
    // json_purchase.cpp); each is given the whole task object ----

    // The outcome of a purchase the cabinet fiscalized: not 0 when read, 0
    // when refused (a missing member, a member of the wrong type, an
    // unknown error code).
    virtual int parsePurchaseDocumentResult(const nlohmann::json& task, JSON_PURCHASE_DOCUMENT_RESULT& record) const;

    // The result of reading an external purchase: 0 good, else its fault.
    enum EXTERNAL_PURCHASE_ERR : int {
        EX_PURCHASE_OK = 0,
        EX_PURCHASE_DATA_EMPTY = 1,
        EX_PURCHASE_NO_REM_ID = 2,
        EX_PURCHASE_NO_TYPE = 3,
        EX_PURCHASE_NO_POSITIONS = 4,
        EX_PURCHASE_NO_PAYMENTS = 5,
        EX_PURCHASE_NO_TOTAL = 6,
        EX_PURCHASE_NO_TOTAL_SUM = 7,
        EX_PURCHASE_PAYMENT_NO_SUM = 8,
        EX_PURCHASE_POSITION_NO_NAME = 9,
        EX_PURCHASE_POSITION_NO_TYPE = 10,
        EX_PURCHASE_POSITION_NO_QUANTITY = 11,
        EX_PURCHASE_POSITION_NO_PRICE = 12,
        EX_PURCHASE_POSITION_INVALID = 13,
        EX_PURCHASE_NO_DATA = 14,
        EX_PURCHASE_BAD_TAG = 15,
        EX_PURCHASE_TAG_NOT_ALLOWED = 17,
        EX_PURCHASE_EMPTY_VALUE = 18,
        EX_PURCHASE_NOT_AUTOMATIC = 19,
    };
    // Reads and checks a purchase to fiscalize. Sums and quantities must be
    // non-negative 64-bit integers (a negative one, a fraction, a text or a
    // number beyond 64 bits is refused with the code of that member's place:
    // 13 in a position, 8 in a payment, 7 in the total, 14 elsewhere, as is
    // a quantity x price or a payments' total beyond 64 bits); an unknown
    // "tax_mode" gives 14 too. What was read up to a fault stays in
    // the record.
    virtual EXTERNAL_PURCHASE_ERR parseExternalPurchase(const nlohmann::json& task, JSON_EXTERNAL_PURCHASE& purchase,
                                                        const Config& cfg);
    // A tag array into a position's or a purchase's tag map.
    template <class Record>
    EXTERNAL_PURCHASE_ERR parseTags(const nlohmann::json& tags, Record& record);
    template <class Record>
    EXTERNAL_PURCHASE_ERR pushTags(const nlohmann::json& tag, Record& record);
    // The arithmetic check of one position (a countable good's total is
    // quantity x price; an overflowing product never matches).
    static bool isValidPosition(const std::string& name, const std::string& type, uint64_t quantity, uint64_t price,
                                uint64_t total);

    static void external_purchase_clear(JSON_EXTERNAL_PURCHASE* purchase);
    static void positions_ex_clear(std::vector<JSON_POSITION_EXTERNAL>* positions);
    static void position_ex_clear(JSON_POSITION_EXTERNAL* position);
    static void payments_clear(std::vector<JSON_PAYMENT>* payments);
    static void payment_clear(JSON_PAYMENT* payment);
    static void attributes_clear(JSON_ATTRIBUTES* attributes);
    static void total_clear(JSON_TOTAL* total);
    static void taxes_clear(JSON_TAXES* taxes);
    // Debug listings.
    static void task_display(const JSON_EXTERNAL_PURCHASE* purchase);
    static void position_ex_display(const JSON_POSITION_EXTERNAL* position);
    static void payment_display(const JSON_PAYMENT* payment);
    static void attributes_display(const JSON_ATTRIBUTES* attributes);
    static void total_display(const JSON_TOTAL* total);
    static void taxes_display(const JSON_TAXES* taxes);

    // The result of the discount readers: 0 read, a negative fault.
    enum DISCOUNT_ERR : int {
        DISCOUNT_ERR_SUCCESS = 0,
        DISCOUNT_ERR_DATA_EMPTY = -1,
        DISCOUNT_ERR_RESULT_EMPTY = -2,
        DISCOUNT_ERR_TARGET_DATA_EMPTY = -3,
        DISCOUNT_ERR_TARGET_PRODUCTS_EMPTY = -4,
        DISCOUNT_ERR_NULL_PTR = -5,
        DISCOUNT_ERR_EMPTY_PRODUCT_REM_ID = -6,
        DISCOUNT_ERR_EMPTY_JSON = -7,
        DISCOUNT_ERR_EMPTY_MODE = -8,
    };
    virtual DISCOUNT_ERR parseUpsertDiscount(const nlohmann::json& task, JSON_UPSERT_DISCOUNT& record);
    virtual DISCOUNT_ERR parseDeleteDiscount(const nlohmann::json& task, JSON_DELETE_DISCOUNT& record);
    // A cashier account's task; the password never reaches a log line.
    virtual bool parseUpsertCashier(const nlohmann::json& task, JSON_UPSERT_CASHIER& record) const;
    virtual bool parseDeleteCashier(const nlohmann::json& task, JSON_DELETE_CASHIER& record) const;
    static void upsert_discount_clear(JSON_UPSERT_DISCOUNT& record);
    static void delete_discount_clear(JSON_DELETE_DISCOUNT& record);

    virtual bool parseModifyBanner(const nlohmann::json& task, JSON_MODIFY_BANNER& record);
    virtual bool parseFnDocumentRequest(const nlohmann::json& task, JSON_FN_DOCUMENT_REQUEST& record);
    // True when at least one table was read.
    bool parseUpdateMRPtables(const nlohmann::json& task, JSON_UPDATE_MRP_TABLES& record) const;

    // ---- the holder's members ----
    std::string moneyIn = "MONEY_IN";    // kind of a cash-in document
    std::string moneyOut = "MONEY_OUT";  // kind of a cash-out document
    std::unique_ptr<FilesVO> files;
    std::unique_ptr<Net> net;
    std::unique_ptr<Convert> convert;
    // Error names of a purchase document result; any other name is not found.
    std::unordered_map<std::string, PURCHASE_DOCUMENT_CODE> purchaseDocumentCodes;
    std::set<EX_TAGS> positionTags;  // allowed in a position of a cloud purchase
    std::set<EX_TAGS> purchaseTags;  // allowed at the level of a cloud purchase
};

// A string hash for switching on names: 10007 for the empty text, 370259
// XOR the last byte, else ((d XOR hash(rest) * 37) * 37) XOR c of the next
// two bytes c, d (unsigned 32-bit, wrapping).
uint32_t hashString(const char* text, unsigned start = 0);

// The registration parameters the cabinet prepared, in fields of fixed
// width (CP866 where the cabinet sends Cyrillic text). A text as long as its
// field has no terminating zero: readers bound each field by its width.
struct JSONKKTRegInfo {
    char legalName[256] = {};
    char address[256] = {};
    char realAddress[256] = {};
    char inn[16] = {};
    char registryNumber[20] = {};
    char ofdName[256] = {};
    char ofdServerHost[256] = {};
    int32_t ofdServerPort = 0;
    char ofdInn[16] = {};
    char checkUrl[256] = {};
    bool autonomic = false;
    uint8_t taxModes = 0;
    char senderEmail[256] = {};
    bool cipher = false;
    bool excise = false;
    bool services = false;
    bool gambling = false;
    bool lottery = false;
    bool payAgents = false;
    bool bso = false;
    bool internet = false;
    bool automatic = false;
    char automaticDeviceNumber[256] = {};
    uint8_t agents = 0;
    char kpp[9] = {};
    int32_t result = 0;  // the cabinet's verdict when it refused the document
};

// The texts of the registration parameters as read, before they are put
// into the fields of a JSONKKTRegInfo.
struct JSONKKTRegInfoStr {
    std::string legalName;
    std::string address;
    std::string realAddress;
    std::string inn;
    std::string kpp;
    int32_t cashNumber = 0;
    std::string registryNumber;
    bool autonomic = false;
    std::string ofdName;
    std::string ofdServerHost;
    int32_t ofdServerPort = 0;
    std::string ofdInn;
    std::string checkUrl;
    std::string senderEmail;
    int32_t result = 0;
};

// The answer of one update query; a record of fixed width, every text
// zero-terminated (the reader refuses a longer one).
struct JSONUpdate {
    char version[20] = {};
    char url[400] = {};
    char md5[80] = {};
    int32_t status = -1;  // 0 once the parser filled it
    int32_t size = 0;     // left 0 by the parser; sendUpdate puts the announced size here
};

// One patch of an update answer as read, before it is put into a JSONUpdate.
struct JSONUpdateStr {
    std::string version;
    std::string url;
    std::string md5;
    int status = 0;
    long size = 0;
};

