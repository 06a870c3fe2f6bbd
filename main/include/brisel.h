// Brisel: the bridge to the Brisel bank terminal through the bank terminal
// client library. One object per terminal link (the Menu owns it and
// replaces it at every link set-up); it builds the JSON-RPC request of one
// terminal function, runs it with RunOperationOnTerminal on the caller's
// thread and parses the final answer into a Response. The library's
// callbacks and the text tables are class-wide. Everything runs on the menu
// thread; exec and getLastReceipt take the object's mutex.
//
// An answer whose code cannot be read never counts as success: a null view,
// an answer that is not JSON, or a card operation's answer without a
// readable "Code" gives failure. Card numbers reach the log masked; expiry
// dates, SHA1 and the slip's other card data not at all.
#pragma once
#include "ar_routes.h"
#include "bankterm/bankterm.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class Brisel {
public:
    enum TERM_FUNC : uint8_t {
        TEST_CONNECTION = 0,
        TEST_CONNECTION_WITH_HOST = 1,
        RECONCILIATION = 2,
        SERVICE_MENU = 3,
        SESSION_TMS = 4,
        ACTIVATION = 5,
        PURCHASE = 6,
        REVERSAL_LAST = 7,
        CANCEL = 8,
        REFUND = 9,
        SET_DATE_TIME = 10,
        REBOOT = 13,
        SHORT_REPORT = 14,
        FULL_REPORT = 15,
        TC_INFO = 16,
        TC_VALIDATE = 17,
        TC_PURCHASE = 18,
    };

    // Result codes of the terminal and of the JSON-RPC layer.
    enum CODE : int32_t {
        CODE_OK = 0,
        CODE_REFUSED = 1,
        CODE_FIRST_TAP = 2,
        CODE_SECOND_TAP = 3,
        CODE_NOT_CONNECTED = 91,
        CODE_INVALID_PARAMS = -32602,
    };

    // One function call; the caller sets what its function needs.
    struct TermFuncData {
        explicit TermFuncData(TERM_FUNC f) : func(f) {}
        // The 64-bit sum of a receipt: one above the terminal's signed 32-bit
        // range is kept out of the request (exec refuses it).
        void setAmount(uint64_t kopecks);

        TERM_FUNC func;
        int32_t amount = 0;  // kopecks
        int32_t currencyCode = 643;
        std::string currencyName = "RUB";
        int32_t currencyExp = 2;
        std::string date;  // yymmdd, SET_DATE_TIME
        std::string time;  // hhmmss, SET_DATE_TIME
        std::string rrn;   // CANCEL, REFUND
        bool amountOutOfRange = false;
    };

    struct Response {
        struct TrasportCard {
            std::string availableFunds;
            int32_t cardType = -1;
            int32_t cardServiceType = -1;
            int32_t cardMotorCtr = -1;
            int32_t cardSubwayCtr = -1;
            int32_t cardNumber = -1;
            int32_t validatorId = -1;
            std::string validatorType;
            std::string signature;
            std::string cardSerialId;
            int32_t cardStartDate = -1;
            int32_t cardEndDate = -1;
            int32_t startZone = -1;
            int32_t endZone = -1;
            std::string amount;

            void reset() { *this = TrasportCard(); }
            // Parses the card part of an answer text.
            TrasportCard() = default;
            TrasportCard(const TrasportCard&) = default;
            TrasportCard& operator=(const std::string& answer);
            TrasportCard& operator=(const TrasportCard&) = default;
            void view() const;
        };

        static constexpr int32_t NOT_CONNECTED = CODE_NOT_CONNECTED;

        TrasportCard transportCard;
        int32_t code = CODE_OK;  // a Brisel::CODE, or the terminal's own
        std::string result;
        std::string message;
        int32_t amount = 0;
        std::string date;
        std::string expireDate;
        int32_t hostRc = 0;
        std::string pan;
        std::string rrn;
        std::string sha1;
        std::string time;
        // False when the answer's code could not be read (not JSON, a
        // wrong-typed member, "params" without "Code").
        bool codeRead = true;

        void reset() { *this = Response(); }
        // Parses an answer text.
        Response() = default;
        Response(const Response&) = default;
        Response& operator=(const std::string& answer);
        Response& operator=(const Response&) = default;
        void view() const;
    };

    // The library's entry point; tests put a stand-in here.
    using RunOperation = StringView (*)(StringView request);
    static RunOperation runOperation;

    Brisel(std::string comPortPath, uint32_t baudRate, uint32_t packSize);
    Brisel(const Brisel&) = delete;
    Brisel& operator=(const Brisel&) = delete;

    static void configureLibrary();
    static bool continueTransaction();
    static void printFunction(StringView text);
    static void statusHandler(OperationStatuses status);

    void createIni() const;
    Response exec(const TermFuncData& data);
    StringView getRequest(const TermFuncData& data);
    std::string getLastReceipt();

    static std::string getTermFuncName(TERM_FUNC func);
    static std::vector<std::string> getTermFuncMsg(TERM_FUNC func);
    static std::vector<std::string> getCodeMsg(int32_t code);
    // Fills `routes` from the route table; true when its first row has a
    // plate number.
    static bool tcPurchaseAvailable(std::vector<AR::RoutesBase::Route>& routes);
    static std::string getCurrentDateStr();
    static std::string getCurrentTimeStr();
    // The text with every run of more than ten digits masked as a card
    // number (first six and last four kept).
    static std::string maskCardNumbers(const std::string& text);

    const std::string& path() const { return comPortPath; }
    const AR::RoutesBase::Route& lastRoute() const { return route; }

    static std::string receipt;
    static bool continueTransactionFlag;
    static const std::string _iniFile;
    static const std::string DEF_BT_DEV_PATH;
    static constexpr uint32_t _logSize = 512000;

private:
    std::string comPortPath;
    uint32_t baudRate;
    uint32_t packSize;
    std::mutex mutex;
    AR::RoutesBase::Route route;
    std::string request;
};
