// printsim: the thermal printer simulator as a program, for the demo and for
// tests that start programs. Serves the pty until SIGINT/SIGTERM. With
// --root DIR the device is DIR/dev/ttyS10 and every printed document becomes
// DIR/paper/NNNN.txt and DIR/paper/NNNN.png (numbered from 0001, or on from
// the last page already there) as soon as it ends; the document still open
// at exit is written too. --text and --png
// keep the whole roll, rewritten once the paper has been still for a moment
// and again on exit.
#include "printsim/printsim.h"

#include "platform/root.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) { stopRequested = 1; }

printsim::PrinterSim* armedSim = nullptr;

void OnStopAtPrint(int)
{
    if (armedSim)
        armedSim->stopAtNextPrint();
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: printsim [--root DIR] [--device PATH] [--text FILE] [--png FILE] [--width DOTS] [--paper57]\n"
                 "                [--version N] [--state-flags N] [--buffer-full N] [--silent N]\n"
                 "                [--bad-crc N] [--wrong-code N] [--no-paper] [--hold-printing]\n"
                 "                [--overheat] [--not-ready]\n"
                 "  --root DIR: device DIR/dev/ttyS10, one text and one PNG per document in DIR/paper/;\n"
                 "  --device defaults to $REGISTER_ROOT/dev/ttyS10 without --root;\n"
                 "  --paper57: the 57-mm printer (400 dots, fonts of 44 characters a line);\n"
                 "  fault counts apply to the next N answers, -1 for all of them;\n"
                 "  SIGUSR1 makes the process stop itself (SIGSTOP) at the next printing request.\n");
}

bool MakeDir(const std::string& path)
{
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool ParseInt(const char* text, long* out)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 0);
    if (!text[0] || *end)
        return false;
    *out = v;
    return true;
}

// The highest page number among DIR's NNNN.txt and NNNN.png files; 0 when
// there is none. A restarted printer goes on after it instead of printing
// over the earlier pages.
size_t LastPage(const std::string& dir)
{
    size_t last = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return 0;
    while (const struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const size_t dot = name.find('.');
        if (dot < 4 || dot > 9 || (name.substr(dot) != ".txt" && name.substr(dot) != ".png") ||
            name.find_first_not_of("0123456789") != dot)
            continue;
        last = std::max<size_t>(last, std::stoul(name.substr(0, dot)));
    }
    ::closedir(d);
    return last;
}

} // namespace

int main(int argc, char** argv)
{
    enum { kText = 1000, kPng, kWidth, kVersion, kStateFlags, kBufferFull, kSilent, kBadCrc, kWrongCode,
           kNoPaper, kHold, kOverheat, kNotReady, kHelp, kRoot, kPaper57 };
    static const struct option longOptions[] = {
        {"device", required_argument, nullptr, 'd'},
        {"root", required_argument, nullptr, kRoot},
        {"paper57", no_argument, nullptr, kPaper57},
        {"text", required_argument, nullptr, kText},
        {"png", required_argument, nullptr, kPng},
        {"width", required_argument, nullptr, kWidth},
        {"version", required_argument, nullptr, kVersion},
        {"state-flags", required_argument, nullptr, kStateFlags},
        {"buffer-full", required_argument, nullptr, kBufferFull},
        {"silent", required_argument, nullptr, kSilent},
        {"bad-crc", required_argument, nullptr, kBadCrc},
        {"wrong-code", required_argument, nullptr, kWrongCode},
        {"no-paper", no_argument, nullptr, kNoPaper},
        {"hold-printing", no_argument, nullptr, kHold},
        {"overheat", no_argument, nullptr, kOverheat},
        {"not-ready", no_argument, nullptr, kNotReady},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };

    std::string device, textPath, pngPath, root;
    printsim::Options options;
    long bufferFull = 0, silent = 0, badCrc = 0, wrongCode = 0;
    bool noPaper = false, hold = false, overheat = false, notReady = false;
    int opt;
    while ((opt = getopt_long(argc, argv, "d:", longOptions, nullptr)) != -1) {
        long v = 0;
        bool numeric = optarg && ParseInt(optarg, &v);
        switch (opt) {
        case 'd': device = optarg; break;
        case kRoot: root = optarg; break;
        case kPaper57:
            options.paperWidthDots = 400;
            options.narrowFonts = true;
            break;
        case kText: textPath = optarg; break;
        case kPng: pngPath = optarg; break;
        case kNoPaper: noPaper = true; break;
        case kHold: hold = true; break;
        case kOverheat: overheat = true; break;
        case kNotReady: notReady = true; break;
        case kWidth:
        case kVersion:
        case kStateFlags:
        case kBufferFull:
        case kSilent:
        case kBadCrc:
        case kWrongCode:
            if (!numeric) {
                std::fprintf(stderr, "printsim: not a number: %s\n", optarg);
                return 2;
            }
            if (opt == kWidth) options.paperWidthDots = static_cast<int>(v);
            if (opt == kVersion) options.firmwareVersion = static_cast<uint32_t>(v);
            if (opt == kStateFlags) options.stateFlagCount = static_cast<int>(v);
            if (opt == kBufferFull) bufferFull = v;
            if (opt == kSilent) silent = v;
            if (opt == kBadCrc) badCrc = v;
            if (opt == kWrongCode) wrongCode = v;
            break;
        case kHelp: Usage(); return 0;
        default: Usage(); return 2;
        }
    }
    std::string paperDir;
    if (!root.empty()) {
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        paperDir = root + "/paper";
        if (device.empty())
            device = root + "/dev/ttyS10";
        if (!MakeDir(root) || !MakeDir(paperDir)) {
            std::fprintf(stderr, "printsim: cannot create %s\n", paperDir.c_str());
            return 1;
        }
    }
    if (device.empty()) {
        // Never the machine's own /dev: the default lives inside the root.
        if (Platform_Root().empty()) {
            std::fprintf(stderr, "printsim: give --device or set REGISTER_ROOT\n");
            return 2;
        }
        device = Platform_Path("/dev/ttyS10");
    }

    printsim::PrinterSim sim(options);
    // The faults are in place before the device appears: the first request
    // may come at once.
    sim.injectBufferFull(static_cast<int>(bufferFull));
    sim.injectSilence(static_cast<int>(silent));
    sim.injectBadCrc(static_cast<int>(badCrc));
    sim.injectWrongCode(static_cast<int>(wrongCode));
    sim.setNoPaper(noPaper);
    sim.holdPrinting(hold);
    sim.setOverheat(overheat);
    sim.setNotReady(notReady);
    // The handlers are in place before the device appears: a peer may
    // print and stop the program before this thread runs again.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // SIGUSR1: stop at the next printing request (a test's printer dying mid-document).
    armedSim = &sim;
    std::signal(SIGUSR1, OnStopAtPrint);
    std::string error;
    if (!sim.start(device, &error)) {
        std::fprintf(stderr, "printsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("printsim: serving %s\n", device.c_str());
    std::fflush(stdout);

    auto save = [&]() {
        if (!textPath.empty() && !sim.writeText(textPath))
            std::fprintf(stderr, "printsim: cannot write %s\n", textPath.c_str());
        if (!pngPath.empty() && !sim.writePng(pngPath))
            std::fprintf(stderr, "printsim: cannot write %s\n", pngPath.c_str());
    };
    size_t documentsWritten = 0;
    const size_t firstPage = paperDir.empty() ? 1 : LastPage(paperDir) + 1;
    auto saveDocuments = [&]() {
        if (paperDir.empty())
            return;
        for (; documentsWritten < sim.documentCount(); ++documentsWritten) {
            char name[32];
            std::snprintf(name, sizeof name, "/%04zu", firstPage + documentsWritten);
            std::string base = paperDir + name;
            if (!sim.writeDocument(documentsWritten, base + ".txt", base + ".png"))
                std::fprintf(stderr, "printsim: cannot write %s\n", base.c_str());
        }
    };
    save();
    uint64_t saved = sim.changeCount(), seen = saved;
    int quietTicks = 0;
    while (!stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        saveDocuments();
        uint64_t now = sim.changeCount();
        if (now != seen) {
            seen = now;
            quietTicks = 0;
        } else if (now != saved && ++quietTicks >= 2) {
            save();
            saved = now;
        }
    }
    sim.stop();
    sim.endDocument();
    saveDocuments();
    save();
    return 0;
}
