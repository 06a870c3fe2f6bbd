// fcday: runs a register's working day through the fiscal core's protocol.
//   fcday [-h host] [-p port] [-t wait-s] [-r | -s] OFD-HOST OFD-PORT
// -r: only the start of work, the OFD server's address and the registration,
// for a register that the main program then works; -s: only the wait for
// the OFD and the summary, once the main program's day is over.
// The register must be formatted (serial number set) and its storage module
// fresh. The day: start of work, the OFD server's address, registration,
// shift opening, a cash receipt with several positions and taxes, a card
// receipt, a return, a cash withdrawal, a correction receipt, an X report
// and a Z report; then it waits until the storage has no message left for
// the OFD and prints every document of the storage with its fiscal sign and
// OFD state. One line per step; a failure names the step, the command and
// the error with its description. Exits 0 when the day ran and every
// document was acknowledged, 1 otherwise.
#include "fcclient/codepage.h"
#include "fcclient/frame.h"
#include "fcclient/regnumber.h"
#include "fcclient/texts.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char* const kCashier = "Иванов";
const char* const kInn = "7701234567";
const char* const kPlace = "Магазин";

struct Failure {
    std::string what;
};

std::string Local(const char* format)
{
    time_t now = ::time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char text[32];
    std::strftime(text, sizeof text, format, &t);
    return text;
}

const char* DocumentName(unsigned type)
{
    switch (type) {
    case 1: return "registration report";
    case 11: return "re-registration report";
    case 2: return "shift opening report";
    case 3: return "receipt";
    case 31: return "correction receipt";
    case 4: return "strict form";
    case 41: return "strict form correction";
    case 5: return "shift closing report";
    case 6: return "storage closing report";
    case 21: return "settlement state report";
    default: return "document";
    }
}

uint32_t HexLe32(const std::string& hex, size_t byteOffset)
{
    if (hex.size() < (byteOffset + 4) * 2)
        return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint32_t>(std::stoul(hex.substr((byteOffset + static_cast<size_t>(i)) * 2, 2),
                                                        nullptr, 16));
    return v;
}

class Day {
public:
    Day(fcclient::Connection& c, int steps) : c_(c), steps_(steps) {}

    void step(const std::string& name) {
        name_ = name;
        std::printf("[%2d/%d] %s\n", ++n_, steps_, name.c_str());
        std::fflush(stdout);
    }
    // Sends one command (fields in UTF-8); a failed reply ends the day.
    fcclient::Reply run(uint8_t code, std::vector<std::string> fields, int timeoutMs = 30000)
    {
        for (auto& f : fields)
            f = fcclient::toCp866(f);
        fcclient::Reply r;
        if (!c_.command(code, fields, r, timeoutMs))
            throw Failure{describe(code) + ": no reply"};
        if (r.error != 0) {
            char text[512];
            std::snprintf(text, sizeof text, "%s: error %02X (%s)", describe(code).c_str(), r.error,
                          fcclient::ErrorText(r.error));
            std::string what = text;
            fcclient::Reply ext;
            if ((r.error == 0x01 || r.error == 0x03) && c_.command(0x06, {"1"}, ext, 5000) && ext.fields.size() >= 2) {
                what += ", extended " + ext.fields[1];
                if (ext.fields.size() >= 3 && !ext.fields[2].empty())
                    what += " (" + fcclient::fromCp866(ext.fields[2]) + ")";
            }
            throw Failure{what};
        }
        for (auto& f : r.fields)
            f = fcclient::fromCp866(f);
        return r;
    }
    const std::string& stepName() const { return name_; }

private:
    std::string describe(uint8_t code) const
    {
        char text[256];
        std::snprintf(text, sizeof text, "step '%s', command %02X (%s)", name_.c_str(), code,
                      fcclient::CommandText(code));
        return text;
    }
    fcclient::Connection& c_;
    int steps_;
    int n_ = 0;
    std::string name_;
};

// Closes the open document and notes its number and fiscal sign.
void Close(Day& day)
{
    fcclient::Reply r = day.run(0x31, {"", "", "", kPlace});
    if (r.fields.size() >= 5 && !r.fields[3].empty())
        std::printf("        document %s, fiscal sign %s\n", r.fields[3].c_str(), r.fields[4].c_str());
}

int Usage()
{
    std::fprintf(stderr, "usage: fcday [-h host] [-p port] [-t wait-s] [-r | -s] OFD-HOST OFD-PORT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    const char* envPort = std::getenv("FISCORE_PORT");
    int port = envPort ? std::atoi(envPort) : 50003;
    int waitSeconds = 120;
    bool registerOnly = false, summaryOnly = false;
    int opt;
    while ((opt = getopt(argc, argv, "h:p:t:rs")) != -1) {
        switch (opt) {
        case 'h': host = optarg; break;
        case 'p': port = std::atoi(optarg); break;
        case 't': waitSeconds = std::atoi(optarg); break;
        case 'r': registerOnly = true; break;
        case 's': summaryOnly = true; break;
        default: return Usage();
        }
    }
    if (argc - optind != 2)
        return Usage();
    const std::string ofdHost = argv[optind], ofdPort = argv[optind + 1];

    fcclient::Connection c;
    if (!c.connect(host, static_cast<uint16_t>(port), 15000)) {
        std::fprintf(stderr, "fcday: cannot connect to %s:%d\n", host.c_str(), port);
        return 1;
    }
    Day day(c, registerOnly ? 3 : summaryOnly ? 2 : 13);
    try {
        if (!summaryOnly) {
            day.step("start of work");
            day.run(0x10, {Local("%d%m%y"), Local("%H%M%S")});

            day.step("the OFD server's address");
            day.run(0x12, {"77", "0", ofdHost});
            day.run(0x12, {"78", "0", ofdPort});

            day.step("registration");
            const std::string serial = day.run(0x02, {"1"}).fields.at(1);
            day.run(0x60, {"1", fcclient::RegistrationNumber("0000000001", kInn, serial), kInn, "1", "0", kCashier,
                           Local("%d%m%y"), Local("%H%M%S"), "ООО Ромашка", "", "Москва, ул. Тверская, 1", "", kPlace,
                           "", "ТестОФД", "7701234560", "kkt@example.com", "www.nalog.gov.ru", "0", "2"},
                    60000);
            if (registerOnly)
                return 0;

            day.step("shift opening");
            day.run(0x23, {kCashier});

            day.step("cash receipt: three positions at 20 %, 10 % and without VAT");
            day.run(0x30, {"2", "1", kCashier});
            day.run(0x42, {"Хлеб", "", "2", "45.50", "0"});
            day.run(0x42, {"Молоко", "", "1", "89.90", "1"});
            day.run(0x42, {"Газета", "", "1", "30.00", "3"});
            day.run(0x44, {});
            day.run(0x47, {"0", "300.00"});
            Close(day);

            day.step("card receipt");
            day.run(0x30, {"2", "1", kCashier});
            day.run(0x42, {"Кофе", "", "1", "250.00", "0"});
            day.run(0x44, {});
            day.run(0x47, {"1", "250.00"});
            Close(day);

            day.step("return of a sale");
            day.run(0x30, {"3", "1", kCashier});
            day.run(0x42, {"Молоко", "", "1", "89.90", "1"});
            day.run(0x44, {});
            day.run(0x47, {"0", "89.90"});
            Close(day);

            day.step("cash withdrawal");
            day.run(0x30, {"5"});
            day.run(0x48, {"Инкассация", "100.00"});
            Close(day);

            day.step("correction receipt");
            day.run(0x58, {kCashier, "100.00", "0", "0", "0", "0", "0", Local("%d%m%y"), "N-1", "", "0", "", "", "", "",
                           "", "R-1"});

            day.step("X report");
            day.run(0x20, {kCashier});

            day.step("Z report");
            day.run(0x21, {kCashier});
        }

        day.step("waiting for the OFD to acknowledge every document");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
        std::string waiting = "?";
        for (;;) {
            waiting = day.run(0x78, {"7"}).fields.at(2);
            if (waiting == "0" || std::chrono::steady_clock::now() > until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        if (waiting != "0")
            throw Failure{"the storage still has " + waiting + " messages for the OFD after " +
                          std::to_string(waitSeconds) + " s"};

        day.step("summary");
        const unsigned last = static_cast<unsigned>(std::stoul(day.run(0x78, {"3"}).fields.at(1)));
        unsigned acknowledged = 0;
        std::printf("documents in the fiscal storage:\n");
        for (unsigned fd = 1; fd <= last; ++fd) {
            fcclient::Reply doc = day.run(0x78, {"11", std::to_string(fd)});
            const bool confirmed = doc.fields.size() >= 1 && doc.fields[0] != "0";
            const std::string hex = doc.fields.size() >= 2 ? doc.fields[1] : "";
            const unsigned type = doc.fields.size() >= 3 ? static_cast<unsigned>(std::atoi(doc.fields[2].c_str())) : 0;
            acknowledged += confirmed;
            std::printf("  %3u  %-24s fiscal sign %10u  OFD: %s\n", fd, DocumentName(type), HexLe32(hex, 9),
                        confirmed ? "acknowledged" : "not acknowledged");
        }
        std::printf("OFD: %u of %u documents acknowledged, %s messages waiting\n", acknowledged, last,
                    waiting.c_str());
        if (acknowledged != last)
            throw Failure{"not every document was acknowledged by the OFD"};
    } catch (const Failure& f) {
        std::fprintf(stderr, "fcday: failed: %s\n", f.what.c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fcday: failed in step '%s': unexpected reply (%s)\n", day.stepName().c_str(), e.what());
        return 1;
    }
    return 0;
}
