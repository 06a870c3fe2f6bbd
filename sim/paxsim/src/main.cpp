// paxsim: the PAX terminal simulator as a program, for tests that start
// programs and for the demo. Serves until SIGINT/SIGTERM; SIGUSR1 sends one
// WAIT packet while the register waits for a reply.
#include "paxsim/paxsim.h"

#include "platform/root.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <pthread.h>
#include <string>

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: paxsim [--root DIR] (--dev NAME | --tcp PORT) [--id TEXT] [--wait N] [--parts N]\n"
                 "              [--bank HOST:PORT] [--bank-request TEXT] [--poll-limit N] [--disconnect-first]\n"
                 "              [--nak N] [--nak-op CODE] [--silent N] [--no-reply N] [--enq N] [--packet-for-ack N]\n"
                 "              [--garbage N] [--bad-crc N] [--bad-record N] [--big70 BYTES] [--slip-bytes N]\n"
                 "              [--full-pan] [--host-answer-bytes N] [--decline N] [--decline-op CODE] [--decline-text TEXT]\n"
                 "              [--tls-ca PEM --tls-cert PEM --tls-key PEM] [--des-key-bytes N] [--garbage-key]\n"
                 "              [--key-field-bytes N] [--bundle-without-cc]\n"
                 "  --root defaults to $REGISTER_ROOT; the terminal appears as DIR/dev/NAME (default\n"
                 "  ttyACM0), or listens on 127.0.0.1:PORT (0: any, written to DIR/paxsim/port);\n"
                 "  fault counts apply to the next N occasions, -1 to all of them; records in DIR/paxsim/.\n");
}

// Takes whole decimal text from -1 to 1000000; -1 is let through because the counts use it for
// "all occasions". "12x" fails since strtol stops at the x, empty text fails on its first
// character, and text too long for a long comes back clamped and so falls outside the range. *out
// is written on success alone, so a refused value leaves the default in place.
bool ParseInt(const char* text, int* out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || v < -1 || v > 1000000)
        return false;
    *out = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The values start at 1000, above any character code, so none can be mistaken for the '?' that
    // getopt_long returns for an unknown option or a missing argument.
    enum { kRoot = 1000, kDev, kTcp, kId, kWait, kParts, kBank, kBankRequest, kPollLimit, kDisconnectFirst,
           kNak, kNakOp, kSilent, kNoReply, kEnq, kPacketForAck, kGarbage, kBadCrc, kBadRecord, kBig70, kSlipBytes, kFullPan,
           kHostAnswerBytes, kDecline, kDeclineOp, kDeclineText, kTlsCa, kTlsCert, kTlsKey, kDesKeyBytes, kGarbageKey, kKeyFieldBytes, kBundleWithoutCc,
           kHelp };
    // With a null flag pointer getopt_long returns the last member, which is what the switch
    // tests. The zeroed entry ends the table and must stay last. An option marked
    // required_argument reaches its case with optarg set; one marked no_argument has none, so its
    // case must not read it.
    static const struct option longOptions[] = {
        {"root", required_argument, nullptr, kRoot}, {"dev", required_argument, nullptr, kDev},
        {"tcp", required_argument, nullptr, kTcp}, {"id", required_argument, nullptr, kId},
        {"wait", required_argument, nullptr, kWait}, {"parts", required_argument, nullptr, kParts},
        {"bank", required_argument, nullptr, kBank}, {"bank-request", required_argument, nullptr, kBankRequest},
        {"poll-limit", required_argument, nullptr, kPollLimit},
        {"disconnect-first", no_argument, nullptr, kDisconnectFirst},
        {"nak", required_argument, nullptr, kNak}, {"nak-op", required_argument, nullptr, kNakOp},
        {"silent", required_argument, nullptr, kSilent},
        {"no-reply", required_argument, nullptr, kNoReply}, {"enq", required_argument, nullptr, kEnq},
        {"packet-for-ack", required_argument, nullptr, kPacketForAck},
        {"garbage", required_argument, nullptr, kGarbage}, {"bad-crc", required_argument, nullptr, kBadCrc},
        {"bad-record", required_argument, nullptr, kBadRecord}, {"slip-bytes", required_argument, nullptr, kSlipBytes},
        {"big70", required_argument, nullptr, kBig70}, {"full-pan", no_argument, nullptr, kFullPan},
        {"host-answer-bytes", required_argument, nullptr, kHostAnswerBytes},
        {"decline", required_argument, nullptr, kDecline}, {"decline-op", required_argument, nullptr, kDeclineOp},
        {"decline-text", required_argument, nullptr, kDeclineText},
        {"tls-ca", required_argument, nullptr, kTlsCa}, {"tls-cert", required_argument, nullptr, kTlsCert},
        {"tls-key", required_argument, nullptr, kTlsKey}, {"des-key-bytes", required_argument, nullptr, kDesKeyBytes},
        {"garbage-key", no_argument, nullptr, kGarbageKey},
        {"key-field-bytes", required_argument, nullptr, kKeyFieldBytes},
        {"bundle-without-cc", no_argument, nullptr, kBundleWithoutCc},
        {"help", no_argument, nullptr, kHelp}, {nullptr, 0, nullptr, 0},
    };
    paxsim::Options options;
    std::string root;
    int opt;
    while ((opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        // Cleared for each option. A case with a plain number sets this pointer and leaves the
        // parsing to the shared check after the switch; a case that deals with its own value
        // leaves it null. A new numeric option needs no more than its pointer here.
        int* number = nullptr;
        switch (opt) {
        case kRoot: root = optarg; break;
        case kDev: options.device = optarg; break;
        case kTcp:
            // ParseInt lets -1 through, so negative ports are refused here: inside Options a
            // negative port has a meaning of its own, which the user reaches by giving 0.
            if (!ParseInt(optarg, &options.tcpPort) || options.tcpPort < 0) {
                std::fprintf(stderr, "paxsim: bad port: %s\n", optarg);
                return 2;
            }
            // A port of 0 in Options means "serve a device, not TCP", so the user's 0 cannot be
            // stored as it stands. "--tcp 0" is stored as -1, and Start turns that back into 0
            // when it asks for a port.
            if (options.tcpPort == 0)
                options.tcpPort = -1;  // any free port
            break;
        case kId: options.terminalId = optarg; break;
        case kWait: number = &options.waitPackets; break;
        case kParts: number = &options.parts; break;
        case kBank: {
            // Field 70 names the host as "host;port".
            std::string bank = optarg;
            const size_t colon = bank.rfind(':');
            if (colon != std::string::npos)
                bank[colon] = ';';
            options.bankHost = bank;
            break;
        }
        case kBankRequest: options.bankRequest = optarg; break;
        case kPollLimit: number = &options.pollLimit; break;
        case kDisconnectFirst: options.disconnectFirst = true; break;
        case kNak: number = &options.nak; break;
        case kNakOp: number = &options.nakOperation; break;
        case kSilent: number = &options.silent; break;
        case kNoReply: number = &options.noReply; break;
        case kEnq: number = &options.enq; break;
        case kPacketForAck: number = &options.packetForAck; break;
        case kGarbage: number = &options.garbage; break;
        case kBadCrc: number = &options.badCrc; break;
        case kBadRecord: number = &options.badRecord; break;
        case kBig70: number = &options.big70; break;
        case kSlipBytes: number = &options.slipBytes; break;
        case kFullPan: options.fullPan = true; break;
        case kHostAnswerBytes: number = &options.hostAnswerBytes; break;
        case kDecline: number = &options.decline; break;
        case kDeclineOp: number = &options.declineOperation; break;
        case kDeclineText: options.declineText = optarg; break;
        case kTlsCa: options.tlsCa = optarg; break;
        case kTlsCert: options.tlsCert = optarg; break;
        case kTlsKey: options.tlsKey = optarg; break;
        case kDesKeyBytes: number = &options.desKeyBytes; break;
        case kGarbageKey: options.garbageKey = true; break;
        case kKeyFieldBytes: number = &options.keyFieldBytes; break;
        case kBundleWithoutCc: options.bundleWithoutCc = true; break;
        case kHelp: Usage(); return 0;
        // getopt_long has already printed what it did not accept. Status 2 stands for a bad
        // command line, 1 further down for a simulator that could not start.
        default: Usage(); return 2;
        }
        if (number && !ParseInt(optarg, number)) {
            std::fprintf(stderr, "paxsim: bad number: %s\n", optarg);
            return 2;
        }
    }
    // An explicit --root wins; the platform's root is asked for when none was given.
    if (root.empty())
        root = Platform_Root();
    if (root.empty()) {
        // Never the machine's own /dev.
        std::fprintf(stderr, "paxsim: give --root or set REGISTER_ROOT\n");
        return 2;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    // Blocked before Start creates the serving thread, because a new thread inherits the mask: the
    // signals then wait for sigwait in this thread. Left unblocked, SIGUSR1 would end the process
    // by its default action. A signal that comes during start-up stays pending until the loop
    // below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    paxsim::PaxSim sim(options);
    std::string error;
    if (!sim.Start(root, &error)) {
        std::fprintf(stderr, "paxsim: %s\n", error.c_str());
        return 1;
    }
    // The port comes from the simulator because the option may be -1; the real number is known
    // once the socket is bound.
    if (options.tcpPort != 0)
        std::printf("paxsim: listening on 127.0.0.1:%d\n", sim.tcpPort());
    else
        std::printf("paxsim: serving %s\n", sim.devicePath().c_str());
    // Output into a pipe is buffered in blocks, so without the flush a test that waits for this
    // line would not see it while the program serves.
    std::fflush(stdout);
    // Signals are taken here as ordinary code, not in a handler, so SendWait and Stop may lock and
    // allocate. Several SIGUSR1 sent before sigwait takes the first can merge into one, giving one
    // WAIT packet.
    for (;;) {
        int signal = 0;
        sigwait(&signals, &signal);
        if (signal != SIGUSR1)
            break;
        sim.SendWait();
    }
    sim.Stop();
    return 0;
}
