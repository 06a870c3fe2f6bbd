// The scale simulator's device and its two protocols. Its frame code is its
// own, on purpose: the register's parsers are tested against it.
#include "scalesim/scalesim.h"

#include "simcommon/pty_device.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace scalesim {

namespace {
// Plays a scale behind a pseudo-terminal. Start opens the terminal, lays the link and the uevent,
// and starts a thread in Serve, which collects bytes, cuts whole frames with FrameEnd, gets a
// reply from AnswerFor, writes it with Send and then records the frame. The weight, tare, zero,
// fault and frame list are shared between that thread and the caller under mutex_. The descriptors
// are not, so Stop joins the thread before it closes them.
const uint8_t kMassakHeader[3] = {0xF8, 0x55, 0xCE};

uint16_t Ccitt(const std::vector<uint8_t>& body)
{
    // The remainder of the body divided by 0x1021, no zero bits appended.
    uint32_t r = 0;
    for (uint8_t b : body) {
        for (int bit = 7; bit >= 0; --bit) {
            r = (r << 1) | ((b >> bit) & 1u);
            // The xor also clears bit 16, so r is back within 16 bits after each step. The body 01
            // 00 00 leaves 0x1021, and a one-byte body is its own remainder.
            if (r & 0x10000u)
                r ^= 0x11021u;
        }
    }
    return static_cast<uint16_t>(r);
}

// Lowest byte first: 0x1234 in two bytes becomes 34 12. Negative numbers come in as two's
// complement, and bytes above the count are dropped.
void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Length and CRC cover the body alone. The body 27 becomes F8 55 CE 01 00 27 27 00.
std::vector<uint8_t> MassakFrame(const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out(kMassakHeader, kMassakHeader + 3);
    PutLe(out, static_cast<uint32_t>(body.size()), 2);
    out.insert(out.end(), body.begin(), body.end());
    PutLe(out, Ccitt(body), 2);
    return out;
}

// The check byte is the xor of the length and the body, without the leading 06 02. The body 10 37
// gives 06 02 02 10 37 25. The length has one byte, so a body may hold at most 255.
std::vector<uint8_t> Pos2Frame(const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out = {0x06, 0x02, static_cast<uint8_t>(body.size())};
    uint8_t x = static_cast<uint8_t>(body.size());
    for (uint8_t b : body)
        x ^= b;
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(x);
    return out;
}

bool MakeDirs(const std::string& path)
{
    // Makes each prefix in turn, /a and then /a/b. Starting at 1 passes over the leading slash,
    // and a directory that already exists is no failure.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}
}  // namespace

ScaleSim::ScaleSim(Config config) : config_(std::move(config))
{
    params_ = {"Max 15.000kg", "Min 0.040kg", "e=0.005kg", "T=6kg", "Fix=0", "Code=77", "v1.02", "A5C3"};
}

ScaleSim::~ScaleSim() { Stop(); }

std::string ScaleSim::DevicePath() const
{
    return config_.root + "/dev/ttyACM" + std::to_string(config_.node);
}

// Shared by Start and Replug. It needs slaveName_, which OpenRawPty fills in.
bool ScaleSim::Lay()
{
    const std::string node = "ttyACM" + std::to_string(config_.node);
    const std::string sys = config_.root + "/sys/class/tty/" + node + "/device";
    std::string step;
    if (!MakeDirs(config_.root + "/dev") || !MakeDirs(sys)) {
        error_ = "mkdir: " + std::string(std::strerror(errno));
        return false;
    }
    if (!simcommon::LinkDevice(slaveName_, DevicePath(), step)) {
        error_ = step + ": " + std::strerror(errno);
        return false;
    }
    std::ofstream uevent(sys + "/uevent");
    // PRODUCT is the one line that differs between the two families.
    uevent << "DEVTYPE=usb_interface\nDRIVER=cdc_acm\nPRODUCT="
           << (config_.kind == Kind::Massak ? "483/5740/200" : "1fc9/8a/100") << "\n";
    return static_cast<bool>(uevent);
}

bool ScaleSim::Start()
{
    std::string step;
    if (!simcommon::OpenRawPty(master_, slave_, slaveName_, step)) {
        error_ = step + ": " + std::strerror(errno);
        return false;
    }
    if (!Lay()) {
        // The terminal is already open here, so Stop is needed to close both ends. No thread runs
        // yet, and the join is skipped.
        Stop();
        return false;
    }
    // An earlier Stop leaves the flag set, and Serve would return at once.
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// A stopped scale is unplugged too: the root shows no scale afterwards.
void ScaleSim::Stop()
{
    // The flag and the join come first because Serve and Send use both descriptors. The checks and
    // the final -1 let Stop run twice, as when the destructor follows an explicit call.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (master_ >= 0)
        Unplug();
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = master_ = -1;
}

// The pseudo-terminal stays open and Serve keeps running, so Replug only has to lay the files
// again.
void ScaleSim::Unplug()
{
    const std::string node = "ttyACM" + std::to_string(config_.node);
    ::unlink(DevicePath().c_str());
    ::unlink((config_.root + "/sys/class/tty/" + node + "/device/uevent").c_str());
}

bool ScaleSim::Replug() { return Lay(); }

void ScaleSim::SetWeight(int32_t raw, int8_t division)
{
    // One lock for both values, so that an answer cannot pair the new weight with the old
    // division.
    std::lock_guard<std::mutex> lock(mutex_);
    weight_ = raw;
    division_ = division;
}

void ScaleSim::SetPrecisionByte(uint8_t byte)
{
    std::lock_guard<std::mutex> lock(mutex_);
    precisionByte_ = byte;
}

void ScaleSim::SetName(int32_t id, const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    id_ = id;
    name_ = name;
}

void ScaleSim::SetParams(const std::vector<std::string>& texts)
{
    std::lock_guard<std::mutex> lock(mutex_);
    params_ = texts;
}

// Before Start there is no slave_ to lock, so Locked takes effect only when set on a started
// scale. LOCK_NB matters because mutex_ is held here: a waiting flock would hold up the answers
// too. Setting another fault releases the lock.
void ScaleSim::SetFault(Fault fault, uint8_t code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
    faultCode_ = code;
    // The lock is another open file's, as another program's would be.
    if (slave_ >= 0)
        ::flock(slave_, fault == Fault::Locked ? LOCK_EX | LOCK_NB : LOCK_UN);
}

int32_t ScaleSim::Tare() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tare_;
}

bool ScaleSim::Zeroed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Compares with the stored zero: zeroed at 500 this is true, and a later weight of 505 makes
    // it false. A fresh scale with weight 0 counts as zeroed.
    return weight_ == zero_;
}

std::vector<std::vector<uint8_t>> ScaleSim::Frames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

bool ScaleSim::WaitFrames(size_t count, int ms) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Frames that came before the call count as well. The wait releases mutex_, which lets Serve
    // record, and a timeout returns false.
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return frames_.size() >= count; });
}

// AnswerFor calls this with mutex_ held, so it must not lock again. The command code is at index
// 5, after three header bytes and two of length.
std::vector<uint8_t> ScaleSim::MassakAnswer(const std::vector<uint8_t>& frame)
{
    const uint8_t code = frame.size() > 5 ? frame[5] : 0;
    std::vector<uint8_t> body;
    // Tested before the commands, so under this fault a zero or tare request changes nothing.
    if (fault_ == Fault::ScaleError) {
        body = {0x28, faultCode_};
    } else if (code == 0x23) {
        // The zero is taken off but the tare is not; the tare travels in its own field. A weight
        // of 1500 over zero 0 is sent as DC 05 00 00.
        const int32_t shown = weight_ - zero_;
        body = {0x24};
        PutLe(body, static_cast<uint32_t>(shown), 4);
        body.push_back(static_cast<uint8_t>(division_));
        body.push_back(1);
        body.push_back(tare_ != 0 ? 1 : 0);
        body.push_back(shown == 0 ? 1 : 0);
        PutLe(body, static_cast<uint32_t>(tare_), 4);
    } else if (code == 0x72) {
        zero_ = weight_;
        body = {0x27};
    } else if (code == 0xA3 && frame.size() >= 10) {
        // The size check covers frame[9]; a shorter request falls through to F0. The top byte is
        // widened to unsigned before the shift, to keep it out of the sign bit of an int. 2C 01 00
        // 00 gives 300.
        tare_ = static_cast<int32_t>(frame[6] | frame[7] << 8 | frame[8] << 16 | static_cast<uint32_t>(frame[9]) << 24);
        body = {0x12};
    } else if (code == 0x20) {
        body = {0x21};
        PutLe(body, static_cast<uint32_t>(id_), 4);
        body.insert(body.end(), name_.begin(), name_.end());
        body.push_back('\r');
        body.push_back('\n');
    } else if (code == 0x75) {
        body = {0x76};
        for (const std::string& t : params_) {
            body.insert(body.end(), t.begin(), t.end());
            body.push_back('\r');
            body.push_back('\n');
        }
    } else {
        body = {0xF0};
    }
    std::vector<uint8_t> out = MassakFrame(body);
    // Changed after framing: the CRC covers only the body, so the first byte is all that is wrong.
    if (fault_ == Fault::WrongHeader)
        out[0] = 0xF9;
    return out;
}

std::vector<uint8_t> ScaleSim::Pos2Answer(const std::vector<uint8_t>& frame)
{
    const uint8_t code = frame.size() > 2 ? frame[2] : 0;
    const uint8_t err = fault_ == Fault::ScaleError ? faultCode_ : 0;
    std::vector<uint8_t> body = {code, err};
    if (code == 0xE8) {
        // bytes 5..9 of the answer: flags, the channel number, the precision
        body.insert(body.end(), {0x00, 0x00, 0x00, precisionByte_, 0x00});
    } else if (code == 0x3A) {
        // The full body is ten bytes and its frame fourteen; leaving out the two tare bytes gives
        // the frame of twelve.
        body.insert(body.end(), {0x00, 0x00});
        PutLe(body, static_cast<uint32_t>(weight_ - zero_), 4);
        if (fault_ != Fault::Short12)
            PutLe(body, static_cast<uint32_t>(tare_), 2);
    } else {
        // Replaces the whole body, so an unknown code gets 0x37 even while ScaleError is set.
        body = {code, 0x37};
    }
    return Pos2Frame(body);
}

std::vector<uint8_t> ScaleSim::AnswerFor(const std::vector<uint8_t>& frame)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault_ == Fault::Silent)
        return {};
    return config_.kind == Kind::Massak ? MassakAnswer(frame) : Pos2Answer(frame);
}

// The end of the first whole frame in `in`, 0 while it is incomplete.
size_t ScaleSim::FrameEnd(const std::vector<uint8_t>& in) const
{
    if (config_.kind == Kind::Massak) {
        if (in.size() < 5)
            return 0;
        // Five bytes of header and length, the body, two of CRC: a one-byte body ends at 8.
        const size_t whole = 5 + (in[3] | static_cast<size_t>(in[4]) << 8) + 2;
        return in.size() >= whole ? whole : 0;
    }
    if (in.size() < 2)
        return 0;
    // The start byte, the length, the body and the check byte: length 1 makes a frame of four.
    const size_t whole = 2 + in[1] + 1;
    return in.size() >= whole ? whole : 0;
}

void ScaleSim::Send(const std::vector<uint8_t>& bytes, bool twoPieces)
{
    const size_t first = twoPieces ? bytes.size() / 2 : bytes.size();
    if (::write(master_, bytes.data(), first) < 0 || first == bytes.size())
        return;
    // The second piece once the register has taken the first from its port.
    for (int i = 0; i < 400 && !stop_; ++i) {
        // Counts what the register has not read yet. The wait lasts about two seconds at most,
        // then the rest is sent anyway.
        int queued = 0;
        if (::ioctl(slave_, FIONREAD, &queued) != 0 || queued == 0)
            break;
        ::poll(nullptr, 0, 5);
    }
    if (::write(master_, bytes.data() + first, bytes.size() - first) < 0)
        return;
}

void ScaleSim::Serve()
{
    std::vector<uint8_t> in;
    while (!stop_) {
        pollfd p = {master_, POLLIN, 0};
        // The 20 ms limit lets the loop see stop_ on a quiet line, which bounds the join in Stop.
        if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0)
            continue;
        uint8_t buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
            continue;
        // The buffer lives across reads, since a frame may arrive in parts.
        in.insert(in.end(), buf, buf + n);
        // Skip what cannot start a frame of this family.
        const uint8_t start = config_.kind == Kind::Massak ? 0xF8 : 0x02;
        while (!in.empty() && in[0] != start)
            in.erase(in.begin());
        // One read may bring several frames; each is answered in turn until FrameEnd returns 0.
        while (const size_t end = FrameEnd(in)) {
            const std::vector<uint8_t> frame(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(end));
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(end));
            const std::vector<uint8_t> answer = AnswerFor(frame);
            bool twoPieces = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Copied under a short lock of its own: Send can wait for the register, and
                // holding mutex_ meanwhile would block the setters.
                twoPieces = fault_ == Fault::TwoPieces;
            }
            if (!answer.empty())
                Send(answer, twoPieces);
            {
                // Recorded after the answer went: a test that saw the frame
                // knows its answer is on the line.
                std::lock_guard<std::mutex> lock(mutex_);
                // Silent frames are recorded too, as only the sending depends on the answer.
                frames_.push_back(frame);
            }
            changed_.notify_all();
        }
    }
}

}  // namespace scalesim
