// TerminalAPI::SmartSale: the bridge to a PAX pinpad through the card-payment
// link library. It finds the pinpad among the serial devices, writes the
// library's INI file, checks that the terminal answers with its own
// identifier, and runs the card operations as blocking calls that return the
// terminal's status and fill a Response. One instance for the program; every
// terminal operation runs under one mutex, and after each one the pause
// thread holds that mutex for the pause the operation asked for (10 s), on
// the platform's tick source. Failures of set-up and connection are thrown
// as TerminalExc.
#pragma once
#include "cardlink/cardlink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TerminalAPI {

class TerminalExc : public std::exception {
public:
    enum Code : int32_t {
        PARSE = 0,        // "Response parse FAILED!"
        CONNECTION = 1,   // "Check connection FAILED"
        TERMINAL_ID = 2,  // "Get Terminal Id FAILED!"
        CFG = 3,          // "Create PAX CFG FAILED!"
        INIT = 4,         // "Init resourses FAILED!"
        NOT_FOUND = 5,    // "PAXes: don't FOUND!"
    };
    TerminalExc(int32_t code, std::string text) : code_(code), text_(std::move(text)) {}
    int32_t code() const { return code_; }
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    int32_t code_;
    std::string text_;
};

class SmartSale {
public:
    // The terminal's answer, copied from the library's reply record.
    struct Response {
        std::string hostDateTime;
        std::string pan;
        std::string authCode;
        std::string refNumber;
        std::string hostResponseCode;
        std::string textResponse;  // UTF-8
        int32_t status = 0;
        std::string terminalId;
        std::string receipt;  // UTF-8
        void reset();
        // The log's text of the answer: the card number masked but for its
        // first 6 and last 4 digits, the slip by its length only.
        std::string view() const;
    };

    // The entries of the library's INI file, in the order they are written.
    struct Config {
        struct Entry {
            std::string value;
            bool active;
        };
        static const std::string DEFAULT_HOST;
        static const std::string DEFAULT_DEV;
        static const std::string DEFAULT_BAUD;
        static const std::string DEFAULT_ID;
        static const std::string DEFAULT_TOUT;
        Config(const std::string& device, const std::string& id);
        Entry host, dev, baud, id, tout;
    };

    // The instance, made on first use: the pause thread started and the
    // pinpad searched; a failed search keeps nothing and throws.
    static SmartSale* instance();
    // Frees the library and ends the pause thread (joined).
    static void releaseInstance();
    virtual ~SmartSale();
    SmartSale(const SmartSale&) = delete;
    SmartSale& operator=(const SmartSale&) = delete;

    // 2: the pinpad answered on a "ttyPos" device, 3: on a "ttyACM" one.
    uint8_t kind() const { return _kind; }

    // Operation 10; throws TerminalExc 2 unless the terminal names itself by
    // 1 to 31 letters and digits other than Config::DEFAULT_ID.
    int requestId(Response& response);
    // requestId; a status other than 1 throws TerminalExc 1.
    int checkConnection(Response& response);
    // The terminal's status when the library succeeded, else 0.
    int exec(int operation, const OP_PARAMS& params, Response& response, uint32_t pauseSeconds);
    // The library's own result (1 or 0), whatever the terminal's status.
    int execAdd(int operation, Response& response, int mode, uint32_t pauseSeconds);
    int pay(int32_t amount, Response& response);
    // The automatic cancellation after a failed sale.
    int cancelError(int32_t amount, Response& response);
    // Refund and cancellation of the payment whose codes `response` holds.
    int revert(int32_t amount, Response& response);
    int cancel(int32_t amount, Response& response);
    // Reconciliation of totals.
    int checkResult(Response& response);

    // Windows-1251 to UTF-8; the one undefined byte (0x98) is dropped.
    static std::string CP1251toUTF8(const char* text);
    // True from the end of an operation until its pause has passed.
    static bool pausing() { return _execPauseWakeUp.load(); }

private:
    SmartSale() = default;
    uint8_t init();
    uint8_t searchPax();
    int connect(const std::vector<std::string>& names);
    int connect(const std::string& device, const std::string& id);
    void setup(const std::string& device, const std::string& id) const;
    void parseResponse(Response& response);
    // Operations start here: once no pause is pending, with _mutexExec.
    static std::unique_lock<std::mutex> lockExec();
    static void requestPause(uint32_t seconds);
    static void waitExecPause();
    static void endPause();
    static void execPauseRoutineUp();
    static void execPauseRoutineDown();
    static void execPauseRoutine();

    uint8_t _kind = 0;

    static SmartSale* _pax;
    static std::mutex _mutexInstance;
    static std::mutex _mutexExec;
    static std::condition_variable _cvExecPause;
    // The pause's own wait and the operations' wait for its end.
    static std::mutex _mutexPause;
    static std::condition_variable _cvPause;
    static std::atomic<uint32_t> _execPause;
    static std::atomic<bool> _execPauseWakeUp;
    static std::atomic<bool> _execPauseWorking;
    static std::thread _pauseThread;
    static const std::string _cfgPath;
    static const std::string _devicesPath;
    static std::string _device;
    static std::string _id;
};

}  // namespace TerminalAPI
