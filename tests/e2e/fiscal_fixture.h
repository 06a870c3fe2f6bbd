// A register in a fresh root with its FN simulator, the core printing into
// its -d text file. SetUp formats the register by its serial number and, for
// a fiscal register, patches the registration record in the state files and
// registers the module over its socket while the core is stopped (the core
// and the test never talk to the module at the same time); then the shift is
// started (0x10). Tests subclass it and override the virtual choices.
#pragma once
#include "fiscore_fixture.h"
#include "fn_link.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fiscal {

constexpr const char* kFnNumber = "9999078900001234";
constexpr const char* kRegNumber = "0000000001012345";
constexpr const char* kInn = "7701234567  ";
const std::string kGoods = "\x92\xae\xa2\xa0\xe0";        // "Товар" in CP866
const std::string kCashier = "\x88\xa2\xa0\xad\xae\xa2";  // "Иванов" in CP866
// The close of a document carries the settlement place the register lacks.
const std::vector<std::string> kPlace = {"", "", "", "Shop"};

struct Tlv {
    uint16_t tag;
    Bytes value;
};

inline std::vector<Tlv> Parse(const Bytes& bytes)
{
    std::vector<Tlv> out;
    size_t pos = 0;
    while (pos + 4 <= bytes.size()) {
        const uint16_t tag = static_cast<uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
        const size_t len = static_cast<size_t>(bytes[pos + 2] | (bytes[pos + 3] << 8));
        if (pos + 4 + len > bytes.size())
            break;
        out.push_back({tag, Bytes(bytes.begin() + static_cast<long>(pos + 4),
                                  bytes.begin() + static_cast<long>(pos + 4 + len))});
        pos += 4 + len;
    }
    return out;
}

inline const Tlv* Find(const std::vector<Tlv>& tlvs, uint16_t tag)
{
    for (const Tlv& t : tlvs)
        if (t.tag == tag)
            return &t;
    return nullptr;
}

inline uint64_t Le(const Bytes& v)
{
    uint64_t x = 0;
    for (size_t i = v.size(); i-- > 0;)
        x = (x << 8) | v[i];
    return x;
}

// Waits until the path is a link or a non-empty file (polled: the program
// that makes it is another process).
inline bool WaitForPath(const std::string& path, int ms)
{
    struct stat st;
    return WaitUntil([&] { return ::lstat(path.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || st.st_size > 0); }, ms);
}

// The storage link waits 6 s after each format query (0x3A), the module's
// time on a board; a registration makes two. With the core's ticks in jump
// mode, this moves them over each such wait: fnsim (with -v) logs every
// command it takes into `fnLog`, and each new query there is followed by a
// jump of 6 s. The core may not have begun its wait when the jump lands (it
// is taken by then, but preempted): a query after which fnsim takes nothing
// for a second gets one more jump.
class FormatPauseJumper {
public:
    ~FormatPauseJumper() { stop(); }
    void start(const std::string& root, const std::string& fnLog)
    {
        stop();
        stop_ = false;
        thread_ = std::thread([this, root, fnLog] { run(root, fnLog); });
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    static void Jump(const std::string& root)
    {
        std::string out;
        RunToEnd("regclock", {"--root", root, "--jump", "6"}, root, {}, out);
    }
    void run(const std::string& root, const std::string& fnLog)
    {
        size_t queries = 0, lines = 0;
        bool retried = true;
        auto since = std::chrono::steady_clock::now();
        // Polls fnsim's log: another process writes it, and nothing tells
        // this one when.
        while (!stop_) {
            const std::string text = ReadWholeFile(fnLog);
            const size_t nowQueries = Count(text, "command 0x3A ");
            const size_t nowLines = Count(text, "\n");
            if (nowQueries > queries) {
                queries = nowQueries;
                Jump(root);
                retried = false;
                since = std::chrono::steady_clock::now();
            } else if (nowLines > lines) {
                retried = true;  // the module was asked again: the wait is over
            } else if (!retried && std::chrono::steady_clock::now() - since > std::chrono::seconds(1)) {
                Jump(root);
                retried = true;
            }
            lines = nowLines;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Starts the printer simulator under the root, with `extra` options, and
// waits for its serial port.
inline void StartPrintsim(ChildProcess& printsim, const TestRoot& root,
                          const std::map<std::string, std::string>& env, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args{"--root", root.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(printsim.start("printsim", args, root.path(), env, root.at("/printsim.out")));
    ASSERT_TRUE(WaitForPath(root.at("/dev/ttyS10"), 5000));
}

// The registry number the tax service issues for a taxpayer and a serial:
// the order, then the CRC of the order, taxpayer and serial.
inline std::string IssuedRegNumber(const std::string& order, const std::string& inn, const std::string& serial)
{
    const std::string text =
        order + std::string(12 - inn.size(), '0') + inn + std::string(20 - serial.size(), '0') + serial;
    char check[8];
    std::snprintf(check, sizeof check, "%06u",
                  unsigned(Crc16(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
    return order + check;
}

// The fiscal sign of a document's TLVs (tag 1077's last four bytes); 0 without one.
inline uint32_t FiscalSign(const std::vector<Tlv>& tlvs)
{
    const Tlv* t = Find(tlvs, 1077);
    if (!t || t->value.size() < 6)
        return 0;
    const auto& v = t->value;
    return static_cast<uint32_t>(v[2]) << 24 | static_cast<uint32_t>(v[3]) << 16 | static_cast<uint32_t>(v[4]) << 8 | v[5];
}

inline Bytes Le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

}  // namespace fiscal

class FiscalRegister : public Fiscore {
protected:
    void SetUp() override
    {
        port_ = FreePort();
        agentPort_ = FreePort();
        formatNewBoard();
        if (HasFatalFailure())
            return;
        if (fiscal()) {
            registerRecord();
            registerFn();
        }
        startCoreD();
        ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    }
    // A new board in the root: its tools, the module and a core whose state
    // records the serial number formats (its first start); the core stopped.
    void formatNewBoard()
    {
        root_.mkdirs("/bin");
        root_.writeFile("/bin/hwclock", "#!/bin/sh\necho \"$@\" >> \"$REGISTER_ROOT/hwclock.log\"\n");
        ::chmod(root_.at("/bin/hwclock").c_str(), 0755);
        root_.mkdirs("/dev");
        prepareRoot();
        startFn();
        startCoreD();
        ASSERT_EQ(0, command(0x90, {LocalText("%d%m%y"), LocalText("%H%M%S"), serial()}).error);
        stopCore();
    }
    virtual bool fiscal() const { return true; }
    // Selects the device type: "001..." is type 56 on 80-mm paper, "0017..." type 59 on 57 mm.
    virtual std::string serial() const { return "00100000012345"; }
    // The registered format version: 2 (1.05) or 3 (1.1).
    virtual uint8_t ffd() const { return 2; }
    virtual std::vector<std::string> fnArgs() const { return {}; }
    // The registered work modes (0x02: autonomous, nothing goes to the OFD).
    virtual uint8_t workModes() const { return 0; }
    // The registered paying-agent kinds (bits 0-6); the core refuses agent
    // data of a kind not listed.
    virtual uint8_t agentKinds() const { return 0; }
    // -d: the core prints into its text file (no printer needed).
    virtual std::vector<std::string> coreArgs() const { return {"-d"}; }
    // A fixture that registers the module skips the link's 6-s waits after
    // its format queries (see FormatPauseJumper): the core's ticks jump.
    virtual bool jumpsFormatPauses() const { return false; }
    // Every program of the root follows the jumps of the clock (the core's
    // format queries pause on its ticks), which the test drives itself.
    virtual bool ticksJump() const { return jumpsFormatPauses(); }
    std::map<std::string, std::string> env() const override
    {
        auto e = Fiscore::env();
        const char* path = std::getenv("PATH");
        e["PATH"] = root_.at("/bin") + ":" + (path ? path : "");
        if (ticksJump())
            e["REGISTER_TICKS"] = "jump";
        return e;
    }
    // The platform clock of the core and every program of the root (regclock):
    // "YYYY-MM-DD hh:mm:ss" local time, or a moment.
    void setClock(const std::string& text)
    {
        std::string out;
        ASSERT_EQ(0, RunToEnd("regclock", {"--root", root_.path(), "--set", text}, root_.path(), env(), out)) << out;
    }
    void setClock(time_t t)
    {
        struct tm tm;
        localtime_r(&t, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
        setClock(std::string(text));
    }
    // Starts fnsim on the root's module socket with `args` after the socket
    // and the state file, and waits for its socket.
    void startFnWith(const std::vector<std::string>& extra, const std::string& out)
    {
        std::vector<std::string> args = {"--socket", root_.at("/dev/i2c-0"), "--state", root_.at("/fnsim.state")};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string err;
        if (jumpsFormatPauses()) {
            args.push_back("-v");
            err = root_.at("/fnsim.err");
            if (!jumper_)
                jumper_ = std::make_unique<fiscal::FormatPauseJumper>();
            jumper_->start(root_.path(), err);
        }
        ASSERT_TRUE(fnsim_.start("fnsim", args, root_.path(), env(), out, err));
        // Polls for the socket: fnsim makes it in its own process.
        ASSERT_TRUE(WaitUntil([this] { return FnLink(root_.at("/dev/i2c-0")).ok(); }, 5000)) << "fnsim did not listen";
    }
    void startFn()
    {
        std::vector<std::string> args = {"--fn", fiscal::kFnNumber};
        for (const std::string& a : fnArgs())
            args.push_back(a);
        startFnWith(args, root_.at("/fnsim.log"));
    }
    // The core's standard output (the printer library's lines) is kept.
    void startCoreD()
    {
        ASSERT_TRUE(proc_.start("fiscore", coreArgs(), root_.path(), env(), root_.at("/fiscore.out")));
        ASSERT_TRUE(conn_.connect("127.0.0.1", static_cast<uint16_t>(port_), 15000));
        // Polls the core's log for the end of its start-up.
        ASSERT_TRUE(WaitUntil([this] { return log().find("All Inited OK") != std::string::npos; }, 20000))
            << "fiscore did not finish its start-up\n" << log();
    }
    // The settlement place that the sale flows do not send and the cash
    // documents carry, which the core takes at its restart.
    void restartWithSettlementPlace()
    {
        ASSERT_EQ(0, command(0x12, {"85", "0", "Shop"}).error);
        stopCore();
        startCoreD();
    }
    void stopCore()
    {
        conn_.close();
        proc_.stop();
        ::unlink(root_.at("/mordix.log").c_str());
    }
    void killCore()
    {
        conn_.close();
        proc_.kill9();
        proc_.stop();
        ::unlink(root_.at("/mordix.log").c_str());
    }
    void registerRecord()
    {
        std::string reg = root_.readFile("/solum_memory_files/solum_registration.bin");
        ASSERT_EQ(356u, reg.size());
        reg.replace(15, 16, fiscal::kRegNumber);
        reg.replace(33, 12, fiscal::kInn);
        reg[53] = 1;  // general taxation
        reg[54] = static_cast<char>(workModes());
        reg[156] = static_cast<char>((static_cast<uint8_t>(reg[156]) & 0x80) | (agentKinds() & 0x7F));
        reg[170] = static_cast<char>(ffd());
        reg.replace(171, 16, fiscal::kFnNumber);
        uint8_t sum = 0x35;
        for (size_t i = 0; i + 1 < reg.size(); ++i)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(reg[i]));
        reg.back() = static_cast<char>(sum);
        root_.writeFile("/solum_memory_files/solum_registration.bin", reg);
    }
    // Stopped before the root goes (a member of the base class).
    std::unique_ptr<fiscal::FormatPauseJumper> jumper_;
    void registerFn()
    {
        FnLink fn(root_.at("/dev/i2c-0"));
        ASSERT_TRUE(fn.ok());
        ASSERT_EQ(0, fn.exchange(0x02, {0}));
        const uint8_t version = ffd() == 3 ? 4 : 2;  // tag 1209: 2 is 1.05, 4 is 1.1
        ASSERT_EQ(0, fn.exchange(0x07, {0xB9, 0x04, 0x01, 0x00, version}));
        time_t now = ::time(nullptr);
        struct tm t;
        localtime_r(&now, &t);
        Bytes end = {static_cast<uint8_t>(t.tm_year - 100), static_cast<uint8_t>(t.tm_mon + 1),
                     static_cast<uint8_t>(t.tm_mday), static_cast<uint8_t>(t.tm_hour),
                     static_cast<uint8_t>(t.tm_min)};
        end.insert(end.end(), fiscal::kInn, fiscal::kInn + 12);
        const std::string number = std::string(fiscal::kRegNumber) + "    ";
        end.insert(end.end(), number.begin(), number.end());
        end.push_back(1);  // general taxation
        end.push_back(workModes());
        ASSERT_EQ(0, fn.exchange(0x03, end));
    }
    // The storage's last document number, read with the core stopped.
    uint32_t lastFd()
    {
        FnLink fn(root_.at("/dev/i2c-0"));
        Bytes status;
        EXPECT_EQ(0, fn.exchange(0x30, {}, &status));
        return status.size() >= 30
                   ? static_cast<uint32_t>(fiscal::Le(Bytes(status.begin() + 26, status.begin() + 30)))
                   : 0;
    }
    // The TLVs of an archived document and its type, read with the core stopped.
    std::vector<fiscal::Tlv> archived(uint32_t fd, uint16_t* type = nullptr)
    {
        FnLink fn(root_.at("/dev/i2c-0"));
        EXPECT_TRUE(fn.ok());
        Bytes answer;
        Bytes tlvs;
        EXPECT_EQ(0, fn.archivedDocument(fd, tlvs, &answer));
        if (type)
            *type = answer.size() >= 2 ? static_cast<uint16_t>(answer[0] | (answer[1] << 8)) : 0;
        return fiscal::Parse(tlvs);
    }
    // The printed text; with its line ends as "\n" when asked.
    std::string paper(bool plainLineEnds = false) const
    {
        std::string text = root_.readFile("/printer_UTF8.txt");
        if (plainLineEnds)
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
    bool onPaper(const std::string& text) const { return paper().find(text) != std::string::npos; }
    // The extended error code of the last command.
    int ext()
    {
        Reply r = command(0x06, {"1"});
        return r.fields.size() >= 2 ? std::stoi(r.fields[1]) : -1;
    }
    // Field n of an information request.
    std::string info(uint8_t code, const std::string& request, size_t n)
    {
        Reply r = command(code, {request});
        return r.fields.size() > n ? r.fields[n] : "?";
    }
    // A sale receipt of 1.5 x 10.00 left open.
    void openSale(const std::string& kind = "2")
    {
        ASSERT_EQ(0, command(0x30, {kind, "1", fiscal::kCashier}).error);
        ASSERT_EQ(0, command(0x42, {fiscal::kGoods, "", "1.5", "10.00", "0"}).error);
    }
    // A sale of 15.00 paid with 20.00 in cash, closed.
    void sale()
    {
        openSale();
        ASSERT_EQ(0, command(0x44, {}).error);
        ASSERT_EQ(0, command(0x47, {"0", "20.00"}).error);
        ASSERT_EQ(0, command(0x31, fiscal::kPlace).error);
    }
};

// A registered register whose paper goes to the printer simulator (which
// keeps every page under /paper) instead of the core's text file.
class PrintedRegister : public FiscalRegister {
protected:
    std::vector<std::string> coreArgs() const override { return {}; }
    void prepareRoot() override { fiscal::StartPrintsim(printsim_, root_, env()); }
    ChildProcess printsim_;
};
