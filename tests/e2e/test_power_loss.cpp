// Power loss, over and over: a client sells receipts (several positions,
// discounts, card and mixed payments, returns) and now and then closes and
// reopens the shift while the test cuts the fiscal core off at random moments.
// The rounds take turns at four kinds of cut:
//  - a kill: SIGKILL of the core; the FN simulator also dies now and then
//    between writing a change and answering it;
//  - the module dying before its write: the FN simulator dies now and then
//    after taking a changing command and before writing it;
//  - a power cut: the core and the FN simulator run under the power cut layer
//    (tests/powercut) and both die; what they had not synced is lost;
//  - the printer in the loop: the core prints to the printer simulator and
//    the kill comes soon after a close was sent, between the module's close
//    and the end of the printout.
// The client is a host: a close whose reply it did not get is sent again
// after the restart, and a receipt that then closes must be in the storage
// once. After every cut both programs are started again and the test checks,
// with the core stopped, that every receipt the client saw succeed is in the
// storage exactly once and no receipt is there twice; with the core running,
// that it answers without a fatal state, that the registration record's
// checksum holds and that its shift counters equal the storage's receipts of
// the shift. The register must keep making documents, and at the end the
// shift must close.
//
// POWER_LOSS_KILLS sets the number of rounds (20 by default; the long
// campaign runs 1000), POWER_LOSS_SEED the random sequence (fixed by default,
// from the clock when only the number of rounds is given; always printed),
// POWER_LOSS_FN_PERCENT the module's chance of dying at each change (2),
// POWER_LOSS_VERBOSE shows the client's failed commands.
#include "fiscal_fixture.h"
#include "powercut.h"

#include <array>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <signal.h>
#include <string>

namespace {

using namespace fiscal;

// Whether `signal`, sent to the process `pid`, still waits for it to take it.
bool SignalPending(pid_t pid, int signal)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ShdPnd:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

struct Sold {
    uint32_t fd;
    uint32_t fpd;
};

enum Kind { kKill, kFnBeforeWrite, kPowerCut, kPaper, kKinds };
const char* const kKindNames[kKinds] = {"kill", "module dies before its write", "power cut", "printer in the loop"};
// Every kind in every eight rounds.
const Kind kCycle[] = {kPowerCut, kKill, kPaper, kPowerCut, kFnBeforeWrite, kPaper, kKill, kPowerCut};

struct Figures {
    int rounds = 0;
    int fnDeaths = 0;
    int confirmed = 0;
    int repeatedCounted = 0;  // closes sent again whose document then closed
    int repeatedRefused = 0;  // ... and those the core refused (closed or cancelled before)
    powercut::Cut cut;
};

// Kopecks as the protocol's money text.
std::string Money(long kopecks)
{
    char text[32];
    std::snprintf(text, sizeof text, "%ld.%02ld", kopecks / 100, kopecks % 100);
    return text;
}

class PowerLoss : public FiscalRegister {
protected:
    void SetUp() override
    {
        const char* seed = std::getenv("POWER_LOSS_SEED");
        const char* kills = std::getenv("POWER_LOSS_KILLS");
        // CI repeats one sequence; a long run given only its length takes a new one.
        seed_ = seed    ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10))
                : kills ? static_cast<unsigned>(::time(nullptr))
                        : 20261217u;
        std::printf("power loss campaign: seed %u\n", seed_);
        rng_.seed(seed_);
        kills_ = kills ? std::atoi(kills) : 20;
        FiscalRegister::SetUp();
    }
    // The printer simulator runs throughout; the core uses it in paper rounds.
    void prepareRoot() override
    {
        ASSERT_TRUE(printsim_.start("printsim", {"--root", root_.path()}, root_.path(), env(),
                                    root_.at("/printsim.out")));
        ASSERT_TRUE(WaitForPath(root_.at("/dev/ttyS10"), 5000));
    }
    std::vector<std::string> coreArgs() const override
    {
        if (paper_)
            return {};
        return {"-d"};
    }
    std::map<std::string, std::string> env() const override
    {
        auto e = FiscalRegister::env();
        for (const auto& kv : layer_)
            e[kv.first] = kv.second;
        return e;
    }
    // Programs started while it is set run under the power cut layer.
    void underLayer(const std::string& paths, const std::string& image)
    {
        layer_ = {{"LD_PRELOAD", POWERCUT_PRELOAD}, {"POWERCUT_PATHS", paths}, {"POWERCUT_IMAGE", image}};
    }
    // The module, able to die at a change (before its write or after it);
    // held off until arm(true).
    void restartFn(bool beforeWrite = false)
    {
        fnsim_.stop();
        const char* percent = std::getenv("POWER_LOSS_FN_PERCENT");
        std::vector<std::string> args = {"--socket", root_.at("/dev/i2c-0"), "--state", root_.at("/fnsim.state"),
                                         "--fn", kFnNumber,
                                         beforeWrite ? "--crash-before-write" : "--crash-after-write",
                                         std::string(percent ? percent : "2") + ":" + std::to_string(rng_() | 1)};
        ASSERT_TRUE(fnsim_.start("fnsim", args, root_.path(), env(), root_.at("/fnsim.log")));
        // Polls for fnsim's socket, made in its process.
        for (int i = 0; i < 200 && !FnLink(root_.at("/dev/i2c-0")).ok(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        arm(false);
    }
    // The module dies only while the client works: start-up and the checks
    // see a module that keeps its word.
    void arm(bool on)
    {
        if (!fnsim_.running())
            return;
        const int signal = on ? SIGUSR1 : SIGUSR2;
        ::kill(fnsim_.pid(), signal);
        // Polls /proc until fnsim's sigwait has taken the signal: fnsim
        // answers nothing to it, and sets the switch right after taking it.
        WaitUntil([&] { return !SignalPending(fnsim_.pid(), signal); }, 5000);
    }
    // The first command may wait for the start-up recovery (a printout in
    // paper rounds) on a loaded machine.
    void startChecked()
    {
        startCoreD();
        Reply r;
        ASSERT_TRUE(conn_.command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}, r, 30000)) << log();
        ASSERT_EQ(0, r.error) << log();
    }

    // A receipt's close answered: the document number and fiscal sign it
    // gives are kept against the receipt's name.
    void confirmed(const std::string& name, const fcclient::Reply& r)
    {
        const unsigned long fd = r.fields.size() >= 5 ? std::strtoul(r.fields[3].c_str(), nullptr, 10) : 0;
        if (fd == 0) {
            ADD_FAILURE() << "receipt " << name << " closed without a document number (" << r.fields.size()
                          << " fields)";
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        sold_[name] = {static_cast<uint32_t>(fd), static_cast<uint32_t>(std::stoul(r.fields[4]))};
        ++figures_[kind_].confirmed;
    }

    // The client: receipts with a unique first position name each, a shift
    // close after every eighth. Ends when the core goes away.
    void work()
    {
        fcclient::Connection c;
        if (!c.connect("127.0.0.1", static_cast<uint16_t>(port_), 3000))
            return;
        const bool verbose = std::getenv("POWER_LOSS_VERBOSE") != nullptr;
        bool gone = false;  // a command went unanswered: the core is away
        auto run = [&c, &gone, verbose](uint8_t code, const std::vector<std::string>& fields, fcclient::Reply& r) {
            const bool ok = c.command(code, fields, r, 10000);
            gone = gone || !ok;
            if (verbose && (!ok || r.error != 0))
                std::fprintf(stderr, "client: command %02X: %s %02X\n", code, ok ? "error" : "no reply", r.error);
            return ok;
        };
        fcclient::Reply r;
        if (!unanswered_.empty()) {
            // As a host does: the close whose reply was lost is sent again.
            if (!run(0x31, kPlace, r))
                return;
            if (r.error == 0) {
                confirmed(unanswered_, r);
                ++figures_[kind_].repeatedCounted;
            } else {
                ++figures_[kind_].repeatedRefused;
            }
            unanswered_.clear();
        }
        while (!stop_) {
            const unsigned n = next_;
            const bool refund = n % 5 == 3;
            if (!run(0x30, {refund ? "3" : "2", "1", kCashier}, r))
                return;
            if (r.error == 0x0F) {
                // A shift close cut off by the kill: the cashier repeats it.
                if (!run(0x21, {kCashier}, r) || !run(0x23, {kCashier}, r))
                    return;
                continue;
            }
            if (r.error != 0) {
                // An open document or a closed shift from before the kill.
                if (!run(0x32, {}, r) || !run(0x23, {kCashier}, r))
                    return;
                continue;
            }
            ++next_;
            const std::string name = "P" + std::to_string(n);
            long total = 0;
            bool ok = true;
            for (unsigned i = 0; ok && i <= n % 3; ++i) {
                const long price = static_cast<long>((n + i) % 7 + 1) * 100 + (i ? 50 : 0);
                total += price;
                ok = run(0x42, {i ? name + "-" + std::to_string(i) : name, "", "1", Money(price), "0"}, r);
                ok = ok && r.error == 0;
            }
            ok = ok && run(0x44, {}, r) && r.error == 0;
            if (ok && n % 4 == 1) {
                ok = run(0x45, {"1", "", "0.50"}, r) && r.error == 0;
                total -= 50;
            }
            // Cash (rounded up to a whole rouble, with change), card, or both;
            // refunds by card, whatever the drawer holds.
            const unsigned pay = refund ? 1 : n % 3;
            if (ok && pay == 2) {
                ok = run(0x47, {"1", "1.00"}, r) && r.error == 0;
                ok = ok && run(0x47, {"0", Money(total - 100)}, r) && r.error == 0;
            } else if (ok) {
                ok = run(0x47, {pay == 1 ? "1" : "0", Money(pay == 1 ? total : (total + 99) / 100 * 100)}, r) &&
                     r.error == 0;
            }
            if (gone)
                return;
            if (!ok) {
                if (!run(0x32, {}, r))
                    return;
                continue;
            }
            ++closesSent_;
            if (!run(0x31, kPlace, r)) {
                unanswered_ = name;
                return;
            }
            if (r.error == 0)
                confirmed(name, r);
            if (n % 8 == 7 && (!run(0x21, {kCashier}, r) || !run(0x23, {kCashier}, r)))
                return;
        }
    }

    // Reads the documents the storage took since the last look (the core is
    // stopped): their types, fiscal signs and, for receipts, the position name.
    void readArchive()
    {
        FnLink fn(root_.at("/dev/i2c-0"));
        ASSERT_TRUE(fn.ok());
        Bytes status;
        ASSERT_EQ(0, fn.exchange(0x30, {}, &status));
        ASSERT_GE(status.size(), 30u);
        const uint32_t last = static_cast<uint32_t>(Le(Bytes(status.begin() + 26, status.begin() + 30)));
        for (uint32_t fd = static_cast<uint32_t>(docs_.size()) + 1; fd <= last; ++fd) {
            Bytes doc;
            ASSERT_EQ(0, fn.exchange(0x40, Le32(fd), &doc)) << "document " << fd;
            ASSERT_GE(doc.size(), 15u);
            Doc d;
            d.type = doc[0];
            d.fpd = static_cast<uint32_t>(Le(Bytes(doc.begin() + 11, doc.begin() + 15)));
            if (d.type == 3) {
                Bytes start;
                ASSERT_EQ(0, fn.exchange(0x45, Le32(fd), &start));
                Bytes tlvs;
                for (int i = 0; i < 100; ++i) {
                    Bytes one;
                    if (fn.exchange(0x46, {}, &one) != 0)
                        break;
                    tlvs.insert(tlvs.end(), one.begin(), one.end());
                }
                const std::vector<Tlv> all = Parse(tlvs);
                const Tlv* item = Find(all, 1059);
                const std::vector<Tlv> members = item ? Parse(item->value) : std::vector<Tlv>{};
                const Tlv* name = Find(members, 1030);
                d.name = name ? std::string(name->value.begin(), name->value.end()) : "";
                d.total = Find(all, 1020) ? Le(Find(all, 1020)->value) : 0;
                d.operation = Find(all, 1054) ? static_cast<uint8_t>(Le(Find(all, 1054)->value)) : 0;
            }
            docs_.push_back(d);
        }
    }
    void checkArchive()
    {
        std::map<std::string, int> seen;
        for (const Doc& d : docs_)
            if (d.type == 3)
                ++seen[d.name];
        doubled_ = 0;
        for (const auto& s : seen) {
            doubled_ += s.second > 1;
            EXPECT_EQ(1, s.second) << "receipt " << s.first << " is in the storage " << s.second << " times";
        }
        std::lock_guard<std::mutex> lock(mutex_);
        lost_ = 0;
        for (const auto& s : sold_) {
            const bool stored = s.second.fd >= 1 && s.second.fd <= docs_.size() &&
                                docs_[s.second.fd - 1].type == 3 && docs_[s.second.fd - 1].name == s.first &&
                                docs_[s.second.fd - 1].fpd == s.second.fpd;
            lost_ += !stored;
            EXPECT_TRUE(stored) << "receipt " << s.first << " was confirmed as document " << s.second.fd
                                << " but is not stored as such";
        }
    }
    // With the core running, after its start-up recovery: no fatal state,
    // the record's checksum; returns the shift's sales count and sum.
    std::pair<std::string, uint64_t> checkCore()
    {
        Reply st = command(0x00, {});
        EXPECT_GE(st.fields.size(), 2u);
        EXPECT_EQ("0", st.fields.empty() ? "?" : st.fields[0]) << "fatal state after a restart\n" << log();
        const std::string reg = root_.readFile("/solum_memory_files/solum_registration.bin");
        EXPECT_EQ(356u, reg.size());
        uint8_t sum = 0x35;
        for (size_t i = 0; i + 1 < reg.size(); ++i)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(reg[i]));
        EXPECT_EQ(sum, static_cast<uint8_t>(reg.back())) << "registration record checksum";
        Reply sales = command(0x01, {"7"});
        Reply sums = command(0x01, {"3"});
        uint64_t counted = 0;
        for (size_t i = 1; i < sums.fields.size(); ++i)
            counted += static_cast<uint64_t>(std::llround(std::stod(sums.fields[i]) * 100));
        return {sales.fields.size() >= 2 ? sales.fields[1] : "?", counted};
    }
    // The counters the core kept against the storage's receipts of the shift.
    void checkCounters(const std::pair<std::string, uint64_t>& kept)
    {
        uint64_t count = 0, total = 0;
        for (size_t i = docs_.size(); i-- > 0;) {
            if (docs_[i].type == 2 || docs_[i].type == 5)
                break;
            if (docs_[i].type == 3 && docs_[i].operation == 1) {
                ++count;
                total += docs_[i].total;
            }
        }
        const bool right = std::to_string(count) == kept.first && total == kept.second;
        miscounted_ += !right;
        EXPECT_EQ(std::to_string(count), kept.first) << "sales counted in the shift";
        EXPECT_EQ(total, kept.second) << "sales sums of the shift";
    }

    struct Doc {
        uint8_t type = 0;
        uint8_t operation = 0;
        uint32_t fpd = 0;
        uint64_t total = 0;
        std::string name;
    };
    unsigned seed_ = 0;
    int kills_ = 20;
    std::mt19937 rng_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> next_{0};
    std::atomic<unsigned> closesSent_{0};
    std::mutex mutex_;
    std::map<std::string, Sold> sold_;
    std::vector<Doc> docs_;
    std::string unanswered_;  // the receipt whose close got no reply
    int lost_ = 0, doubled_ = 0, miscounted_ = 0;
    Kind kind_ = kKill;
    std::array<Figures, kKinds> figures_;
    bool paper_ = false;
    std::map<std::string, std::string> layer_;
    ChildProcess printsim_;
};

TEST_F(PowerLoss, ReceiptsSurviveKillsExactlyOnce)
{
    SCOPED_TRACE("POWER_LOSS_SEED=" + std::to_string(seed_));
    // The core keeps its link to the module: both start again together.
    stopCore();
    const std::string coreImage = root_.at("/core.cut"), fnImage = root_.at("/fnsim.cut");
    // Rounds in a row without a new document before the register counts as stuck.
    const int stuck = 8 + kills_ / 50;
    int idle = 0;
    for (int round = 0; round < kills_ && !HasFatalFailure(); ++round) {
        const auto roundStart = std::chrono::steady_clock::now();
        kind_ = kCycle[round % (sizeof kCycle / sizeof kCycle[0])];
        Figures& f = figures_[kind_];
        ++f.rounds;
        // The programs of the round, with what their kind needs.
        if (kind_ == kPowerCut)
            underLayer(root_.at("/fnsim.state"), fnImage);
        restartFn(kind_ == kFnBeforeWrite);
        if (kind_ == kPowerCut)
            underLayer(root_.at("/solum_memory_files/"), coreImage);
        paper_ = kind_ == kPaper;
        startChecked();
        layer_.clear();
        paper_ = false;

        stop_ = false;
        conn_.close();  // the core serves one client at a time
        arm(true);
        const unsigned closes = closesSent_;
        std::thread client([this] { work(); });
        if (kind_ == kPaper) {
            // Soon after a close: the module has closed, the paper runs.
            // Polls the client thread's count of closes.
            for (int i = 0; i < 300 && closesSent_ == closes; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The scenario's random kill moment within the paper's run, not a wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(rng_)));
        } else {
            // The scenario's random kill moment within the client's work, not a wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 2000)(rng_)));
        }
        killCore();
        if (kind_ == kPowerCut) {
            // The whole board loses power: the module too, and what neither synced.
            fnsim_.kill9();
            powercut::Cut core, fn;
            ASSERT_TRUE(powercut::Restore(coreImage, static_cast<uint32_t>(rng_()), &core));
            ASSERT_TRUE(powercut::Restore(fnImage, static_cast<uint32_t>(rng_()), &fn));
            f.cut.removed += core.removed + fn.removed;
            f.cut.restored += core.restored + fn.restored;
            f.cut.truncated += core.truncated + fn.truncated;
            if (std::getenv("POWER_LOSS_VERBOSE"))
                for (const powercut::Cut* cut : {&core, &fn})
                    for (const std::string& path : cut->paths)
                        std::fprintf(stderr, "power cut: %s rolled back\n", path.c_str());
        }
        stop_ = true;
        client.join();
        arm(false);  // also lets the module finish what the core last sent
        if (kind_ != kPowerCut && !fnsim_.running())
            ++f.fnDeaths;
        restartFn();

        // The start-up recovery may still finish what the storage took.
        startChecked();
        const auto kept = checkCore();
        stopCore();
        const size_t before = docs_.size();
        readArchive();
        checkArchive();
        checkCounters(kept);
        // The register must go on working, not only survive.
        idle = docs_.size() == before ? idle + 1 : 0;
        EXPECT_LT(idle, stuck) << "no new document in " << stuck << " rounds";
        if (std::getenv("POWER_LOSS_VERBOSE"))
            std::fprintf(stderr, "round %d (%s): %zu documents, %lld ms\n", round, kKindNames[kind_], docs_.size(),
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - roundStart)
                                                    .count()));
        if (HasFailure())
            break;
    }
    // A calm end: the module keeps its word, and the shift closes.
    fnsim_.stop();
    ASSERT_TRUE(fnsim_.start("fnsim",
                             {"--socket", root_.at("/dev/i2c-0"), "--state", root_.at("/fnsim.state"), "--fn",
                              kFnNumber},
                             root_.path(), env(), root_.at("/fnsim.log")));
    // Polls for fnsim's socket, made in its process.
    for (int i = 0; i < 200 && !FnLink(root_.at("/dev/i2c-0")).ok(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    startChecked();
    if (!unanswered_.empty()) {
        Reply r;
        if (conn_.command(0x31, kPlace, r) && r.error == 0)
            confirmed(unanswered_, r);
    }
    command(0x32, {});  // a document left open by the last kill
    command(0x23, {kCashier});  // the shift, if the last kill left it closed
    EXPECT_EQ(0, command(0x21, {kCashier}).error) << log();
    stopCore();
    readArchive();
    checkArchive();
    int confirmedAll = 0, rounds = 0;
    for (int k = 0; k < kKinds; ++k) {
        const Figures& f = figures_[k];
        confirmedAll += f.confirmed;
        rounds += f.rounds;
        std::printf("power loss campaign, %s: %d rounds, %d receipts confirmed, %d module deaths, closes sent "
                    "again: %d counted, %d refused; files cut back: %d removed, %d restored, %d truncated\n",
                    kKindNames[k], f.rounds, f.confirmed, f.fnDeaths, f.repeatedCounted, f.repeatedRefused,
                    f.cut.removed, f.cut.restored, f.cut.truncated);
    }
    std::printf("power loss campaign: %d rounds, %zu receipts confirmed, %zu documents in the storage; %d lost, %d "
                "doubled, %d rounds miscounted (seed %u)\n",
                rounds, sold_.size(), docs_.size(), lost_, doubled_, miscounted_, seed_);
    EXPECT_GT(confirmedAll, 0) << "no receipt was confirmed at all";
    EXPECT_GE(docs_.size(), static_cast<size_t>(kills_ / 4)) << "too few documents for the rounds run";
}

}  // namespace
