// The simulated module's state, in two files:
// - the state file: the saved fields of State except the archive, written
//   field by field in a fixed order, little-endian, and closed by an FNV-1a
//   checksum of everything before it; texts and byte strings carry their
//   length first. It names how many documents and how many bytes of the
//   archive file belong to this state.
// - the archive file ("<state file>.archive"): append-only records, each a
//   kind byte ('D' a document, 'C' the OFD receipt of one), a LE32 length,
//   the payload and an FNV-1a checksum of all that.
//
// Saved by Model::Execute after every changing command: the new records are
// appended to the archive and synced, then the state file is written to
// "<file>.tmp", synced, renamed over the old one and the directory synced. A
// crash or a power cut leaves either the old or the new state; archive bytes
// past the length the state names are a write that never committed, dropped
// before the next append. Each save costs the same however long the archive.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fnsim/model.h"

namespace fnsim {

namespace {

// The last byte is the layout version: 3 moved the archive to its own file.
const char kMagic[8] = {'F', 'N', 'S', 'I', 'M', 'S', 'T', 3};
constexpr size_t kVersionByte = 7;

constexpr uint8_t kRecordDocument = 'D';
constexpr uint8_t kRecordConfirmation = 'C';
constexpr size_t kRecordHead = 5;  // kind, LE32 length
constexpr size_t kRecordSum = 4;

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
    Reader(const std::vector<uint8_t>& in, size_t begin, size_t end) : in_(in), end_(end), pos_(begin) {}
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
    size_t pos_;
    bool ok_ = true;
};

bool WriteAll(int fd, const std::vector<uint8_t>& bytes, off_t at)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A name created or renamed in a directory lasts through a power cut only
// once the directory is synced.
bool SyncDirectoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = dirFd >= 0 && ::fsync(dirFd) == 0;
    if (dirFd >= 0)
        ::close(dirFd);
    return ok;
}

// Up to `limit` bytes of the file (to its end when it is shorter).
bool ReadFile(const std::string& path, std::vector<uint8_t>& in, size_t limit)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t chunk[65536];
    while (in.size() < limit) {
        ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - in.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        in.insert(in.end(), chunk, chunk + n);
    }
    ::close(fd);
    return true;
}

uint32_t GetLe32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutDocument(Writer& w, const Document& d)
{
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

Document GetDocument(Reader& r)
{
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
    return d;
}

void PutConfirmation(Writer& w, const Document& d)
{
    w.U32(d.fd);
    w.Fixed(d.confirmDate);
    w.Fixed(d.ofdSign);
}

// Appends one archive record: its head, the payload the writer `body` holds
// and the checksum.
void PutRecord(Writer& out, uint8_t kind, const Writer& body)
{
    const size_t start = out.out.size();
    out.U8(kind);
    out.U32(static_cast<uint32_t>(body.out.size()));
    out.Bytes(body.out.data(), body.out.size());
    out.U32(Fnv(out.out.data() + start, out.out.size() - start));
}

}  // namespace

std::string Model::ArchiveFile() const { return config_.stateFile + ".archive"; }

void Model::ForgetArchiveFile()
{
    savedDocs_ = 0;
    archiveBytes_ = 0;
    confirmedSince_.clear();
}

bool Model::Save()
{
    if (config_.stateFile.empty()) {
        savedDocs_ = state_.archive.size();
        confirmedSince_.clear();
        return true;
    }
    if (!loadError_.empty())
        return false;  // never overwrite a state file that could not be read
    const State& s = state_;

    // The archive first: what the state file will name must be there.
    Writer records;
    for (size_t i = savedDocs_; i < s.archive.size(); ++i) {
        Writer body;
        PutDocument(body, s.archive[i]);
        PutRecord(records, kRecordDocument, body);
    }
    for (uint32_t number : confirmedSince_) {
        const Document* doc = Find(number);
        if (!doc || !doc->confirmed)
            continue;
        Writer body;
        PutConfirmation(body, *doc);
        PutRecord(records, kRecordConfirmation, body);
    }
    uint64_t archiveBytes = archiveBytes_;
    if (!records.out.empty()) {
        const std::string archive = ArchiveFile();
        const bool created = ::access(archive.c_str(), F_OK) != 0;
        int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        // A tail past the committed length is a save that never finished
        // (cut off only when there is one: a truncation costs by the file).
        struct stat st;
        bool ok = ::fstat(fd, &st) == 0 &&
                  (static_cast<uint64_t>(st.st_size) == archiveBytes_ ||
                   ::ftruncate(fd, static_cast<off_t>(archiveBytes_)) == 0) &&
                  WriteAll(fd, records.out, static_cast<off_t>(archiveBytes_)) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        if (!ok || (created && !SyncDirectoryOf(archive)))
            return false;
        archiveBytes += records.out.size();
    }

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
    w.U64(archiveBytes);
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
    bool ok = WriteAll(fd, w.out, 0) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), config_.stateFile.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Committed once renamed: a later save appends after these bytes.
    savedDocs_ = s.archive.size();
    archiveBytes_ = archiveBytes;
    confirmedSince_.clear();
    return SyncDirectoryOf(config_.stateFile);
}

bool Model::Load()
{
    std::vector<uint8_t> in;
    if (!ReadFile(config_.stateFile, in, SIZE_MAX))
        return errno == ENOENT;  // no file yet: a new module

    if (in.size() < sizeof kMagic + 4 || std::memcmp(in.data(), kMagic, kVersionByte) != 0) {
        loadError_ = "not a state file of this simulator: " + config_.stateFile;
        return false;
    }
    if (in[kVersionByte] != kMagic[kVersionByte]) {
        loadError_ = "state file of another fnsim layout (remove it for a new module): " + config_.stateFile;
        return false;
    }
    const size_t body = in.size() - 4;
    if (GetLe32(&in[body]) != Fnv(in.data(), body)) {
        loadError_ = "state file checksum wrong: " + config_.stateFile;
        return false;
    }
    Reader r(in, sizeof kMagic, body);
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
    const uint32_t docs = r.U32();
    const uint64_t archiveBytes = r.U64();
    const uint32_t queued = r.U32();
    for (uint32_t i = 0; i < queued && r.ok(); ++i)
        s.ofdQueue.push_back(r.U32());
    s.transport = r.U8() != 0;
    s.headRead = r.U8() != 0;
    s.clockOffset = static_cast<int64_t>(r.U64());
    if (!r.ok() || r.pos() != body) {
        loadError_ = "state file damaged: " + config_.stateFile;
        return false;
    }

    // The archive up to the length the state names; anything after it never committed.
    std::vector<uint8_t> archive;
    if (archiveBytes > 0 && !ReadFile(ArchiveFile(), archive, static_cast<size_t>(archiveBytes))) {
        loadError_ = "archive file missing: " + ArchiveFile();
        return false;
    }
    size_t at = 0;
    bool ok = archive.size() == archiveBytes;
    while (ok && at < archive.size()) {
        ok = archive.size() - at >= kRecordHead + kRecordSum;
        const size_t length = ok ? GetLe32(&archive[at + 1]) : 0;
        ok = ok && archive.size() - at - kRecordHead - kRecordSum >= length;
        const size_t end = at + kRecordHead + length;
        ok = ok && GetLe32(&archive[end]) == Fnv(&archive[at], end - at);
        if (!ok)
            break;
        Reader record(archive, at + kRecordHead, end);
        if (archive[at] == kRecordDocument) {
            Document d = GetDocument(record);
            // Numbers go up one by one: Find relies on it.
            ok = d.fd == (s.archive.empty() ? d.fd : s.archive.back().fd + 1);
            s.archiveTlvBytes += d.tlv.size();
            s.archive.push_back(std::move(d));
        } else if (archive[at] == kRecordConfirmation) {
            const uint32_t number = record.U32();
            const size_t i = ArchiveIndex(s.archive, number);
            ok = i < s.archive.size();
            if (ok) {
                Document& d = s.archive[i];
                d.confirmed = true;
                record.Fixed(d.confirmDate);
                record.Fixed(d.ofdSign);
            }
        } else {
            ok = false;
        }
        ok = ok && record.ok() && record.pos() == end;
        at = end + kRecordSum;
    }
    if (!ok || s.archive.size() != docs) {
        loadError_ = "archive file damaged: " + ArchiveFile();
        return false;
    }
    state_ = std::move(s);
    savedDocs_ = state_.archive.size();
    archiveBytes_ = archiveBytes;
    confirmedSince_.clear();
    return true;
}

}  // namespace fnsim
