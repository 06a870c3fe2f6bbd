/*
 * Runs a card library against a simulated bank host and a simulated payment terminal, both
 * separate processes working under one temporary root. Tests call the library through a table of
 * function pointers, while the simulators leave their ports, packets and requests in files below
 * the root, which the reading methods parse afresh on each call. The bank has to start before the
 * terminal, because the terminal's arguments carry the bank's port; init() then writes the
 * library's configuration, and exec() runs an operation. Library time is manual, so a test moves
 * it itself, whereas waits for the simulators poll with a limit.
 */
#include "cardlink_fixture.h"

#include "cabsim/test_pki.h"
#include "cardlink/flog.h"
#include "platform/ticks.h"

#include <csignal>
#include <ctime>
#include <dlfcn.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

CardLinkApi CardLinkApi::Linked()
{
    CardLinkApi api;
    api.init = initResources;
    api.free = freeResources;
    api.exec = execOperation;
    api.execAdd = execAddOperation;
    api.result = getResult;
    return api;
}

// Tries all five names before returning, so `error` lists each one that is missing. The verdict is
// whether `error` is empty, so it must be empty on entry. The handle stays open because the
// pointers in `api` lead into the loaded library.
bool CardLinkApi::Loaded(const std::string& path, CardLinkApi& api, std::string& error)
{
    // RTLD_NOW makes an unresolved function fail here and not in the middle of an operation;
    // RTLD_LOCAL keeps the library's names from serving libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = ::dlerror();
        return false;
    }
    auto take = [&](const char* name, auto& slot) {
        void* sym = ::dlsym(handle, name);
        if (!sym)
            error += std::string(" missing ") + name;
        // decltype(slot) is a reference type, so the reference is stripped to get the function
        // pointer type to cast to.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(sym);
    };
    take("initResources", api.init);
    take("freeResources", api.free);
    take("execOperation", api.exec);
    take("execAddOperation", api.execAdd);
    take("getResult", api.result);
    return error.empty();
}

// Building a std::string from a null pointer is undefined, so null gets a visible text that also
// differs from an empty result.
std::string ResultText(const char* text) { return text ? text : "<null>"; }

std::string Field(const paxsim::Fields& f, int number)
{
    const std::string* v = paxsim::Find(f, number);
    return v ? *v : "<none>";
}

void CardLinkFlow::SetUp()
{
    root_ = std::make_unique<TestRoot>();
    root_->mkdirs("/Varno");
    root_->mkdirs("/dev");
    char buf[4096];
    cwd_ = ::getcwd(buf, sizeof buf) ? buf : "/";
    // The library writes its daily log in the working directory.
    ASSERT_EQ(::chdir(root_->path().c_str()), 0);
    Platform_TicksSetManual(true);
}

void CardLinkFlow::TearDown()
{
    // Only an init that returned 1 is undone, and this happens while both simulators are still
    // running.
    if (inited_)
        api_.free();
    pax_.stop();
    bank_.stop();
    Platform_TicksSetManual(false);
    (void)!::chdir(cwd_.c_str());
    // The root goes last, after the process has left it as its working directory.
    root_.reset();
}

// Returns the port the host chose to publish, or 0 with a recorded failure if none appeared.
// EXPECT is used because the ASSERT macros cannot return from a function with a value.
int CardLinkFlow::startBank(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"--root", root_->path()};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_TRUE(bank_.start("bankhostsim", all, root_->path(), {}, root_->at("/bankhostsim.out"),
                            root_->at("/bankhostsim.err")));
    const std::string portFile = root_->at("/bankhostsim/port");
    // The port file is written once the host listens: nothing else tells.
    EXPECT_TRUE(WaitUntil([&] { return !ReadWholeFile(portFile).empty(); }, 10000));
    return std::atoi(ReadWholeFile(portFile).c_str());
}

int CardLinkFlow::startPax(const std::vector<std::string>& args, bool tcp)
{
    std::vector<std::string> all = {"--root", root_->path()};
    if (tcp)
        all.insert(all.end(), {"--tcp", "0"});
    else
        all.insert(all.end(), {"--dev", "ttyACM0"});
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_TRUE(pax_.start("paxsim", all, root_->path(), {}, root_->at("/paxsim.out"), root_->at("/paxsim.err")));
    // The device link or the port file appears once the terminal serves.
    const std::string ready = tcp ? root_->at("/paxsim/port") : root_->at("/dev/ttyACM0");
    struct stat st;
    // lstat looks at the device link itself and not at its target. A port file must also have
    // content, since it can exist before the number is in it.
    EXPECT_TRUE(WaitUntil([&] { return ::lstat(ready.c_str(), &st) == 0 && (!tcp || st.st_size > 0); }, 10000));
    return tcp ? std::atoi(ReadWholeFile(ready).c_str()) : 0;
}

void CardLinkFlow::allowLoopback()
{
    root_->writeFile("/Varno/deploy.conf", "bankHostAllow=127.0.0.1\n");
    ::chmod(root_->at("/Varno/deploy.conf").c_str(), 0600);
}

int CardLinkFlow::startRelay(const std::vector<std::string>& bankArgs, const std::vector<std::string>& paxArgs)
{
    const int bankPort = startBank(bankArgs);
    allowLoopback();
    std::vector<std::string> args = {"--bank", "127.0.0.1:" + std::to_string(bankPort)};
    args.insert(args.end(), paxArgs.begin(), paxArgs.end());
    startPax(args);
    return bankPort;
}

// Built once per process, at the first call. A failure is kept too: later callers get an empty
// path, and only the first test records the error.
const std::string& CardLinkFlow::pki()
{
    static const std::string dir = [] {
        std::string error;
        const bool made = cabsim::TestPki(TEST_PKI_SCRIPT, TEST_PKI_DIR, error);
        EXPECT_TRUE(made) << error;
        return made ? std::string(TEST_PKI_DIR) : std::string();
    }();
    return dir;
}

int CardLinkFlow::startTlsRelay(const std::vector<std::string>& bankArgs, const std::vector<std::string>& paxArgs,
                                const std::string& cert, const std::string& host)
{
    const std::string& dir = pki();
    std::vector<std::string> bank = {"--tls-cert", dir + "/" + cert + ".pem", "--tls-key", dir + "/" + cert + ".key",
                                     "--tls-ca", dir + "/ca.pem"};
    bank.insert(bank.end(), bankArgs.begin(), bankArgs.end());
    const int bankPort = startBank(bank);
    allowLoopback();
    std::vector<std::string> pax = paxTlsArgs(host, bankPort);
    pax.insert(pax.end(), paxArgs.begin(), paxArgs.end());
    startPax(pax);
    return bankPort;
}

std::vector<std::string> CardLinkFlow::paxTlsArgs(const std::string& host, int port)
{
    const std::string& dir = pki();
    return {"--bank", host + ":" + std::to_string(port), "--tls-ca", dir + "/ca.pem", "--tls-cert", dir + "/client.pem",
            "--tls-key", dir + "/client.key"};
}

std::vector<std::string> CardLinkFlow::handshakes() const
{
    std::vector<std::string> out;
    std::ifstream in(root_->at("/bankhostsim/tls.log"));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// `lines` go below the [Terminal] heading as they are, so each needs its own line break.
int CardLinkFlow::init(const std::string& lines)
{
    root_->writeFile("/Varno/ss.cfg", "[Terminal]\n" + lines);
    const int rc = api_.init(root_->at("/Varno/ss.cfg").c_str());
    // Once set, the flag survives a later init that fails, so TearDown still frees the first one.
    inited_ = inited_ || rc == 1;
    return rc;
}

int CardLinkFlow::exec(int code, int amount, const std::string& auth, const std::string& rrn)
{
    OP_PARAMS p{};
    p.amount = amount;
    // snprintf cuts text that is too long for the field and still terminates it.
    std::snprintf(p.auth_code, sizeof p.auth_code, "%s", auth.c_str());
    std::snprintf(p.ref_num, sizeof p.ref_num, "%s", rrn.c_str());
    return api_.exec(code, &p);
}

// The return code is held back so that the log setting is changed again before the caller goes on.
int CardLinkFlow::execLogged(int level, int amount)
{
    setlog("_all", level);
    const int rc = exec(1, amount);
    setlog("_", 0);
    return rc;
}

// These are all checks for absence, so an empty log passes; a caller must show separately that
// something was logged.
void CardLinkFlow::expectNoCardData(const std::string& log)
{
    EXPECT_EQ(log.find("4276380012345678"), std::string::npos);
    // Slips and the relayed host data go to the log as lengths only.
    EXPECT_EQ(log.find(paxsim::ToCp1251("КОПИЯ КЛИЕНТА")), std::string::npos);
    // This text holds the amount 150, so the check means something only for an operation with that
    // amount.
    EXPECT_EQ(log.find("AUTH;1;150;643"), std::string::npos);
    EXPECT_EQ(log.find("RRN=000000271828"), std::string::npos);
}

// The operation stays on the calling thread while `driver` acts beside it. The driver must end by
// itself, or join() waits without limit.
int CardLinkFlow::runWith(const std::function<int()>& op, const std::function<void()>& driver)
{
    std::thread side(driver);
    const int rc = op();
    side.join();
    return rc;
}

// Waits until the terminal has received `eots` EOTs in total, counted from the start of its record
// and not from this call. With a second exchange in the same test, the number must therefore
// include those of the first.
void CardLinkFlow::endExchange(size_t eots)
{
    const bool ended = waitRecords(
        [&](const std::vector<paxsim::LineRecord>& r) {
            size_t n = 0;
            for (const auto& x : r)
                n += x.in && x.kind == paxsim::Unit::Eot;
            return n >= eots;
        });
    if (!ended) {
        ADD_FAILURE() << "the exchange did not end";
        // Pushes the manual clock far ahead so that an operation still waiting on it can expire
        // and the test can finish.
        Platform_TicksAdvance(1000000);
    }
}

std::vector<paxsim::LineRecord> CardLinkFlow::records() const
{
    return paxsim::ReadLineRecords(root_->at("/paxsim/packets.log"));
}

std::vector<LinePacket> CardLinkFlow::packets(bool in) const
{
    std::vector<LinePacket> out;
    for (const auto& r : records()) {
        if (r.in != in || r.kind != paxsim::Unit::Stx)
            continue;
        LinePacket p;
        p.record = r;
        std::string error;
        // A packet that does not parse is kept with `valid` false, so tests can see it and the
        // order stays whole.
        p.valid = paxsim::ParseStx(r.bytes, p.fields, error);
        out.push_back(p);
    }
    return out;
}

size_t CardLinkFlow::count(bool in, paxsim::Unit kind) const
{
    size_t n = 0;
    for (const auto& r : records())
        n += r.in == in && r.kind == kind;
    return n;
}

bool CardLinkFlow::waitRecords(const std::function<bool(const std::vector<paxsim::LineRecord>&)>& done, int ms) const
{
    return WaitUntil([&] { return done(records()); }, ms);
}

// Picks the packets received by the terminal that have code 63, name `command` in field 65 and
// carry field 67. A missing field 65 reads as -1 and so matches no ordinary command.
std::vector<paxsim::Fields> CardLinkFlow::answersTo(int command) const
{
    std::vector<paxsim::Fields> out;
    for (const auto& p : packets(true))
        if (p.code() == 63 && paxsim::FindInt(p.fields, 65, -1) == command && paxsim::Find(p.fields, 67))
            out.push_back(p.fields);
    return out;
}

std::vector<std::string> CardLinkFlow::bankRequests() const
{
    std::vector<std::string> out;
    std::ifstream in(root_->at("/bankhostsim/requests.log"));
    std::string connection, hex, bytes;
    // Each record is two words, the connection and the bytes in hex; records whose hex does not
    // decode are left out.
    while (in >> connection >> hex)
        if (paxsim::Unhex(hex, bytes))
            out.push_back(bytes);
    return out;
}

std::string CardLinkFlow::dailyLog() const
{
    const std::time_t t = std::time(nullptr);
    struct tm tm;
    ::localtime_r(&t, &tm);
    char name[32];
    // tm_mon counts from 0, hence the 1 added: 5 March gives /0305.log, in local time.
    std::snprintf(name, sizeof name, "/%02d%02d.log", tm.tm_mon + 1, tm.tm_mday);
    return ReadWholeFile(root_->path() + name);
}

bool CardLinkFlow::waitLogLine(const std::string& line) const
{
    // Finds the text anywhere after the [L0] mark, so a logged line that merely begins with `line`
    // is enough.
    return WaitUntil([&] { return dailyLog().find("[L0] " + line) != std::string::npos; }, 10000);
}

std::string CardLinkFlow::paxLog() const { return ReadWholeFile(root_->at("/paxsim/paxsim.log")); }

// No result at all counts as zeroed. For the text fields an empty string suffices; bytes after the
// first are not looked at.
bool CardLinkFlow::zeroedResult() const
{
    const OP_RESULT* r = api_.result();
    if (!r)
        return true;
    return r->status == 0 && !r->auth_code[0] && !r->ref_num[0] && !r->pan[0] && !r->receipt && !r->host_rc[0];
}

// The ull suffix makes the multiplication 64 bits wide, and the extra tick puts the clock past a
// deadline of exactly that length, not just on it.
void CardLinkFlow::advanceSeconds(int seconds) { Platform_TicksAdvance(Platform_MsToTicks(seconds * 1000ull) + 1); }
