/*
 * Runs bank terminal operations against a simulated terminal and a simulated bank, and records
 * what the library passes to its callbacks. SetUp comes first: it makes the directory tree that
 * startBank and startTerminal need and enters the directory where the library looks for its INI.
 * The callbacks are plain functions, so they record into globals, which SetUp clears for each
 * test. After run, a test compares those globals with the log, the terminal's messages and the
 * bank's requests.
 */
#include "bankterm_fixture.h"

#include "platform/ticks.h"
#include "work_dir.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

std::vector<int> g_statuses;
std::vector<std::string> g_slips;
int g_continues = 0;

namespace {

bool Continue()
{
    ++g_continues;
    return true;
}
// Copies the bytes, since the view does not own them, and goes by the size, so no terminating zero
// is needed.
void Print(StringView slip) { g_slips.emplace_back(slip.data, slip.size); }
void Status(OperationStatuses s) { g_statuses.push_back(s); }

} // namespace

LibraryConfiguration RecordingCallbacks() { return LibraryConfiguration{Continue, Print, Status}; }

void BankTermFlow::SetUp()
{
    root_ = std::make_unique<TestRoot>();
    root_->mkdirs("/Varno");
    root_->mkdirs("/dev");
    char buf[4096];
    cwd_ = ::getcwd(buf, sizeof buf) ? buf : "/";
    // The library reads its INI and writes "log.txt" in the working directory.
    ASSERT_EQ(::chdir(ProgramWorkDir().c_str()), 0);
    // Opened at its end, so the position is the length left by earlier tests; log() returns only
    // what comes after it.
    std::ifstream old(ProgramWorkDir() + "/log.txt", std::ios::ate);
    logStart_ = old ? static_cast<size_t>(old.tellg()) : 0;
    Platform_TicksSetManual(true);
    g_statuses.clear();
    g_slips.clear();
    g_continues = 0;
}

void BankTermFlow::TearDown()
{
    // The simulators stop before the root is released, because the terminal was started on its
    // path.
    terminal_.Stop();
    stopBank();
    Platform_TicksSetManual(false);
    (void)!::chdir(cwd_.c_str());
    root_.reset();
}

int BankTermFlow::startBank()
{
    bank_ = std::make_unique<bankhostsim::BankHostSim>();
    EXPECT_TRUE(bank_->Start()) << bank_->error();
    root_->writeFile("/Varno/deploy.conf", "bankHostAllow=127.0.0.1\n");
    return bank_->port();
}

void BankTermFlow::stopBank()
{
    if (bank_)
        bank_->Stop();
    bank_.reset();
}

void BankTermFlow::writeIni(const std::string& device, int packSize)
{
    std::ofstream(ProgramWorkDir() + "/bankterm_config.ini")
        << "[terminal]\nComPortPath=" << device << "\nBaudRate=115200\nTimeout=100\nPackSize=" << packSize
        << "\n[logger]\nFileSize=4000000\nLevel=debug\n";
}

void BankTermFlow::startTerminal(briselsim::Options options)
{
    // These override whatever the caller set. The pack size expected here must equal the one
    // written to the INI below.
    options.device = "ttyACM1";
    options.expectPackSize = 250;
    std::string error;
    ASSERT_TRUE(terminal_.Start(BinPath("briselsim"), root_->path(), options, &error)) << error;
    // Written after the start, as the device path is taken from the running simulator.
    writeIni(terminal_.devicePath(), 250);
}

std::string BankTermFlow::run(const std::string& request)
{
    const StringView v = RunOperationOnTerminal(StringView{request.data(), request.size()});
    return std::string(v.data, v.size);
}

std::string BankTermFlow::log() const
{
    const std::string all = ReadWholeFile(ProgramWorkDir() + "/log.txt");
    return logStart_ < all.size() ? all.substr(logStart_) : std::string();
}

std::vector<std::string> BankTermFlow::messages(bool fromRegister) const
{
    std::vector<std::string> out;
    for (const auto& r : terminal_.messages())
        if (r.in == fromRegister)
            out.push_back(r.bytes);
    return out;
}

std::vector<std::string> BankTermFlow::bankRequests() const
{
    // Empty once stopBank has released the simulator, so requests must be read before that.
    return bank_ ? bank_->requests() : std::vector<std::string>();
}
