// Cardplug::NexGo: the bridge to the card plug-in. The plug-in is loaded
// only inside a call (for the status check and again for the request) and
// unloaded before its answer is read; _handle is null between calls.
#include "cardplug.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "protoEpos.h"

#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

namespace Cardplug {

// Runs card operations through a shared library opened with dlopen and keeps the last parsed
// result. The public operations build a list of XML elements and pass it to request, which fills a
// ProtoEPOS and gives it to exec; exec checks the plug-in, calls it and parses the answer. A
// result of 1 stands for failures found here, other values come from the plug-in or its answer.
// Failure to load is different: it throws ExcNexGo. There is no locking, so calls must come one at
// a time.
NexGo* NexGo::_nexGo = nullptr;
const std::string NexGo::_DLL = "/Varno/cardplug.so";

// Symbol lookup goes through this member, with the system's dlsym as the default, so it can be
// replaced without touching the callers.
NexGo::NexGo() : _dlsym([](void* handle, const char* name) { return ::dlsym(handle, name); }) {}

NexGo::~NexGo() { clear(); }

std::string NexGo::dllPath() { return Platform_Path(_DLL); }

// Loads the library once as a trial. If that throws, the unique_ptr frees the object and _nexGo
// stays null, so the next call tries again.
NexGo* NexGo::instance()
{
    if (_nexGo)
        return _nexGo;
    std::unique_ptr<NexGo> made(new NexGo());
    made->initDll();
    made->unload();
    _nexGo = made.release();
    return _nexGo;
}

// Pointers obtained from instance() are invalid afterwards; the next instance() makes a new
// object.
void NexGo::releaseInstance()
{
    delete _nexGo;
    _nexGo = nullptr;
}

// Returns a valid handle or throws, so callers do not check for null. dlerror is read straight
// after the failed dlopen, before another call can replace its message.
void* NexGo::initDll()
{
    const std::string path = dllPath();
    _handle = ::dlopen(path.c_str(), RTLD_LAZY);
    if (_handle)
        return _handle;
    const char* why = ::dlerror();
    logERR_c(0, "%s Failed load library %s, error = %s", "initDll", path.c_str(), why ? why : "");
    throw ExcNexGo("Failed load library " + path, 1);
}

// Can be called repeatedly: the handle is nulled, so the library is not closed twice.
void NexGo::unload()
{
    if (_handle)
        ::dlclose(_handle);
    _handle = nullptr;
}

// Ready means that the symbol was found and that it returned 0.
bool NexGo::testConnection()
{
    initDll();
    pCheckStatus = reinterpret_cast<int (*)()>(_dlsym(_handle, "CheckStatus"));
    const bool ready = pCheckStatus && pCheckStatus() == 0;
    pCheckStatus = nullptr;  // its library goes now
    unload();
    return ready;
}

void NexGo::callBackShowMsg(const char* text)
{
    if (text)
        logERR_c(0, "%s %s\n", "callBackShowMsg", text);
}

// Returns the plug-in's own nonzero code, 1 for a failure found here, or the resultCode of the
// parsed answer.
long NexGo::exec(ProtoEPOS& request)
{
    if (!testConnection()) {
        logERR_c(0, "%s Failed Test Connection", "exec");
        return 1;
    }
    initDll();
    pPerformCardOperation = reinterpret_cast<long (*)(const char*, char**)>(
        _dlsym(_handle, ProtoEPOS::PERFORM_CARD_OPERATION.c_str()));
    if (!pPerformCardOperation) {
        logERR_c(0, "%s pPerformCardOperation() is NULL", "exec");
        unload();
        logINFO_c(0, "%s Execute Perform() Result = %ld\n\n", "exec", 1L);
        return 1;
    }
    // Kept in a local so that the pointer passed on the next line stays valid for the whole call.
    const std::string xml = request.getXML();
    const long r = pPerformCardOperation(xml.c_str(), &request._answer);
    pPerformCardOperation = nullptr;
    unload();
    logINFO_c(0, "%s Execute Perform() Result = %ld\n\n", "exec", r);
    if (r != 0)
        return r;  // the request releases any answer it was handed
    // The call may report success and still hand over no answer; that counts as a failure.
    if (!request._answer)
        return 1;
    // The card number masked, the expiry date and authorisation code left
    // out; in the log's code page.
    EncodeConvertor convertor;
    int err = 0;
    logINFO_c(0, "%s XML Result = \n\n%s\n\n", "exec",
              convertor.UTF8toCP866(maskedAnswer(request._answer), &err).c_str());
    if (!request.parseAnswer())
        return 1;
    // The only place where a new result is stored. After a failed call getOperationResult still
    // gives the earlier one, so look at the return value first.
    _result = request._result;
    return static_cast<long>(_result->resultCode);
}

// Returns a copy; before the first result it is a default one.
OperationResult NexGo::getOperationResult()
{
    if (!_result)
        _result = std::make_shared<OperationResult>();
    return *_result;
}

namespace {
std::string Decimal(uint64_t value)
{
    // The largest 64-bit value has 20 digits, so 24 bytes hold it with its NUL.
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return text;
}
}  // namespace

// Elements are added in the order given. The result stays available after the reset because exec
// has already stored it.
long NexGo::request(int operation, const std::vector<std::pair<std::string, std::string>>& elements)
{
    ProtoEPOS rq;
    rq.setOperationType(static_cast<ProtoEPOS::OPERATION>(operation));
    for (const auto& e : elements)
        rq.add2XML(e.first, e.second.c_str());
    const long r = exec(rq);
    rq.reset();
    return r;
}

long NexGo::closeDay() { return request(ProtoEPOS::CLOSE_DAY, {}); }
long NexGo::balance() { return request(ProtoEPOS::BALANCE, {}); }
long NexGo::cancelLastPay() { return request(ProtoEPOS::REVERSE_LAST, {}); }
long NexGo::xReport() { return request(ProtoEPOS::DAY_REPORT, {}); }

long NexGo::reversal(uint64_t originalCode)
{
    return request(ProtoEPOS::REVERSAL, {{ProtoEPOS::ORIGINAL_CODE_PARAM, Decimal(originalCode)}});
}

long NexGo::card(int operation, uint64_t amount)
{
    std::string text;
    // The plug-in never gets an amount without an operation.
    if (!ProtoEPOS::operationText(operation, text)) {
        logERR_c(0, "%s operation %d has no card operation", "card", operation);
        return 1;
    }
    // The amount is sent as plain digits: 1250 goes out as "1250".
    return request(operation, {{ProtoEPOS::AMOUNT_PARAM, Decimal(amount)}, {ProtoEPOS::CURRENCY_PARAM, "BYN"}});
}

void NexGo::clear()
{
    unload();
    _result.reset();
}

}  // namespace Cardplug
