// fnsim: the FN simulator as a program. Serves the module on a Unix socket
// until SIGINT or SIGTERM; the state lives in the state file between runs.
// With --crash-after-write or --crash-before-write (the process ends after a
// changing command's write, or after the command and before its write),
// SIGUSR2 holds the power losses off and SIGUSR1 lets them come again.
// --root DIR serves on DIR/dev/i2c-0 (where the register of that root looks
// for its module) with the state in DIR/fnsim.state, unless --socket or
// --state say otherwise.
//
//   fnsim (--root DIR | --socket PATH --state FILE) [--fn NUMBER] [--ffd 1|2|3] [--serial]
//         [--no-ffd-query] [--error CMD:CODE[:TAG[:COUNT[:SKIP]]]]... [--no-answer N]
//         [--short-answer CMD[:LEN[:COUNT]]]... [--busy-reads N] [--delay-ms MS] [--crash-after-write PERCENT[:SEED]] [--crash-before-write PERCENT[:SEED]] [-v]
//         [--delay-answer CMD:MS[:COUNT]]... [--repeat CMD[:COUNT]]...
// --delay-answer: the first read after CMD waits MS ms (a module slow to write
// that document); --repeat: CMD runs twice, as when the bus repeats a write.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "fnsim/simulator.h"

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: fnsim (--root DIR | --socket PATH --state FILE) [--fn NUMBER] [--ffd 1|2|3] [--serial]\n"
                 "             [--no-ffd-query] [--error CMD:CODE[:TAG[:COUNT[:SKIP]]]]... [--no-answer N]\n"
                 "             [--short-answer CMD[:LEN[:COUNT]]]... [--busy-reads N] [--delay-ms MS] [--crash-after-write PERCENT[:SEED]] [--crash-before-write PERCENT[:SEED]] [-v]\n"
                 "             [--delay-answer CMD:MS[:COUNT]]... [--repeat CMD[:COUNT]]...\n");
}

bool Number(const char* text, long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

struct ErrorSpec {
    long command = -1, code = 0, tag = -1, count = 1, skip = 0;
};

// Reads up to n colon-separated numbers into fields (the first may be "any",
// read as -1); returns how many were read, or 0 when one is not a number.
// Fields past n are not read.
size_t ParseFields(const char* text, long* const* fields, size_t n)
{
    std::string s(text);
    size_t field = 0, start = 0;
    while (field < n) {
        size_t colon = s.find(':', start);
        std::string part = s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (part == "any" && field == 0)
            *fields[0] = -1;
        else if (!Number(part.c_str(), *fields[field]))
            return 0;
        ++field;
        if (colon == std::string::npos)
            return field;
        start = colon + 1;
    }
    return field;
}

bool ParseError(const char* text, ErrorSpec& spec)
{
    long* const fields[] = {&spec.command, &spec.code, &spec.tag, &spec.count, &spec.skip};
    return ParseFields(text, fields, 5) >= 2 && spec.code >= 0 && spec.code <= 255 && spec.command >= -1 &&
           spec.command <= 255 && spec.skip >= 0;
}

struct CommandFaultSpec {
    long command = -1, ms = 0, count = 1;
};

struct ShortSpec {
    long command = -1, length = 0, count = 1;
};

bool ParseShort(const char* text, ShortSpec& spec)
{
    long* const fields[] = {&spec.command, &spec.length, &spec.count};
    return ParseFields(text, fields, 3) >= 1 && spec.command >= -1 && spec.command <= 255 && spec.length >= 0 &&
           spec.length <= 0xFFFF && spec.count >= 1;
}

// CMD:MS[:COUNT] (with `ms`) or CMD[:COUNT].
bool ParseCommandFault(const char* text, bool ms, CommandFaultSpec& spec)
{
    long* const withMs[] = {&spec.command, &spec.ms, &spec.count};
    long* const withoutMs[] = {&spec.command, &spec.count};
    const size_t read = ms ? ParseFields(text, withMs, 3) : ParseFields(text, withoutMs, 2);
    return read >= (ms ? 2u : 1u) && spec.command >= -1 && spec.command <= 255 && spec.count >= 1 &&
           (!ms || spec.ms >= 1);
}

}  // namespace

int main(int argc, char** argv)
{
    fnsim::Config config;
    std::string socketPath, root;
    std::vector<ErrorSpec> errors;
    std::vector<ShortSpec> shortAnswers;
    std::vector<CommandFaultSpec> delayedAnswers, repeats;
    long noAnswer = 0, busyReads = 0, delayMs = 0, crashPercent = 0;
    unsigned long crashSeed = 1;
    bool crashBefore = false;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        if (arg == "--root" && value && *value) {
            root = value;
            ++i;
        } else if (arg == "--socket" && value) {
            socketPath = value;
            ++i;
        } else if (arg == "--state" && value) {
            config.stateFile = value;
            ++i;
        } else if (arg == "--fn" && value && std::strlen(value) == 16) {
            config.fnNumber = value;
            ++i;
        } else if (arg == "--ffd" && value && Number(value, n) && n >= 1 && n <= 3) {
            config.ffdSupported = static_cast<uint8_t>(n);
            ++i;
        } else if (arg == "--serial") {
            config.versionType = 1;
        } else if (arg == "--no-ffd-query") {
            config.ffdQuery = false;
        } else if (arg == "--error" && value) {
            ErrorSpec spec;
            if (!ParseError(value, spec)) {
                std::fprintf(stderr, "fnsim: bad --error %s\n", value);
                return 2;
            }
            errors.push_back(spec);
            ++i;
        } else if (arg == "--short-answer" && value) {
            ShortSpec spec;
            if (!ParseShort(value, spec)) {
                std::fprintf(stderr, "fnsim: bad --short-answer %s\n", value);
                return 2;
            }
            shortAnswers.push_back(spec);
            ++i;
        } else if ((arg == "--delay-answer" || arg == "--repeat") && value) {
            CommandFaultSpec spec;
            const bool delay = arg == "--delay-answer";
            if (!ParseCommandFault(value, delay, spec)) {
                std::fprintf(stderr, "fnsim: bad %s %s\n", arg.c_str(), value);
                return 2;
            }
            (delay ? delayedAnswers : repeats).push_back(spec);
            ++i;
        } else if (arg == "--no-answer" && value && Number(value, noAnswer)) {
            ++i;
        } else if (arg == "--busy-reads" && value && Number(value, busyReads)) {
            ++i;
        } else if (arg == "--delay-ms" && value && Number(value, delayMs)) {
            ++i;
        } else if ((arg == "--crash-after-write" || arg == "--crash-before-write") && value) {
            char* end = nullptr;
            crashPercent = std::strtol(value, &end, 10);
            if (end && *end == ':')
                crashSeed = std::strtoul(end + 1, &end, 10);
            if (!end || *end || crashPercent < 0 || crashPercent > 100) {
                std::fprintf(stderr, "fnsim: bad %s %s\n", arg.c_str(), value);
                return 2;
            }
            crashBefore = arg == "--crash-before-write";
            ++i;
        } else if (arg == "-v") {
            verbose = true;
        } else {
            std::fprintf(stderr, "fnsim: bad argument %s\n", arg.c_str());
            Usage();
            return 2;
        }
    }
    if (!root.empty()) {
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        if (socketPath.empty()) {
            ::mkdir((root + "/dev").c_str(), 0755);  // an existing one is fine
            socketPath = root + "/dev/i2c-0";
        }
        if (config.stateFile.empty())
            config.stateFile = root + "/fnsim.state";
    }
    if (socketPath.empty() || config.stateFile.empty()) {
        Usage();
        return 2;
    }

    // Signals are taken by sigwait below, never by the serving thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    sigaddset(&stopSignals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    fnsim::Simulator sim(config);
    sim.SetVerbose(verbose);
    for (const ErrorSpec& e : errors)
        sim.InjectError(static_cast<int>(e.command), static_cast<uint8_t>(e.code), static_cast<int>(e.tag),
                        static_cast<int>(e.count), static_cast<int>(e.skip));
    for (const ShortSpec& s : shortAnswers)
        sim.InjectShortAnswer(static_cast<int>(s.command), static_cast<int>(s.length), static_cast<int>(s.count));
    for (const CommandFaultSpec& d : delayedAnswers)
        sim.DelayAnswer(static_cast<int>(d.command), static_cast<int>(d.ms), static_cast<int>(d.count));
    for (const CommandFaultSpec& r : repeats)
        sim.InjectRepeat(static_cast<int>(r.command), static_cast<int>(r.count));
    sim.InjectNoAnswer(static_cast<int>(noAnswer));
    sim.SetBusyReads(static_cast<int>(busyReads));
    sim.SetDelayMs(static_cast<int>(delayMs));
    if (crashPercent > 0 && crashBefore)
        sim.SetCrashBeforeWrite(static_cast<int>(crashPercent), static_cast<unsigned>(crashSeed));
    else if (crashPercent > 0)
        sim.SetCrashAfterWrite(static_cast<int>(crashPercent), static_cast<unsigned>(crashSeed));
    if (!sim.Start(socketPath)) {
        std::fprintf(stderr, "fnsim: %s\n", sim.error().c_str());
        return 1;
    }
    // SIGUSR2 holds the injected power losses off, SIGUSR1 lets them come.
    for (int signal = 0; sigwait(&stopSignals, &signal) == 0;) {
        if (signal == SIGUSR1 || signal == SIGUSR2) {
            sim.ArmCrash(signal == SIGUSR1);
            continue;
        }
        break;
    }
    sim.Stop();
    return 0;
}
