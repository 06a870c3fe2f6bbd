// fnsim_bench: the FN simulator's CPU per sale receipt as its archive grows.
//   fnsim_bench [--at N]... [--window W] [--dir DIR]
// Runs, on a fresh module whose state lives in DIR (a new temporary directory
// by default, removed afterwards), the frames a register sends for a sale
// receipt and its trip to the OFD (open, document data, close, status and
// exchange polls, the message read out, the OFD's receipt), and prints the
// module's CPU time (user + system) per receipt over W receipts once the
// archive holds N documents, for each N (default 100 and 10000), then the
// ratio of the last figure to the first. The system part is mostly the
// syncs, and follows the disk's load.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "fnsim/container.h"
#include "fnsim/frame.h"
#include "fnsim/sign.h"
#include "fnsim/simulator.h"
#include "fnsim/tlv.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char kFnNumber[] = "9999078900007777";
const Bytes kShiftDate = {24, 5, 17, 9, 0};
const Bytes kReceiptDate = {24, 5, 17, 12, 0};

struct Cpu {
    double user = 0, system = 0;
};

Cpu CpuNow()
{
    struct rusage u;
    ::getrusage(RUSAGE_SELF, &u);
    return {static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6,
            static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6};
}

// The date, then the texts padded with spaces to their widths, then the bytes.
Bytes Fields(const Bytes& date, std::initializer_list<std::pair<std::string, size_t>> texts, const Bytes& tail)
{
    Bytes out = date;
    for (const auto& t : texts) {
        std::string padded = t.first;
        padded.resize(t.second, ' ');
        out.insert(out.end(), padded.begin(), padded.end());
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// One command through the frame layer; its answer code and data.
struct Module {
    fnsim::Simulator& sim;
    uint8_t Run(uint8_t command, const Bytes& data, Bytes* answer = nullptr)
    {
        const Bytes frame = sim.Exchange(fnsim::BuildRequest(command, data));
        if (frame.size() < 6) {
            std::fprintf(stderr, "fnsim_bench: no answer to 0x%02X\n", command);
            std::exit(1);
        }
        if (answer)
            answer->assign(frame.begin() + 4, frame.end() - 2);
        return frame[3];
    }
    void Ok(uint8_t command, const Bytes& data = {}, Bytes* answer = nullptr)
    {
        const uint8_t code = Run(command, data, answer);
        if (code != 0) {
            std::fprintf(stderr, "fnsim_bench: 0x%02X answered 0x%02X\n", command, code);
            std::exit(1);
        }
    }
};

// The TLVs of a one-position sale as a register sends them.
Bytes SaleData(uint32_t n)
{
    Bytes item;
    fnsim::TlvAddText(item, 1030, "Товар номер " + std::to_string(n % 1000));
    fnsim::TlvAddVln(item, 1079, 12345);
    fnsim::TlvAddText(item, 1023, "\x03\xE8\x03");
    fnsim::TlvAddVln(item, 1043, 12345);
    fnsim::TlvAddByte(item, 1199, 6);
    fnsim::TlvAddByte(item, 1214, 4);
    fnsim::TlvAddByte(item, 1212, 1);
    Bytes tlv;
    fnsim::TlvAddText(tlv, 1021, "Кассир Иванов");
    fnsim::TlvAddText(tlv, 1009, "г. Минск, ул. Примерная, д. 1");
    fnsim::TlvAddText(tlv, 1187, "Магазин");
    fnsim::TlvAddByte(tlv, 1055, 1);
    fnsim::TlvAdd(tlv, 1059, item.data(), item.size());
    fnsim::TlvAddVln(tlv, 1031, 12345);
    fnsim::TlvAddVln(tlv, 1081, 0);
    fnsim::TlvAddVln(tlv, 1105, 12345);
    return tlv;
}

// The first queued message read out, and the OFD's receipt for it.
void SendFirst(Module& m)
{
    Bytes answer;
    m.Ok(0x20, {}, &answer);
    const uint32_t fd = answer[4] | (answer[5] << 8) | (answer[6] << 16) | (uint32_t(answer[7]) << 24);
    m.Ok(0x22, {}, &answer);
    const size_t length = answer[0] | (answer[1] << 8);
    for (size_t offset = 0; offset < length; offset += 512) {
        const size_t piece = length - offset < 512 ? length - offset : 512;
        m.Ok(0x23, {uint8_t(offset), uint8_t(offset >> 8), uint8_t(piece), uint8_t(piece >> 8)});
    }
    m.Ok(0x25);
    Bytes receipt;
    fnsim::TlvAddU32(receipt, 1040, fd);
    m.Ok(0x26, fnsim::BuildContainer(fnsim::kDocOfdReceipt, kFnNumber, fd, receipt, fnsim::KeyOfModule("OFD")));
    m.Ok(0x20);
}

// A sale with the status polls around it, then its trip to the OFD.
void Receipt(Module& m, uint32_t n)
{
    m.Ok(0x30);
    m.Ok(0x15, kReceiptDate);
    m.Ok(0x07, SaleData(n));
    const Bytes total = {0x39, 0x30, 0, 0, 0};
    m.Ok(0x16, Fields(kReceiptDate, {}, {1, total[0], total[1], total[2], total[3], total[4]}));
    m.Ok(0x30);
    m.Ok(0x10);
    SendFirst(m);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<uint32_t> points;
    uint32_t window = 50;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--at" && value) {
            points.push_back(static_cast<uint32_t>(std::strtoul(value, nullptr, 10)));
            ++i;
        } else if (arg == "--window" && value) {
            window = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
            ++i;
        } else if (arg == "--dir" && value) {
            dir = value;
            ++i;
        } else {
            std::fprintf(stderr, "usage: fnsim_bench [--at N]... [--window W] [--dir DIR]\n");
            return 2;
        }
    }
    if (points.empty())
        points = {100, 10000};
    if (window == 0)
        window = 1;
    std::string made;
    if (dir.empty()) {
        char pattern[] = "/tmp/fnsim-bench.XXXXXX";
        if (!::mkdtemp(pattern)) {
            std::perror("fnsim_bench: mkdtemp");
            return 1;
        }
        dir = made = pattern;
    }
    fnsim::Config config;
    config.stateFile = dir + "/fnsim.state";
    config.fnNumber = kFnNumber;
    int result = 0;
    {
        fnsim::Simulator sim(config);
        Module m{sim};
        m.Ok(0x02, {0});
        Bytes reg;
        fnsim::TlvAddByte(reg, 1209, 2);
        fnsim::TlvAddText(reg, 1017, "7701234560");
        m.Ok(0x07, reg);
        m.Ok(0x03, Fields(kShiftDate, {{"7700000000", 12}, {"0000000001012345", 20}}, {1, 0}));
        m.Ok(0x21, {1});
        m.Ok(0x11, kShiftDate);
        m.Ok(0x12);
        SendFirst(m);
        SendFirst(m);
        uint32_t docs = 2;  // the registration and the shift
        std::vector<double> perReceipt;
        for (uint32_t at : points) {
            while (docs < at) {
                Receipt(m, docs);
                ++docs;
            }
            const Cpu start = CpuNow();
            for (uint32_t i = 0; i < window; ++i, ++docs)
                Receipt(m, docs);
            const Cpu end = CpuNow();
            const double user = (end.user - start.user) / window * 1000;
            const double system = (end.system - start.system) / window * 1000;
            perReceipt.push_back(user + system);
            std::printf("fnsim CPU per receipt at %u documents: %.3f ms (user %.3f, system %.3f)\n", at,
                        perReceipt.back(), user, system);
            std::fflush(stdout);
        }
        if (perReceipt.size() > 1 && perReceipt.front() > 0)
            std::printf("fnsim CPU per receipt, %u against %u documents: %.2f times\n", points.back(), points.front(),
                        perReceipt.back() / perReceipt.front());
        if (sim.Snapshot().archive.size() != docs) {
            std::fprintf(stderr, "fnsim_bench: the archive holds %zu documents, expected %u\n",
                         sim.Snapshot().archive.size(), docs);
            result = 1;
        }
    }
    if (!made.empty()) {
        for (const char* name : {"/fnsim.state", "/fnsim.state.archive", "/fnsim.state.tmp"})
            ::unlink((made + name).c_str());
        ::rmdir(made.c_str());
    }
    return result;
}
