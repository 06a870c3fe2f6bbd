#include "bios.h"

#include "EncodeConvertor.h"
#include "convert.h"
#include "fb_errors.h"
#include "filesvo.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "platform/ticks.h"

#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::mutex fb_errMutex;
bool fb_wasErr = false;
bool fb_wasWarning = false;
std::string fb_errMess;
std::string fb_warnMess;
int fb_errCode = 0;
int fb_warnCode = 0;
unsigned fb_messageSeq = 0;

std::atomic<bool> IsCloseFunctionRun{false};

namespace {
std::atomic<unsigned> g_linkRestarts{0};
}

namespace beeper {
std::atomic<bool> isInited{false};
}

namespace {

// The library reads the program's own error tables through this.
bool lookupError(int country, int code, std::string& text, int& level)
{
    const FB_err* row = FB_findError(country == COUNTRY_BELARUS ? FB_errs_RB : FB_errs_RF, code);
    if (!row)
        return false;
    text = row->text;
    level = static_cast<int>(row->level);
    return true;
}

// One write of a GPIO file: open, exclusive lock, write, unlock, close.
// `openFailure` is logged when the file cannot be opened; `stage` names the
// step in the lock failures.
bool gpioWrite(const std::string& path, const char* data, size_t size, const char* openFailure, const char* stage)
{
    int fd = ::open(Platform_Path(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        logERR_c(0, "%s", openFailure);
        return false;
    }
    bool ok = true;
    if (::flock(fd, LOCK_EX) != 0) {
        logERR_c(0, "ERROR %s flock(LOCK_EX) %s!!!", path.c_str(), stage);
        ::close(fd);
        return false;
    }
    if (::write(fd, data, size) != static_cast<ssize_t>(size))
        ok = false;
    if (::flock(fd, LOCK_UN) != 0) {
        logERR_c(0, "ERROR %s flock(LOCK_UN) %s!!!", path.c_str(), stage);
        ok = false;
    }
    ::close(fd);
    return ok;
}

// The client library has sent the start of work again before a command.
void linkRestarted(int reason, int code)
{
    const unsigned count = ++g_linkRestarts;
    logWARN_c(0, "BIOS: link restarted (%s), start of work sent again, code %d, restarts %u",
              reason == FCCLIENT_RESTART_ANSWER ? "the core answered 01" : "the connection was lost", code, count);
}

}  // namespace

FbErrorState fbErrorSnapshot()
{
    std::lock_guard<std::mutex> g(fb_errMutex);
    FbErrorState s;
    s.wasErr = fb_wasErr;
    s.wasWarning = fb_wasWarning;
    s.errMess = fb_errMess;
    s.warnMess = fb_warnMess;
    s.errCode = fb_errCode;
    s.warnCode = fb_warnCode;
    s.seq = fb_messageSeq;
    return s;
}

void fbErrorClear()
{
    std::lock_guard<std::mutex> g(fb_errMutex);
    fb_wasErr = fb_wasWarning = false;
    fb_errMess.clear();
    fb_warnMess.clear();
    fb_errCode = fb_warnCode = 0;
}

bool isCommandComplete(int code, FB_OPERATION_CRITICAL_LEVEL level)
{
    if (code == 0)
        return true;
    std::string message;
    const bool critical = libIsErrorCritical(code, level, message) != 0;
    std::lock_guard<std::mutex> g(fb_errMutex);
    ++fb_messageSeq;
    logDBG_c(0, "core message #%u recorded (code %d)", fb_messageSeq, code);
    if (critical) {
        fb_wasErr = true;
        fb_wasWarning = false;
        fb_errMess = message;
        fb_warnMess.clear();
        fb_errCode = code;
        fb_warnCode = 0;
        setCode_CP866_c();
        logDBG_c(0, "isCommandComplete:: eMess = %s\nisCommandComplete:: fb_errMess = %s\n code = %d", message.c_str(),
                 fb_errMess.c_str(), code);
        return false;
    }
    fb_wasErr = false;
    fb_wasWarning = true;
    fb_warnMess = message;
    fb_errMess.clear();
    fb_warnCode = code;
    fb_errCode = 0;
    logDBG_c(0, "isCommandComplete:: warnMess = %s\nisCommandComplete:: fb_warnMess = %s\n code = %d",
             message.c_str(), fb_warnMess.c_str(), code);
    return true;
}

std::mutex& BIOS::commandMutex()
{
    static std::mutex mutex;
    return mutex;
}

BIOS::BIOS() : cmdMutex_(commandMutex())
{
    rus_ = std::make_shared<RUS>();
    rus_->cmdMutex = &cmdMutex_;
    bel_ = std::make_shared<BEL>();
    bel_->linkLock = &cmdMutex_;
    fbErrorClear();
    files_ = std::make_unique<FilesVO>();
    convert_ = std::make_unique<Convert>();
    libSetErrorLookup(lookupError);
}

BIOS::~BIOS()
{
    if (recovers_)
        libSetLinkRecovery(false, nullptr);
    bel_.reset();
    rus_.reset();
}

bool BIOS::initConnection()
{
    std::lock_guard<std::mutex> g(cmdMutex_);
    if (connected_) {
        logDBG_c(0, CP866_TEXT("%s:: Соединение уже установлено, выход"), "initConnection");
        return true;
    }
    if (!files_) {
        logERR_c(0, "%s Null Vo object ptr!!!", __PRETTY_FUNCTION__);
        return false;
    }
    setDebugLevel(files_->isFileExist(Platform_Path("/Varno/debugBios")) == FilesVO::FILE_EXISTS ? 1 : 0);
    libSetPort(port_);
    libSetIP(ip_.c_str());
    const int code = commandStart();
    if (code == 0)
        connected_ = true;
    else
        connected_ = isCommandComplete(code, FB_OPERATION_LEVEL_3);
    const bool connected = connected_;
    if (connected) {
        std::lock_guard<std::mutex> w(waitMutex_);
        waitCv_.notify_all();
    }
    rus_->setFnConnected(connected);
    bel_->linkUp = connected;
    logDBG_c(0,
             CP866_TEXT("initConnection():: Соединение с BIOS %sустановлено. \n\tКод результата = %02x      \n\t"
                        "isConnected = %01x"),
             code ? CP866_TEXT("не ") : " ", code, connected ? 1 : 0);
    if (!connected)
        logERR_c(0, CP866_TEXT("initConnection():: Сообщение об ошибке = '%s'"), fbErrorSnapshot().errMess.c_str());
    return connected;
}

void BIOS::setLinkRecovery(bool on)
{
    std::lock_guard<std::mutex> g(cmdMutex_);
    recovers_ = on;
    libSetLinkRecovery(on, linkRestarted);
}

unsigned BIOS::linkRestarts()
{
    return g_linkRestarts.load();
}

void BIOS::setConnected(bool connected)
{
    connected_ = connected;
}

bool BIOS::waitInitConnection()
{
    std::unique_lock<std::mutex> lock(waitMutex_);
    const uint32_t deadline = Platform_Ticks() + 300 * 100;
    for (;;) {
        if (connected_)
            return true;
        if (static_cast<int32_t>(Platform_Ticks() - deadline) >= 0)
            return connected_;
        // A short wait: the deadline is the tick source's, which a test may move.
        waitCv_.wait_for(lock, std::chrono::milliseconds(10));
    }
}

void BIOS::setIP(const std::string& ip)
{
    std::lock_guard<std::mutex> g(cmdMutex_);
    ip_ = ip;
    libSetIP(ip_.c_str());
}

void BIOS::setPort(int port)
{
    std::lock_guard<std::mutex> g(cmdMutex_);
    port_ = port;
    libSetPort(port_);
}

void BIOS::setPass(Country country)
{
    std::lock_guard<std::mutex> g(cmdMutex_);
    libSetPasswd(country);
}

void BIOS::setErrors(Country country)
{
    std::lock_guard<std::mutex> g(cmdMutex_);
    libSetErrors(country);
}

bool BIOS::restartKKT()
{
    std::lock_guard<std::mutex> g(cmdMutex_);
    logERR_c(0, CP866_TEXT("%s Переинициализация БИОС..."), __PRETTY_FUNCTION__);
    const int code = libRestartKKT();
    return code == 0 || isCommandComplete(code, FB_OPERATION_LEVEL_2);
}

void BIOS::beep(int microseconds)
{
    if (!beeper::isInited) {
        static const char kExport[] = "205";  // with its terminating zero
        if (gpioWrite("/sys/class/gpio/export", kExport, sizeof kExport, "beeperInit():: Error opening Beeper 1!",
                      "init") &&
            gpioWrite("/sys/class/gpio/gpio205/direction", "out", 3, "beeperInit():: Error opening Beeper 2!",
                      "init")) {
            logDBG_c(0, "beeperInit():: Beeper init OK!");
            beeper::isInited = true;
        }
        if (!beeper::isInited) {
            logERR_c(0, "%s:: beeper not inited, Exit", "beeping");
            logDBG_c(0, CP866_TEXT("Биииип на %d микросекунд."), microseconds);
            return;
        }
    }
    const std::string path = "/sys/class/gpio/gpio205/value";
    int fd = ::open(Platform_Path(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        logERR_c(0, "beeperInit():: Error opening Beeper 3!");
    } else if (::flock(fd, LOCK_EX) != 0) {
        logERR_c(0, "ERROR %s flock(LOCK_EX) beeping!!!", path.c_str());
        ::close(fd);
    } else {
        bool ok = ::write(fd, "1", 1) == 1;
        // On the platform clock, so that tests need not wait for the beep.
        Platform_SleepTicks(Platform_UsToTicks(static_cast<uint64_t>(microseconds > 0 ? microseconds : 0)));
        ok = ::write(fd, "0", 1) == 1 && ok;
        if (!ok)
            logERR_c(0, "ERROR %s write beeping!!!", path.c_str());
        if (::flock(fd, LOCK_UN) != 0)
            logERR_c(0, "ERROR %s flock(LOCK_UN) beeping!!!", path.c_str());
        ::close(fd);
    }
    logDBG_c(0, CP866_TEXT("Биииип на %d микросекунд."), microseconds);
}

BIOS::RUS::RUS() : convert_(std::make_unique<Convert>())
{
    payTypeNames[0] = CP866_TEXT("НАЛИЧНЫМИ");
    payTypeNames[1] = CP866_TEXT("ЭЛЕКТРОННЫМИ");
    payTypeNames[2] = CP866_TEXT("ПРЕДВАРИТЕЛЬНАЯ ОПЛАТА (АВАНС)");
    payTypeNames[3] = CP866_TEXT("ПОСЛЕДУЮЩАЯ ОПЛАТА (КРЕДИТ)");
    payTypeNames[4] = CP866_TEXT("ИНАЯ ФОРМА ОПЛАТЫ");
}

BIOS::RUS::~RUS() = default;

void BIOS::RUS::fillErrorCodes(int code)
{
    if (code == 84) {
        logERR_c(0, "----- SET FLAG OFD MEMORY EXHAUSTED !!!!! ");
        memoryToOfdExhausted_ = true;
    }
}

std::string BIOS::RUS::getExtendedErrorCode()
{
    ExErrorInfo info;
    const int code = libGetExErrorInfo(1, info);
    if (!isCommandComplete(code, FB_OPERATION_LEVEL_2))
        return std::string();
    return info.text.substr(0, 256);
}

std::string BIOS::RUS::strFromErrCode(int code)
{
    char buf[200] = {0};
    libFormatMessage(code, buf);
    return std::string(buf);
}

BIOS::BEL::BEL() : convert_(std::make_unique<Convert>()) {}
BIOS::BEL::~BEL() = default;
