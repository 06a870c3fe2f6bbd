// cabsim: the cloud stand-in as a program. Serves on 127.0.0.1 until SIGINT
// or SIGTERM.
//
//   cabsim --root DIR --pki DIR [--port N] [--hub-port N] [--prod-port N]
//          [--cert server|ca2|wrongname] [--pin PIN] [--verdict TEXT]
//          [--account FILE] [--registration-info FILE]
//          [--purchase-verdict TEXT] [--catalogue FILE]
//
// A port of 0 (the default) takes any free one; the ports taken are written
// to DIR/cabsim/ports once all three listen ("https N", "hub N", "prod N").
// The register model's options are its settings that DIR/cabsim/model.json
// leaves out: the PIN a binding takes, the handshake verdict, the account a
// binding names (a JSON file), the registration parameters prepared (a
// JSON file of the "data" object), the "result" a purchase document gets and
// the products a search answers from (a JSON file of a list).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cabsim/server.h"
#include "files.h"
#include "simcommon/serve_until_signal.h"

namespace {

void Usage()
{
    std::fprintf(stderr, "usage: cabsim --root DIR --pki DIR [--port N] [--hub-port N] [--prod-port N] "
                         "[--cert server|ca2|wrongname] [--pin PIN] [--verdict TEXT] [--account FILE] "
                         "[--registration-info FILE] [--purchase-verdict TEXT] [--catalogue FILE]\n");
}

bool Port(const char* text, uint16_t& out)
{
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || n < 0 || n > 65535)
        return false;
    out = static_cast<uint16_t>(n);
    return true;
}

bool Account(const char* path, cabsim::Account& out)
{
    std::string text, error;
    if (!cabsim::ReadFile(path, text) || !cabsim::AccountFromJson(text, out, error)) {
        std::fprintf(stderr, "cabsim: %s: %s\n", path, error.empty() ? "cannot read" : error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    cabsim::Config config;
    // Every argument takes a value.
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        const bool ok = value && ((arg == "--root" && *value && (config.root = value, true)) ||
                                  (arg == "--pki" && *value && (config.pki = value, true)) ||
                                  (arg == "--port" && Port(value, config.port)) ||
                                  (arg == "--hub-port" && Port(value, config.hubPort)) ||
                                  (arg == "--prod-port" && Port(value, config.prodPort)) ||
                                  (arg == "--cert" && cabsim::CertFromText(value, config.cert)) ||
                                  (arg == "--pin" && (config.pin = value, true)) ||
                                  (arg == "--verdict" && (config.verdict = value, true)) ||
                                  (arg == "--account" && Account(value, config.account)) ||
                                  (arg == "--registration-info" && cabsim::ReadFile(value, config.registrationInfo)) ||
                                  (arg == "--purchase-verdict" && (config.purchaseVerdict = value, true)) ||
                                  (arg == "--catalogue" && cabsim::ReadFile(value, config.catalogue)));
        if (!ok) {
            std::fprintf(stderr, "cabsim: bad argument %s\n", arg.c_str());
            Usage();
            return 2;
        }
    }
    if (config.root.empty() || config.pki.empty()) {
        Usage();
        return 2;
    }
    return simcommon::ServeUntilSignal<cabsim::Server>("cabsim", config);
}
