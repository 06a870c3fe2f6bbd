// Cardplug: the card plug-in's parsed answer, kept by the plug-in bridge and
// printed as the card cheque, and the bridge itself (NexGo), which loads the
// plug-in /Varno/cardplug.so for each call and unloads it afterwards. The
// bridge holds no lock: its callers (the menu thread) come one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Cardplug {

// A plain record copied by value; texts are UTF-8 as the plug-in sends
// them. A new record holds zeros and empty texts.
struct OperationResult {
    uint64_t resultCode = 0;  // 0: the operation was done
    std::string resultText;
    std::string chequeText;
    uint64_t chequeCount = 0;
    uint64_t originalCode = 0;  // printed as the payment code; a reversal sends it back
    uint64_t saleAmt = 0;
    uint64_t saleCount = 0;
    uint64_t reversalAmt = 0;
    uint64_t reversalCount = 0;
    uint64_t returnAmt = 0;
    uint64_t returnCount = 0;
    uint64_t totalAmt = 0;
    uint64_t totalCount = 0;
    std::string cardNo;
    std::string terminalId;
    std::string dateTime;
    std::string authCode;
    uint64_t rrn = 0;
    std::string loyaltyData;
    std::string bdd;
    uint64_t bddn = 0;
    std::string expDate;
    uint64_t amount = 0;
    std::string currency;
    uint64_t commission = 0;
    std::string stan;
};

class ProtoEPOS;

// Thrown only when the plug-in file cannot be loaded (code 1).
class ExcNexGo {
public:
    ExcNexGo(std::string message_, int code_) : message(std::move(message_)), code(code_) {}
    std::string message;
    int code;
};

class NexGo {
public:
    // The singleton; its creation loads the plug-in once (and unloads it).
    // Throws ExcNexGo and keeps no instance when the file cannot be loaded.
    static NexGo* instance();
    static void releaseInstance();
    // The singleton if made, without loading anything; null otherwise.
    static NexGo* existing() { return _nexGo; }
    // The plug-in's path inside the register's root.
    static std::string dllPath();

    void* initDll();
    // "CheckStatus" found and 0; throws ExcNexGo.
    bool testConnection();
    static void callBackShowMsg(const char* text);
    // 0 done, 1 when the request could not be run or its answer was not
    // readable, otherwise the plug-in's return or the answer's ResultCode.
    long exec(ProtoEPOS& request);
    OperationResult getOperationResult();

    long closeDay();
    long balance();
    long cancelLastPay();
    long xReport();
    long reversal(uint64_t originalCode);
    long card(int operation, uint64_t amount);

    // Unloads the plug-in if loaded and drops the kept answer.
    void clear();
    virtual ~NexGo();

    static const std::string _DLL;

private:
    NexGo();
    NexGo(const NexGo&) = delete;
    NexGo& operator=(const NexGo&) = delete;
    long request(int operation, const std::vector<std::pair<std::string, std::string>>& elements);
    void unload();

    static NexGo* _nexGo;
    std::function<void*(void*, const char*)> _dlsym;
    int (*pCheckStatus)() = nullptr;
    long (*pPerformCardOperation)(const char*, char**) = nullptr;
    void* _handle = nullptr;
    std::shared_ptr<OperationResult> _result;
};

}  // namespace Cardplug
