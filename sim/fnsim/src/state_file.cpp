// The simulated module's state file: the saved fields of State, written field
// by field in a fixed order, little-endian, and closed by an FNV-1a checksum
// of everything before it. Texts and byte strings carry their length first.
//
// Saved by Model::Execute after every changing command: the whole file is
// written to "<file>.tmp", synced, renamed over the old one and the directory
// synced, so a crash or a power cut leaves either the old or the new state,
// never a torn one.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fnsim/model.h"

namespace fnsim {

namespace {

// The last byte is the layout version: 2 added the clock offset at the end.
const char kMagic[8] = {'F', 'N', 'S', 'I', 'M', 'S', 'T', 2};
constexpr size_t kVersionByte = 7;

uint32_t Fnv(const uint8_t* bytes, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) {
        h ^= bytes[i];
        h *= 16777619u;
    }
    return h;
}

class Writer {
public:
    void U8(uint8_t v) { out.push_back(v); }
    void U16(uint16_t v) { Uint(v, 2); }
    void U32(uint32_t v) { Uint(v, 4); }
    void U64(uint64_t v) { Uint(v, 8); }
    void Bytes(const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }
    template <size_t N>
    void Fixed(const std::array<uint8_t, N>& a) { Bytes(a.data(), N); }
    void Text(const std::string& s)
    {
        U16(static_cast<uint16_t>(s.size()));
        Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    void Blob(const std::vector<uint8_t>& v)
    {
        U32(static_cast<uint32_t>(v.size()));
        Bytes(v.data(), v.size());
    }
    std::vector<uint8_t> out;

private:
    void Uint(uint64_t v, int width)
    {
        for (int i = 0; i < width; ++i)
            out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
    }
};

class Reader {
public:
    Reader(const std::vector<uint8_t>& in, size_t end) : in_(in), end_(end) {}
    bool ok() const { return ok_; }
    uint8_t U8() { return static_cast<uint8_t>(Uint(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Uint(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Uint(4)); }
    uint64_t U64() { return Uint(8); }
    bool Take(size_t n)
    {
        if (!ok_ || end_ - pos_ < n)
            ok_ = false;
        return ok_;
    }
    template <size_t N>
    void Fixed(std::array<uint8_t, N>& a)
    {
        if (!Take(N))
            return;
        std::memcpy(a.data(), &in_[pos_], N);
        pos_ += N;
    }
    std::string Text()
    {
        size_t n = U16();
        if (!Take(n))
            return std::string();
        std::string s(in_.begin() + pos_, in_.begin() + pos_ + n);
        pos_ += n;
        return s;
    }
    std::vector<uint8_t> Blob()
    {
        size_t n = U32();
        if (!Take(n))
            return {};
        std::vector<uint8_t> v(in_.begin() + pos_, in_.begin() + pos_ + n);
        pos_ += n;
        return v;
    }
    size_t pos() const { return pos_; }
    void Skip(size_t n)
    {
        if (Take(n))
            pos_ += n;
    }

private:
    uint64_t Uint(int width)
    {
        if (!Take(static_cast<size_t>(width)))
            return 0;
        uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v |= static_cast<uint64_t>(in_[pos_ + i]) << (8 * i);
        pos_ += static_cast<size_t>(width);
        return v;
    }
    const std::vector<uint8_t>& in_;
    size_t end_;
    size_t pos_ = 0;
    bool ok_ = true;
};

bool WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool Model::Save()
{
    if (config_.stateFile.empty())
        return true;
    if (!loadError_.empty())
        return false;  // never overwrite a state file that could not be read
    const State& s = state_;
    Writer w;
    w.Bytes(reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic);
    w.Text(s.fnNumber);
    w.U8(s.phase);
    w.U8(s.ffdInUse);
    w.Fixed(s.validTo);
    w.U8(s.regsLeft);
    w.U8(s.regsMade);
    w.Text(s.inn);
    w.Text(s.regNumber);
    w.Text(s.ofdInn);
    w.U8(s.taxSystems);
    w.U8(s.mode);
    w.U8(s.extra);
    w.U8(s.shiftOpen);
    w.U16(s.shift);
    w.U16(s.receipt);
    w.Fixed(s.shiftOpened);
    w.U8(s.openDoc);
    w.U8(s.docData);
    w.Fixed(s.docDate);
    w.Blob(s.docTlv);
    w.U32(s.lastFd);
    w.Fixed(s.lastDate);
    w.U32(static_cast<uint32_t>(s.archive.size()));
    for (const Document& d : s.archive) {
        w.U32(d.fd);
        w.U8(d.type);
        w.Fixed(d.dateTime);
        w.U32(d.fpd);
        w.U16(d.shift);
        w.U16(d.receipt);
        w.U8(d.operation);
        w.U64(d.total);
        w.Text(d.inn);
        w.Text(d.regNumber);
        w.Text(d.ofdInn);
        w.U8(d.taxSystems);
        w.U8(d.mode);
        w.U8(d.extra);
        w.U32(d.reasons);
        w.Blob(d.tlv);
        w.U8(d.confirmed);
        w.Fixed(d.confirmDate);
        w.Fixed(d.ofdSign);
    }
    w.U32(static_cast<uint32_t>(s.ofdQueue.size()));
    for (uint32_t fd : s.ofdQueue)
        w.U32(fd);
    w.U8(s.transport);
    w.U8(s.headRead);
    w.U64(static_cast<uint64_t>(s.clockOffset));
    w.U32(Fnv(w.out.data(), w.out.size()));

    const std::string tmp = config_.stateFile + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, w.out) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), config_.stateFile.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename lasts through a power cut only once its directory is synced.
    const size_t slash = config_.stateFile.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : config_.stateFile.substr(0, slash);
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dirFd >= 0 && ::fsync(dirFd) == 0;
    if (dirFd >= 0)
        ::close(dirFd);
    return ok;
}

bool Model::Load()
{
    FILE* f = std::fopen(config_.stateFile.c_str(), "rb");
    if (!f)
        return errno == ENOENT;  // no file yet: a new module
    std::vector<uint8_t> in;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        in.insert(in.end(), chunk, chunk + n);
    std::fclose(f);

    if (in.size() < sizeof kMagic + 4 || std::memcmp(in.data(), kMagic, kVersionByte) != 0 ||
        in[kVersionByte] < 1 || in[kVersionByte] > kMagic[kVersionByte]) {
        loadError_ = "not a state file of this simulator: " + config_.stateFile;
        return false;
    }
    const size_t body = in.size() - 4;
    const uint32_t sum = in[body] | (in[body + 1] << 8) | (in[body + 2] << 16) | (static_cast<uint32_t>(in[body + 3]) << 24);
    if (sum != Fnv(in.data(), body)) {
        loadError_ = "state file checksum wrong: " + config_.stateFile;
        return false;
    }
    Reader r(in, body);
    r.Skip(sizeof kMagic);
    State s;
    s.fnNumber = r.Text();
    s.phase = r.U8();
    s.ffdInUse = r.U8();
    r.Fixed(s.validTo);
    s.regsLeft = r.U8();
    s.regsMade = r.U8();
    s.inn = r.Text();
    s.regNumber = r.Text();
    s.ofdInn = r.Text();
    s.taxSystems = r.U8();
    s.mode = r.U8();
    s.extra = r.U8();
    s.shiftOpen = r.U8() != 0;
    s.shift = r.U16();
    s.receipt = r.U16();
    r.Fixed(s.shiftOpened);
    s.openDoc = r.U8();
    s.docData = r.U8() != 0;
    r.Fixed(s.docDate);
    s.docTlv = r.Blob();
    s.lastFd = r.U32();
    r.Fixed(s.lastDate);
    uint32_t docs = r.U32();
    for (uint32_t i = 0; i < docs && r.ok(); ++i) {
        Document d;
        d.fd = r.U32();
        d.type = r.U8();
        r.Fixed(d.dateTime);
        d.fpd = r.U32();
        d.shift = r.U16();
        d.receipt = r.U16();
        d.operation = r.U8();
        d.total = r.U64();
        d.inn = r.Text();
        d.regNumber = r.Text();
        d.ofdInn = r.Text();
        d.taxSystems = r.U8();
        d.mode = r.U8();
        d.extra = r.U8();
        d.reasons = r.U32();
        d.tlv = r.Blob();
        d.confirmed = r.U8() != 0;
        r.Fixed(d.confirmDate);
        r.Fixed(d.ofdSign);
        s.archive.push_back(std::move(d));
    }
    uint32_t queued = r.U32();
    for (uint32_t i = 0; i < queued && r.ok(); ++i)
        s.ofdQueue.push_back(r.U32());
    s.transport = r.U8() != 0;
    s.headRead = r.U8() != 0;
    if (in[kVersionByte] >= 2)
        s.clockOffset = static_cast<int64_t>(r.U64());
    if (!r.ok() || r.pos() != body) {
        loadError_ = "state file damaged: " + config_.stateFile;
        return false;
    }
    state_ = std::move(s);
    return true;
}

}  // namespace fnsim
