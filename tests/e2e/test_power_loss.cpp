// Power loss, over and over: a client sells receipts and now and then closes
// and reopens the shift while the test kills the fiscal core with SIGKILL
// at random moments; the FN simulator also dies now and then between
// writing a change and answering it. After every kill both are started
// again and the test checks, with the core stopped, that every receipt the
// client saw succeed is in the storage exactly once and no receipt is there
// twice; with the core running, that it answers without a fatal state, that
// the registration record's checksum holds and that its shift counters equal
// the storage's receipts of the shift. At the end the shift must close.
//
// POWER_LOSS_KILLS sets the number of kills (20 by default; the long
// campaign runs 1000), POWER_LOSS_SEED the random sequence,
// POWER_LOSS_FN_PERCENT the module's chance of dying at each change (2),
// POWER_LOSS_VERBOSE shows the client's failed commands.
#include "fiscal_fixture.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <signal.h>

namespace {

using namespace fiscal;

struct Sold {
    uint32_t fd;
    uint32_t fpd;
};

class PowerLoss : public FiscalRegister {
protected:
    void SetUp() override
    {
        const char* seed = std::getenv("POWER_LOSS_SEED");
        seed_ = seed ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : static_cast<unsigned>(::time(nullptr));
        rng_.seed(seed_);
        const char* kills = std::getenv("POWER_LOSS_KILLS");
        kills_ = kills ? std::atoi(kills) : 20;
        FiscalRegister::SetUp();
    }
    // The module, able to die after a change; held off until arm(true).
    void restartFn()
    {
        fnsim_.stop();
        const char* percent = std::getenv("POWER_LOSS_FN_PERCENT");
        std::vector<std::string> args = {"--socket", root_.at("/dev/i2c-0"), "--state", root_.at("/fnsim.state"),
                                         "--fn", kFnNumber, "--crash-after-write",
                                         std::string(percent ? percent : "2") + ":" + std::to_string(rng_() | 1)};
        ASSERT_TRUE(fnsim_.start("fnsim", args, root_.path(), env(), root_.at("/fnsim.log")));
        for (int i = 0; i < 200 && !FnLink(root_.at("/dev/i2c-0")).ok(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        arm(false);
    }
    // The module dies only while the client works: start-up and the checks
    // see a module that keeps its word.
    void arm(bool on)
    {
        if (fnsim_.running())
            ::kill(fnsim_.pid(), on ? SIGUSR1 : SIGUSR2);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // The client: receipts with a unique name each, a shift close after
    // every eighth. Ends when the core goes away.
    void work()
    {
        fcclient::Connection c;
        if (!c.connect("127.0.0.1", static_cast<uint16_t>(port_), 3000))
            return;
        const bool verbose = std::getenv("POWER_LOSS_VERBOSE") != nullptr;
        auto run = [&c, verbose](uint8_t code, const std::vector<std::string>& fields, fcclient::Reply& r) {
            const bool ok = c.command(code, fields, r, 10000);
            if (verbose && (!ok || r.error != 0))
                std::fprintf(stderr, "client: command %02X: %s %02X\n", code, ok ? "error" : "no reply", r.error);
            return ok;
        };
        fcclient::Reply r;
        while (!stop_) {
            if (!run(0x30, {"2", "1", kCashier}, r))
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
            const unsigned n = next_++;
            const std::string name = "P" + std::to_string(n);
            const std::string price = std::to_string(n % 7 + 1) + ".00";
            if (!run(0x42, {name, "", "1", price, "0"}, r))
                return;
            if (r.error == 0 && (!run(0x44, {}, r) || (r.error == 0 && !run(0x47, {"0", price}, r))))
                return;
            if (r.error != 0) {
                if (!run(0x32, {}, r))
                    return;
                continue;
            }
            if (!run(0x31, kPlace, r))
                return;
            if (r.error == 0 && r.fields.size() >= 5) {
                std::lock_guard<std::mutex> lock(mutex_);
                sold_[name] = {static_cast<uint32_t>(std::stoul(r.fields[3])),
                               static_cast<uint32_t>(std::stoul(r.fields[4]))};
            }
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
        for (const auto& s : seen)
            EXPECT_EQ(1, s.second) << "receipt " << s.first << " is in the storage " << s.second << " times";
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& s : sold_) {
            ASSERT_LE(s.second.fd, docs_.size()) << "receipt " << s.first << " was confirmed but is not stored";
            const Doc& d = docs_[s.second.fd - 1];
            EXPECT_EQ(3, d.type) << s.first;
            EXPECT_EQ(s.first, d.name) << "document " << s.second.fd;
            EXPECT_EQ(s.second.fpd, d.fpd) << s.first;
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
    std::mutex mutex_;
    std::map<std::string, Sold> sold_;
    std::vector<Doc> docs_;
};

TEST_F(PowerLoss, ReceiptsSurviveKillsExactlyOnce)
{
    SCOPED_TRACE("POWER_LOSS_SEED=" + std::to_string(seed_));
    // The core keeps its link to the module: both start again together.
    stopCore();
    restartFn();
    startCoreD();
    ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    int fnDeaths = 0, kills = 0, idle = 0;
    for (; kills < kills_ && !HasFatalFailure(); ++kills) {
        stop_ = false;
        conn_.close();  // the core serves one client at a time
        arm(true);
        std::thread client([this] { work(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 1200)(rng_)));
        killCore();
        stop_ = true;
        client.join();
        arm(false);  // also lets the module finish what the core last sent
        if (!fnsim_.running()) {
            ++fnDeaths;
            restartFn();
        }
        // The start-up recovery may still finish what the storage took.
        startCoreD();
        ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error) << log();
        const auto kept = checkCore();
        stopCore();
        const size_t before = docs_.size();
        readArchive();
        checkArchive();
        checkCounters(kept);
        // The register must go on working, not only survive.
        idle = docs_.size() == before ? idle + 1 : 0;
        EXPECT_LT(idle, 40) << "no new document in 40 rounds";
        if (HasFailure())
            break;
        startCoreD();
        ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error) << log();
    }
    // A calm end: the module keeps its word, and the shift closes.
    stopCore();
    fnsim_.stop();
    ASSERT_TRUE(fnsim_.start("fnsim",
                             {"--socket", root_.at("/dev/i2c-0"), "--state", root_.at("/fnsim.state"), "--fn",
                              kFnNumber},
                             root_.path(), env(), root_.at("/fnsim.log")));
    for (int i = 0; i < 200 && !FnLink(root_.at("/dev/i2c-0")).ok(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    startCoreD();
    ASSERT_EQ(0, command(0x10, {LocalText("%d%m%y"), LocalText("%H%M%S")}).error);
    command(0x32, {});  // a document left open by the last kill
    command(0x23, {kCashier});  // the shift, if the last kill left it closed
    EXPECT_EQ(0, command(0x21, {kCashier}).error) << log();
    std::printf("power loss campaign: %d kills of the core, %d of the module, %zu receipts confirmed, %zu documents "
                "in the storage (seed %u)\n",
                kills, fnDeaths, sold_.size(), docs_.size(), seed_);
}

}  // namespace
