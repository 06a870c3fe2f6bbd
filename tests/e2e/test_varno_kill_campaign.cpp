// Kills during a sale, over and over: a running Varno sells one cash receipt
// a round (a free-price line of a sum no other round has) and the test kills
// Varno or the fiscal core with SIGKILL at a point of its fiscalization:
// Varno's own power-cut points (its backup written, the close answered,
// LAST_FD saved), right after the module has taken the receipt's close, or a
// random moment after the payment's Enter. What was killed is started again
// as the fixture starts it and the register is settled as a cashier would:
// the login, a receipt the start offers again, Enter on the retry screen. At
// the end of a round Varno (idle) is killed and the core stopped, and the
// module's documents, receiptsDb.db and countersDb.db must agree: every
// receipt the module holds is one stored row (not a backup) with its number,
// fiscal sign, sum and date, no row names a document the module lacks, no
// sale is in the module twice, and the counters equal the module's shift
// totals. Each fault is told once, with the round, the kill point and the
// seed it came with.
//
// VARNO_KILL_ROUNDS sets the number of rounds (3 by default; the long
// campaign runs 500), VARNO_KILL_SEED the random sequence (fixed by default,
// from the clock when only the rounds are given; always printed),
// VARNO_KILL_POINTS takes the rounds' points from a list of their numbers in
// kPoints ("0,5": the core's kills after the module's close) to replay one
// kind, VARNO_KILL_VERBOSE prints each round.
#include "varno_sale_fixture.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

enum class Victim { kVarno, kCore };

struct KillPoint {
    const char* name;
    Victim victim;
    const char* at;    // Varno's own point (VARNO_KILL_AT), or ""
    bool fromClose;    // the moment counts from the module's close of the receipt
    int spreadMs;      // the kill comes within this many ms of that moment
};

// Every point in every eight rounds; CI's short run takes the first three.
const KillPoint kPoints[] = {
    {"fiscore right after the module's close", Victim::kCore, "", true, 0},
    {"Varno after the close's answer", Victim::kVarno, "closed", false, 0},
    {"fiscore during the fiscalization", Victim::kCore, "", false, 1500},
    {"Varno during the fiscalization", Victim::kVarno, "", false, 1500},
    {"Varno after its backup", Victim::kVarno, "backup", false, 0},
    {"fiscore soon after the module's close", Victim::kCore, "", true, 300},
    {"Varno after LAST_FD", Victim::kVarno, "lastfd", false, 0},
    {"Varno soon after the module's close", Victim::kVarno, "", true, 300},
};
constexpr size_t kPointCount = sizeof kPoints / sizeof kPoints[0];

// One round's sale: its sum in roubles names it in the module.
struct Sale {
    const KillPoint* point;
    int killMs;
    bool shown = false;  // the change screen came for it
};

// A document of the module, as its archive gives it (0x40).
struct ModuleDoc {
    uint32_t fd = 0;
    uint8_t type = 0;
    uint8_t operation = 0;
    uint32_t fpd = 0;
    uint64_t total = 0;
    std::array<uint8_t, 5> when{};  // year, month, day, hour, minute
};

std::vector<std::string> Split(const std::string& text, char by)
{
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by))
        out.push_back(part);
    return out;
}

std::string Two(int v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02d", v % 100);
    return text;
}

class VarnoKillCampaign : public VarnoSale {
protected:
    // fnsim logs every command it answered (its -v): the module's close of a
    // receipt is a kill moment.
    bool jumpsFormatPauses() const override { return true; }
    void SetUp() override
    {
        const char* seed = std::getenv("VARNO_KILL_SEED");
        const char* rounds = std::getenv("VARNO_KILL_ROUNDS");
        // CI repeats one sequence; a long run given only its length takes a new one.
        seed_ = seed     ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10))
                : rounds ? static_cast<unsigned>(::time(nullptr))
                         : 20261227u;
        rounds_ = rounds ? std::atoi(rounds) : 3;
        verbose_ = std::getenv("VARNO_KILL_VERBOSE") != nullptr;
        if (const char* only = std::getenv("VARNO_KILL_POINTS"))
            for (const std::string& n : Split(only, ','))
                if (!n.empty() && static_cast<size_t>(std::atoi(n.c_str())) < kPointCount)
                    points_.push_back(static_cast<size_t>(std::atoi(n.c_str())));
        if (points_.empty())
            for (size_t i = 0; i < kPointCount; ++i)
                points_.push_back(i);
        std::printf("varno kill campaign: seed %u, %d rounds\n", seed_, rounds_);
        rng_.seed(seed_);
        VarnoSale::SetUp();
        // Past the registration the core makes no format queries: the
        // jumper's polls of the module's growing log would only cost time.
        if (jumper_)
            jumper_->stop();
    }

    // The end of Varno's log and of the events: where a round got stuck.
    std::string tail() const
    {
        const std::string log = VarnoLog(root_);
        const std::string& all = events();
        return "Varno's log ends:\n" + log.substr(log.size() > 4000 ? log.size() - 4000 : 0) + "\nthe events end:\n" +
               all.substr(all.size() > 3000 ? all.size() - 3000 : 0);
    }
    std::string replay() const
    {
        return "VARNO_KILL_SEED=" + std::to_string(seed_) + " VARNO_KILL_ROUNDS=" + std::to_string(rounds_);
    }
    std::string where(int round) const
    {
        if (round < 0)
            return "of no round";
        const Sale& s = sales_.at(static_cast<size_t>(round));
        return "in round " + std::to_string(round) + " (" + s.point->name +
               (s.point->spreadMs ? ", " + std::to_string(s.killMs) + " ms" : "") + ")";
    }
    // A fault, told once under its key, counted under its kind.
    void fault(const std::string& kind, const std::string& key, const std::string& text)
    {
        if (!told_.insert(kind + "/" + key).second)
            return;
        ++kinds_[kind];
        ADD_FAILURE() << kind << ": " << text << "; seen after round " << round_ << ", " << replay();
    }

    // How many receipt closes the module has answered so far: its log read
    // on from the last whole line seen, as fnsim only appends.
    size_t moduleCloses()
    {
        std::ifstream in(root_.at("/fnsim.err"), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(fnLogRead_));
        std::ostringstream more;
        more << in.rdbuf();
        const std::string text = more.str();
        const size_t whole = text.rfind('\n');
        if (whole != std::string::npos) {
            closes_ += countOf(text.substr(0, whole + 1), "command 0x16 ");
            fnLogRead_ += whole + 1;
        }
        return closes_;
    }

    // Varno (dying at `killAt`, when given), logged into the sale screen,
    // with what the start does with a backup settled; a round's first start
    // begins a fresh log, which keeps the polls of it short. False when
    // Varno died meanwhile or did not get through.
    bool startAndSettle(const std::string& killAt, bool roundsFirst)
    {
        if (roundsFirst) {
            std::error_code ec;  // none before the first start
            std::filesystem::rename(root_.at("/Varno/logDb.db"), root_.at("/Varno/logDb.prev.db"), ec);
            startsInLog_ = 0;
        }
        startVarno(killAt);
        ++startsInLog_;
        savesDue_ = 0;
        if (!pastOpenDocument())
            return false;
        toPasswordEntry(startsInLog_);
        if (HasFatalFailure())
            return false;
        typePassword(Users::getDefaultCashier().password, "NOTIFICATION_USER");
        if (HasFatalFailure())
            return false;
        const size_t mark = events().size();
        EXPECT_TRUE(session_.pressTaken("KEY_ENTER")) << tail();
        // Polls the log and the events: Varno's restore writes the one and
        // its screen comes in the other.
        enum { kNone, kNoBackup, kRestored, kOffered } found = kNone;
        WaitUntil(
            [&] {
                const std::string log = thisStartsLog();
                if (log.find("restorePurchaseBackup: no purchase backup") != std::string::npos)
                    found = kNoBackup;
                else if (log.find("restorePurchaseBackup fiscalized as") != std::string::npos)
                    found = kRestored;
                else if (eventsHoldAfter(mark, "Чек не напечатан"))
                    found = kOffered;
                return found != kNone || varno_.exitCode(0) != -1;
            },
            30000);
        if (found == kNone) {
            fault("no start", "start" + std::to_string(++startCount_),
                  "Varno's start after " + where(round_) + " ended in no restore step\n" + tail());
            return false;
        }
        if (found == kOffered) {
            ++figures_["receipts offered again at the start"];
            const size_t offered = events().size();
            if (!session_.pressTaken("KEY_ENTER")) {
                ADD_FAILURE() << "Enter on the receipt offered again was not taken " << where(round_) << "\n"
                              << tail();
                return false;
            }
            return settleClose(offered, false);
        }
        if (found == kRestored) {
            ++figures_["receipts completed from the backup at the start"];
            ++savesDue_;
        }
        return true;
    }
    // A receipt the core holds open before its payment was added cannot be
    // closed by the start: it asks, and the cashier goes on without it
    // (Cancel); the backup's receipt is offered again after the login. True
    // once the start has gone on or never asked.
    bool pastOpenDocument()
    {
        enum { kNone, kOn, kAsked } seen = kNone;
        DriveClockUntil(root_, [&] {
            if (eventsHoldAfter(started_, "по №290-ФЗ"))
                seen = kOn;
            else if (eventsHoldAfter(started_, "выполнения"))
                seen = kAsked;
            return seen != kNone;
        });
        if (seen != kAsked)
            return true;
        ++figures_["open documents the start could not close"];
        const size_t logMark = VarnoLog(root_).size() - thisStartsLog().size();
        if (!pressPastCoreMessages("KEY_CANCEL", logMark)) {
            ADD_FAILURE() << "Cancel on the start's unclosed document was not taken " << where(round_) << "\n"
                          << tail();
            return false;
        }
        return true;
    }
    std::string thisStartsLog() const
    {
        const std::string log = VarnoLog(root_);
        size_t at = 0;
        for (size_t n = 0; n < startsInLog_; ++n) {
            const size_t next = log.find("thread update_statusbar_ started", at ? at + 1 : 0);
            if (next == std::string::npos)
                break;
            at = next;
        }
        return log.substr(at);
    }

    // After the Enter that sends a receipt (at `mark` of the events): its
    // end, Enter on each retry screen (three at most). True when the receipt
    // got through: the change screen of a sale, or the start's log of a
    // receipt offered again.
    bool settleClose(size_t mark, bool sale)
    {
        for (int tries = 0;; ++tries) {
            enum { kNone, kDone, kRetry, kDied } outcome = kNone;
            // Polls the events and the log: Varno writes them as the
            // fiscalization goes on.
            WaitUntil(
                [&] {
                    if (sale ? eventsHoldAfter(mark, "Отдайте")
                             : thisStartsLog().find("restorePurchaseBackup printed again") != std::string::npos)
                        outcome = kDone;
                    else if (eventsHoldAfter(mark, "выполнения"))
                        outcome = kRetry;
                    else if (varno_.exitCode(0) != -1)
                        outcome = kDied;
                    return outcome != kNone;
                },
                30000);
            if (outcome == kDone) {
                ++savesDue_;
                if (sale) {
                    sales_.back().shown = true;
                    // The change screen goes with a key; the next receipt starts empty.
                    EXPECT_TRUE(pressFor("KEY_ENTER", "NOTIFICATION_SALE_ENTER_SUM")) << tail();
                }
                return true;
            }
            if (outcome == kDied)
                return false;
            if (outcome == kNone) {
                fault("no end of the fiscalization", "round" + std::to_string(round_),
                      "neither the change screen nor the retry screen came " + where(round_) + "\n" +
                          tail());
                return false;
            }
            if (tries == 3) {
                fault("the retry does not get through", "round" + std::to_string(round_),
                      "the retry screen stays after 3 Enters " + where(round_));
                return false;
            }
            ++figures_["Enters on the retry screen"];
            // The core's errors are told over the screen as well, which drops
            // keys meanwhile: the Enter waits until none can come.
            const size_t logMark = VarnoLog(root_).size() - thisStartsLog().size();
            mark = events().size();
            if (!pressPastCoreMessages("KEY_ENTER", logMark)) {
                ADD_FAILURE() << "Enter on the retry screen was not taken " << where(round_) << "\n" << tail();
                return false;
            }
        }
    }
    // Killed (or gone by itself), with its recorder.
    void stopVarno()
    {
        varno_.kill();
        session_.stop();
    }
    // Until the log of this start tells a write (or its failure) for each
    // receipt it got through, 20 s at most.
    void waitForSaves()
    {
        // Polls the log: the purchase queue's worker writes the store.
        WaitUntil(
            [&] {
                const std::string log = thisStartsLog();
                return countOf(log, "Save receipts in data base OK!") + countOf(log, "is not saved after") >=
                       savesDue_;
            },
            20000);
    }

    // The round's sale, 100 + round roubles in cash, killed at its point.
    // True when Varno is still up after it.
    bool sellAndKill()
    {
        const KillPoint& p = *sales_.back().point;
        const std::string digits = std::to_string(100 + round_);
        std::vector<std::pair<std::string, std::string>> keys;
        std::vector<std::string> pay;
        for (size_t i = 0; i < digits.size(); ++i) {
            keys.push_back({std::string("KEY_") + digits[i], digits.substr(0, i + 1)});
            pay.push_back(std::string("KEY_") + digits[i]);
        }
        typeSum(keys);
        if (HasFatalFailure())
            return false;
        if (!pressFor("KEY_ENTER", "salesListScreen")) {
            ADD_FAILURE() << "the line was not added " << where(round_) << "\n" << tail();
            return false;
        }
        payCash("KEY_ENTER", pay);
        if (HasFatalFailure())
            return false;
        const size_t closes = moduleCloses();
        const size_t mark = events().size();
        press("KEY_ENTER");
        if (*p.at) {
            if (varno_.exitCode(20000) != 128 + SIGKILL)
                fault("kill point not reached", "round" + std::to_string(round_),
                      std::string("Varno did not die at ") + p.at + "\n" + tail());
            return false;
        }
        // Polls the events: the moment counts from the Enter taken.
        if (!WaitUntil([&] { return session_.keyEnd(mark, "KEY_ENTER") != std::string::npos; }, 20000)) {
            ADD_FAILURE() << "the payment's Enter was not taken " << where(round_) << "\n" << tail();
            return false;
        }
        if (p.fromClose) {
            // Polls fnsim's log: the module's close is told in its process.
            if (!WaitUntil([&] { return moduleCloses() > closes; }, 20000))
                fault("no close in the module", "round" + std::to_string(round_),
                      "the module took no close " + where(round_) + "\n" + tail());
        }
        // The scenario's random kill moment within the fiscalization, not a wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(sales_.back().killMs));
        if (p.victim == Victim::kVarno)
            return false;
        killCore();
        // Started again as the fixture starts it; Varno is its client.
        startCoreD();
        conn_.close();
        return settleClose(mark, true) || varno_.exitCode(0) == -1;
    }

    // Reads the documents the module took since the last look (the core is
    // stopped).
    void readModule()
    {
        FnLink fn(root_.at("/dev/i2c-0"));
        ASSERT_TRUE(fn.ok());
        Bytes status;
        ASSERT_EQ(0, fn.exchange(0x30, {}, &status));
        ASSERT_GE(status.size(), 30u);
        const uint32_t last = static_cast<uint32_t>(fiscal::Le(Bytes(status.begin() + 26, status.begin() + 30)));
        for (uint32_t fd = static_cast<uint32_t>(docs_.size()) + 1; fd <= last; ++fd) {
            Bytes doc;
            ASSERT_EQ(0, fn.exchange(0x40, fiscal::Le32(fd), &doc)) << "document " << fd;
            ASSERT_GE(doc.size(), 15u);
            ModuleDoc d;
            d.fd = fd;
            d.type = doc[0];
            std::copy(doc.begin() + 2, doc.begin() + 7, d.when.begin());
            d.fpd = static_cast<uint32_t>(fiscal::Le(Bytes(doc.begin() + 11, doc.begin() + 15)));
            if (d.type == 3 && doc.size() >= 21) {
                d.operation = doc[15];
                d.total = fiscal::Le(Bytes(doc.begin() + 16, doc.begin() + 21));
            }
            docs_.push_back(d);
        }
    }
    // The round of the sale with this sum; -1 for none.
    int roundOf(uint64_t total) const
    {
        const long round = static_cast<long>(total / 100) - 100;
        return total % 100 == 0 && round >= 0 && round < static_cast<long>(sales_.size()) ? static_cast<int>(round)
                                                                                           : -1;
    }
    std::string named(const ModuleDoc& d) const
    {
        return "receipt FD " + std::to_string(d.fd) + " of " + std::to_string(d.total / 100) + "." +
               Two(static_cast<int>(d.total % 100)) + " (the sale " + where(roundOf(d.total)) + ")";
    }

    // The module, the receipt store and the counters against each other.
    void check()
    {
        readModule();
        if (HasFatalFailure())
            return;
        std::map<uint64_t, std::vector<uint32_t>> bySum;
        uint64_t count = 0, total = 0;
        for (const ModuleDoc& d : docs_) {
            if (d.type == 2) {
                count = total = 0;  // the shift's opening
            } else if (d.type == 3 && d.operation == 1) {
                ++count;
                total += d.total;
                bySum[d.total].push_back(d.fd);
            }
        }
        for (const auto& s : bySum)
            if (s.second.size() > 1)
                fault("doubled in the module", std::to_string(s.first),
                      "the sale " + where(roundOf(s.first)) + " is in the module as " +
                          std::to_string(s.second.size()) + " receipts, the first FD " +
                          std::to_string(s.second.front()));
        for (size_t r = 0; r < sales_.size(); ++r)
            if (sales_[r].shown && bySum.count(static_cast<uint64_t>(100 + r) * 100) == 0)
                fault("shown sold, not in the module", std::to_string(r),
                      "the sale " + where(static_cast<int>(r)) + " had its change screen but the module lacks it");

        // The stored receipts: number, sign, sum, date.
        const std::string rows =
            SqliteRows(receiptsDb(), "SELECT FD_NUMBER, FPD_NUMBER, TOTAL_SUM_RECEIPT, DAY, MONTH, YEAR, HOURS, "
                                     "MINUTES, RECEIPT_CREATE_DATE FROM RECEIPTS WHERE IS_BACKUP = 0;");
        if (rows.rfind("error: ", 0) == 0) {
            fault("receipt store unreadable", "rows", rows);
            return;
        }
        std::map<uint32_t, std::vector<std::vector<std::string>>> stored;
        for (const std::string& line : Split(rows, '\n')) {
            const std::vector<std::string> f = Split(line, '|');
            if (f.size() == 9)
                stored[static_cast<uint32_t>(std::strtoul(f[0].c_str(), nullptr, 10))].push_back(f);
        }
        for (const ModuleDoc& d : docs_) {
            if (d.type != 3)
                continue;
            const auto it = stored.find(d.fd);
            const size_t n = it == stored.end() ? 0 : it->second.size();
            if (n == 0) {
                fault("lost from receiptsDb.db", std::to_string(d.fd), named(d) + " is in the module, not in the store");
                continue;
            }
            if (n > 1)
                fault("doubled in receiptsDb.db", std::to_string(d.fd),
                      named(d) + " is in the store " + std::to_string(n) + " times");
            const std::vector<std::string>& f = it->second.front();
            if (f[1] != std::to_string(d.fpd))
                fault("fiscal sign wrong in receiptsDb.db", std::to_string(d.fd),
                      named(d) + " is stored with the sign " + f[1] + ", the module's is " + std::to_string(d.fpd));
            if (f[2] != std::to_string(d.total))
                fault("sum wrong in receiptsDb.db", std::to_string(d.fd),
                      named(d) + " is stored with the sum " + f[2]);
            // Day, month, year, hour and minute as the module dated it.
            const std::string date = Two(d.when[2]) + Two(d.when[1]) + Two(d.when[0]) + Two(d.when[3]) + Two(d.when[4]);
            const std::string fields = Two(std::atoi(f[3].c_str())) + Two(std::atoi(f[4].c_str())) +
                                       Two(std::atoi(f[5].c_str())) + Two(std::atoi(f[6].c_str())) +
                                       Two(std::atoi(f[7].c_str()));
            // The creation text carries the year as the row does: two digits or four.
            const std::string created = f[5].size() == 4 ? date.substr(0, 4) + "20" + date.substr(4) : date;
            if (fields != date || f[8] != created)
                fault("date wrong in receiptsDb.db", std::to_string(d.fd),
                      named(d) + " is stored dated " + f[3] + "." + f[4] + "." + f[5] + " " + f[6] + ":" + f[7] +
                          " (created " + f[8] + "), the module dated it " + date);
        }
        for (const auto& s : stored) {
            const bool known = s.first >= 1 && s.first <= docs_.size() && docs_[s.first - 1].type == 3;
            if (!known)
                fault("stored, not in the module", std::to_string(s.first),
                      "receiptsDb.db holds a receipt FD " + std::to_string(s.first) + " of " + s.second.front()[2] +
                          " kopecks that the module does not hold as a receipt");
        }

        // The counters: the module's shift totals, all of it cash.
        const std::string want = std::to_string(total) + "|" + std::to_string(count) + "|" + std::to_string(total) +
                                 "|" + std::to_string(count) + "\n";
        const std::string got = counters("ADVENT, ADVENT_CNT, CASH, CASH_CNT");
        if (got != want)
            fault("counters off", "round" + std::to_string(round_),
                  "countersDb.db holds (sales, count, cash, count) " + got.substr(0, got.size() - 1) +
                      ", the module's shift " + want.substr(0, want.size() - 1));
        figures_["receipts in the module"] = static_cast<int>(count);
        const std::string backups = SqliteRows(receiptsDb(), "SELECT COUNT(*) FROM RECEIPTS WHERE IS_BACKUP != 0;");
        if (verbose_)
            std::fprintf(stderr, "%s: %zu documents, %s backups left\n", where(round_).c_str(), docs_.size(),
                         backups.substr(0, backups.size() - 1).c_str());
    }

    // The core started again after the round: no fatal state, no document
    // left open for the next start to meet.
    void checkCore()
    {
        const Reply st = command(0x00, {});
        if (st.fields.size() < 3) {
            fault("core status unreadable", "round" + std::to_string(round_), log());
            return;
        }
        if (st.fields[0] != "0")
            fault("core in a fatal state", "round" + std::to_string(round_),
                  "the core's fatal status is " + st.fields[0] + " after " + where(round_));
        if (st.fields[2] != "0")
            fault("document left open in the core", "round" + std::to_string(round_),
                  "the core holds a document in the state " + st.fields[2] + " after " + where(round_));
    }

    unsigned seed_ = 0;
    int rounds_ = 3;
    bool verbose_ = false;
    std::vector<size_t> points_;  // the rounds' kill points, in turn
    size_t fnLogRead_ = 0;        // how far fnsim's log was read
    size_t closes_ = 0;           // the closes found in it
    std::mt19937 rng_;
    int round_ = -1;
    size_t startsInLog_ = 0;
    size_t savesDue_ = 0;  // receipts this start got through
    int startCount_ = 0;
    std::vector<Sale> sales_;
    std::vector<ModuleDoc> docs_;
    std::set<std::string> told_;
    std::map<std::string, int> kinds_;
    std::map<std::string, int> figures_;
};

TEST_F(VarnoKillCampaign, EveryReceiptTheModuleHoldsIsStoredAndCountedOnce)
{
    SCOPED_TRACE(replay());
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);  // the shift is open
    prepareStores();
    for (round_ = 0; round_ < rounds_ && !HasFatalFailure(); ++round_) {
        const auto roundStart = std::chrono::steady_clock::now();
        const KillPoint& p = kPoints[points_[static_cast<size_t>(round_) % points_.size()]];
        sales_.push_back({&p, p.spreadMs ? std::uniform_int_distribution<int>(0, p.spreadMs)(rng_) : 0});
        SCOPED_TRACE(where(round_));
        // False when Varno died at its point while it settled what the start
        // found: the round's kill came there.
        bool up = startAndSettle(p.at, true);
        if (up && !HasFatalFailure())
            up = sellAndKill();
        if (HasFatalFailure())
            break;
        // What was killed, started again and settled.
        if (!up) {
            stopVarno();
            startAndSettle("", false);
            if (HasFatalFailure())
                break;
        }
        // Idle now, once the store has had the worker's writes of this start.
        waitForSaves();
        stopVarno();
        stopCore();
        check();
        startCoreD();
        checkCore();
        if (verbose_)
            std::fprintf(stderr, "round %d: %lld ms\n", round_,
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - roundStart)
                                                    .count()));
    }
    std::printf("varno kill campaign: %d rounds, seed %u\n", round_, seed_);
    for (const auto& f : figures_)
        std::printf("varno kill campaign: %s: %d\n", f.first.c_str(), f.second);
    int faults = 0;
    for (const auto& k : kinds_) {
        faults += k.second;
        std::printf("varno kill campaign: fault '%s': %d\n", k.first.c_str(), k.second);
    }
    std::printf("varno kill campaign: %d faults (%s)\n", faults, replay().c_str());
}

}  // namespace
