// Printer simulator (see printsim.h). The pty thread collects bodies between
// STX and ETX, answers each under the mutex from the model, and writes the
// answer back framed. A request it does not understand gets an error answer
// and a log line, so that a fault in the register shows up in tests.
#include "printsim/printsim.h"

#include "simcommon/pty_device.h"

#include "printsim/wire.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace printsim {

namespace {

// Runs a simulated printer on a pseudo-terminal and records what it prints. start() launches
// serve(), whose loop passes bytes through feed(), handleBody() and dispatch(), then checks
// whether a document has ended. Print items wait in pending_, reach the paper in flushPending(),
// and long blank feeds leave marks in cuts_ that later split the paper into documents. Other
// threads read results and inject faults, so this state is guarded by mutex_; helpers such as
// fail(), print() and cutLocked() expect it to be held already, and the mutex must not be locked
// twice.
constexpr size_t kMaxBody = 8192;
constexpr size_t kMaxText = 2048;

// These values go out on the wire as the first parameter of an answer, so their numbers are part
// of the protocol.
enum Result { kDone = 0, kInvalidParam = 1, kBufferFull = 2, kInvalidCommand = 3 };

// Creates each directory above the last component: "/a/b/tty" makes "/a" and "/a/b". Starting at
// index 1 skips the leading slash, and a directory that already exists is no error.
bool MakeParents(const std::string& path)
{
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/')
            continue;
        std::string dir = path.substr(0, i);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Codes that the buffer-full and stop-at-print faults apply to. Font (0x11) and attributes (0x12)
// count too, though they put nothing on the paper.
bool IsPrinting(uint8_t code)
{
    return code == 0x10 || code == 0x11 || code == 0x12 || code == 0x13 || code == 0x16;
}

} // namespace

PrinterSim::PrinterSim(Options options) : options_(options), paper_(options.paperWidthDots, options.narrowFonts) {}

// A std::thread destroyed while still joinable ends the process, so the thread is joined here.
// Does nothing if start() never succeeded.
PrinterSim::~PrinterSim() { stop(); }

// A second call while running returns true and ignores the new path. On failure running_ stays
// false, so stop() would do nothing and failWith has to close the pty itself.
bool PrinterSim::start(const std::string& devicePath, std::string* error)
{
    // The message is built before the close() calls, which could overwrite errno.
    auto failWith = [&](const std::string& why) {
        if (error)
            *error = why + ": " + std::strerror(errno);
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
        slave_ = master_ = -1;
        return false;
    };
    if (running_)
        return true;
    // Holding the slave open keeps the master readable between the library's
    // open-exchange-close cycles (no hang-up when it closes its side).
    std::string step;
    if (!simcommon::OpenRawPty(master_, slave_, slaveName_, step))
        return failWith(step);
    if (!MakeParents(devicePath))
        return failWith("mkdir for " + devicePath);
    if (!simcommon::LinkDevice(slaveName_, devicePath, step))
        return failWith(step);
    devicePath_ = devicePath;
    // stop() writes here, so that the thread leaves its poll at once.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return failWith("pipe");
    // Set before the thread exists, because serve() tests it first and would otherwise leave at
    // once.
    running_ = true;
    thread_ = std::thread(&PrinterSim::serve, this);
    return true;
}

// The exchange lets one caller through; later or concurrent calls return at once. The descriptors
// are closed after the join, as serve() polls and reads them until then.
void PrinterSim::stop()
{
    if (!running_.exchange(false))
        return;
    // running_ is already false when this byte wakes the poll, so the loop ends at its next test.
    const char wake = 1;
    (void)!::write(wake_[1], &wake, 1);
    if (thread_.joinable())
        thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    char target[256];
    // readlink() adds no terminating zero, hence the spare byte in the buffer. The link is removed
    // only if it still points to our own slave, so one that has since been redirected elsewhere
    // survives.
    ssize_t n = ::readlink(devicePath_.c_str(), target, sizeof target - 1);
    if (n > 0) {
        target[n] = 0;
        if (slaveName_ == target)
            ::unlink(devicePath_.c_str());
    }
    ::close(slave_);
    ::close(master_);
    slave_ = master_ = -1;
}

std::string PrinterSim::devicePath() const { return devicePath_; }

void PrinterSim::serve()
{
    char buf[1024];
    while (running_) {
        // The timeout paces the quiet rule of checkDocumentEnd().
        struct pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Wakes at least every 50 ms, so a document can end although no more bytes arrive.
        int rc = ::poll(p, 2, 50);
        if (rc > 0 && p[0].revents != 0) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0)
                feed(buf, static_cast<size_t>(n));
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                ::usleep(10000);  // EIO while no slave is open; our own slave makes it rare
        }
        checkDocumentEnd();
    }
}

// inFrame_ and frame_ outlive the call, so a packet may be spread over several reads. The mutex is
// taken just around fail(), since handleBody() locks it by itself.
void PrinterSim::feed(const char* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        char b = bytes[i];
        // A start marker always begins a new packet. What was collected of an unfinished one is
        // logged and dropped without an answer; an empty one is dropped silently.
        if (b == kStx) {
            if (inFrame_ && !frame_.empty()) {
                std::lock_guard<std::mutex> lock(mutex_);
                fail("packet restarted before its end marker");
            }
            frame_.clear();
            inFrame_ = true;
        } else if (b == kEtx && inFrame_) {
            inFrame_ = false;
            // An empty body is handled too and gets an error answer with code 0. An empty reply
            // means that silence was injected, and nothing is sent.
            std::string reply = handleBody(frame_);
            frame_.clear();
            if (!reply.empty())
                sendAnswer(reply);
        } else if (inFrame_) {
            // A body of exactly 8192 bytes still passes; the next byte drops it without an answer.
            // The rest of that packet, its end marker included, is then logged byte by byte as
            // lying outside a packet.
            if (frame_.size() >= kMaxBody) {
                std::lock_guard<std::mutex> lock(mutex_);
                fail("packet longer than " + std::to_string(kMaxBody) + " bytes dropped");
                inFrame_ = false;
                frame_.clear();
            } else {
                frame_ += b;
            }
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            char t[64];
            std::snprintf(t, sizeof t, "byte 0x%02X outside a packet", static_cast<unsigned char>(b));
            fail(t);
        }
    }
}

// Runs without the mutex, so a slow reader of the pty does not hold up the other threads. A short
// write goes on from where it stopped; an error other than EINTR or EAGAIN abandons the answer.
void PrinterSim::sendAnswer(const std::string& body)
{
    std::string framed = std::string(1, kStx) + body + std::string(1, kEtx);
    size_t done = 0;
    while (done < framed.size()) {
        ssize_t w = ::write(master_, framed.data() + done, framed.size() - done);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        done += static_cast<size_t>(w);
    }
}

// The caller holds mutex_, because errors() copies the list from other threads.
void PrinterSim::fail(const std::string& what)
{
    errors_.push_back(what);
    if (options_.logToStderr)
        std::fprintf(stderr, "printsim: %s\n", what.c_str());
}

// Uses up one shot of an injected fault. 0 means off, a positive count runs down to 0, and a
// negative one is never changed and so lasts until it is set again: 2 gives true, true, false.
bool PrinterSim::take(int& counter)
{
    if (counter == 0)
        return false;
    if (counter > 0)
        --counter;
    return true;
}

std::string PrinterSim::answer(uint8_t code, int result, const std::vector<std::string>& extra)
{
    std::vector<std::string> params{numberText(static_cast<uint32_t>(result))};
    params.insert(params.end(), extra.begin(), extra.end());
    // The code is changed before encoding, so this answer has a correct CRC and differs in the
    // code alone. 0xFF wraps to 0x00.
    uint8_t echoed = take(wrongCode_) ? static_cast<uint8_t>(code + 1) : code;
    std::string body = encodeBody(echoed, params);
    // Replaces the last check digit by a different one: '0' becomes '1', anything else becomes
    // '0'. The body is never empty here, as it holds at least code, result and CRC.
    if (take(badCrc_)) {
        char& last = body.back();
        last = last == '0' ? '1' : '0';
    }
    return body;
}

// Handles one body without its markers and returns the answer body, or an empty string for
// silence. It holds the mutex throughout, so other threads see a request either not at all or
// fully applied.
std::string PrinterSim::handleBody(const std::string& body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested before decoding, so a silenced request is neither recorded nor carried out.
    if (take(silence_))
        return std::string();
    Decoded d = decodeBody(body);
    if (!d.ok) {
        fail("refused packet \"" + body.substr(0, 64) + "\": " + d.error);
        return answer(d.codeKnown ? d.code : 0, kInvalidParam);
    }
    // Recorded before the faults below, so requests() also lists commands answered with
    // kBufferFull, which change nothing else.
    requests_.push_back(Request{d.code, d.params});
    // Fires once, then clears itself. SIGSTOP halts the whole process with the request recorded
    // but not yet executed or answered; after SIGCONT it goes on from here.
    if (IsPrinting(d.code) && stopAtPrint_.exchange(false))
        ::raise(SIGSTOP);
    if (IsPrinting(d.code) && take(bufferFull_))
        return answer(d.code, kBufferFull);
    return dispatch(d.code, d.params);
}

// Executes a decoded command with the mutex held. Parameters are checked before any state changes,
// so a refused command leaves the printer as it was, apart from the logged error.
std::string PrinterSim::dispatch(uint8_t code, const std::vector<std::string>& params)
{
    char what[64];
    std::snprintf(what, sizeof what, "command 0x%02X: ", code);
    auto refuse = [&](const std::string& why) {
        fail(what + why);
        return answer(code, kInvalidParam);
    };
    // Must be tested before params[0] is read, since a command may arrive with no parameters at
    // all.
    auto expectCount = [&](size_t n) { return params.size() == n; };

    switch (code) {
    case 0x10: {  // print text
        // decodeBody() splits at the separator, so a text containing it arrives as several
        // parameters.
        if (params.size() > 1)
            return refuse("text holds a separator");
        // An empty text leaves nothing between code and CRC, which decodes to no parameters, so
        // this is valid.
        std::string text = params.empty() ? std::string() : params[0];
        if (text.size() > kMaxText)
            return refuse("text longer than 2048 bytes");
        // Font and attributes are stored with the item; a later change does not alter text that is
        // still waiting for paper.
        print(Pending{Pending::Text, text, font_, attributes_, {}});
        return answer(code, kDone);
    }
    case 0x11: {  // font
        auto f = expectCount(1) ? parseNumber(params[0]) : std::nullopt;
        if (!f || *f >= static_cast<uint32_t>(kFontCount))
            return refuse("bad font");
        font_ = static_cast<int>(*f);
        return answer(code, kDone);
    }
    case 0x12: {  // attributes
        auto a = expectCount(1) ? parseNumber(params[0]) : std::nullopt;
        // Values 0 to 31 pass, that is, the low five bits.
        if (!a || *a >= 32)
            return refuse("bad attribute byte");
        attributes_ = static_cast<uint8_t>(*a);
        return answer(code, kDone);
    }
    case 0x13:  // line feed
        if (!expectCount(0))
            return refuse("unexpected parameters");
        print(Pending{Pending::Feed, {}, font_, attributes_, {}});
        return answer(code, kDone);
    case 0x14: {  // state
        if (!expectCount(0))
            return refuse("unexpected parameters");
        // The order is the wire order: busy, overheat, no paper, paper present, not ready. The
        // third and fourth are always opposites.
        std::vector<std::string> flags{
            (holdPrinting_ || !pending_.empty()) ? "1" : "0",
            overheat_ ? "1" : "0",
            noPaper_ ? "1" : "0",
            noPaper_ ? "0" : "1",
            notReady_ ? "1" : "0",
        };
        // Clamped to 0..5, and the flags are cut from the end: a count of 3 leaves busy, overheat
        // and no paper.
        int count = options_.stateFlagCount < 0 ? 0 : (options_.stateFlagCount > 5 ? 5 : options_.stateFlagCount);
        flags.resize(static_cast<size_t>(count));
        return answer(code, kDone, flags);
    }
    case 0x15:  // clear the queue
        if (!expectCount(0))
            return refuse("unexpected parameters");
        // Drops just what still waits for paper. Items already printed, the font and the
        // attributes stay.
        pending_.clear();
        ++clearQueueCount_;
        return answer(code, kDone);
    case 0x16: {  // raster
        if (!expectCount(4))
            return refuse("raster needs ratio, width, height and bitmap");
        auto ratio = parseNumber(params[0]), width = parseNumber(params[1]), height = parseNumber(params[2]);
        auto bits = parseHexBytes(params[3]);
        if (!ratio || !width || !height || *ratio > 255 || *width > 255 || *height > 255)
            return refuse("bad raster size");
        // Width counts bytes, not dots: width 1 and height 2 need two bytes, such as "FF81". Both
        // factors are at most 255, so the product cannot overflow.
        if (!bits || bits->size() != size_t(*width) * *height)
            return refuse("bitmap does not match width x height");
        Raster r;
        r.ratio = static_cast<int>(*ratio);
        r.widthBytes = static_cast<int>(*width);
        r.height = static_cast<int>(*height);
        r.bits = std::move(*bits);
        print(Pending{Pending::Picture, {}, font_, attributes_, std::move(r)});
        return answer(code, kDone);
    }
    case 0x17: {  // burn parameters
        auto a = expectCount(2) ? parseNumber(params[0]) : std::nullopt;
        auto b = expectCount(2) ? parseNumber(params[1]) : std::nullopt;
        if (!a || !b)
            return refuse("burn parameters need two numbers");
        burn_ = {*a, *b};
        return answer(code, kDone);
    }
    case 0xFE:  // firmware version
        if (!expectCount(0))
            return refuse("unexpected parameters");
        return answer(code, kDone, {numberText(options_.firmwareVersion)});
    case 0xFF: {  // reboot
        auto flag = expectCount(1) ? parseNumber(params[0]) : std::nullopt;
        if (!flag || *flag > 1)
            return refuse("bad boot flag");
        // A reboot loses the queue, font and attributes, while the paper, burn parameters and
        // injected faults are kept.
        pending_.clear();
        font_ = 0;
        attributes_ = 0;
        ++rebootCount_;
        return answer(code, kDone);
    }
    default:
        fail(what + std::string("unknown command"));
        return answer(code, kInvalidCommand);
    }
}

// Without paper the item stays queued, yet dispatch() still answers kDone; the host learns of it
// from the state flags.
void PrinterSim::print(Pending item)
{
    pending_.push_back(std::move(item));
    if (!noPaper_)
        flushPending();
}

// Prints the waiting items in order of arrival. An empty queue changes neither changes_ nor
// lastPrint_, so it does not restart the quiet period.
void PrinterSim::flushPending()
{
    for (Pending& p : pending_) {
        switch (p.kind) {
        case Pending::Text: paper_.printText(p.text, p.font, p.attributes); break;
        case Pending::Feed: paper_.lineFeed(p.font, p.attributes); break;
        case Pending::Picture: paper_.printRaster(p.raster); break;
        }
        // Comes after printing, because noteItem() takes paper_.itemCount() as the place of a cut.
        noteItem(p);
    }
    if (!pending_.empty()) {
        ++changes_;
        lastPrint_ = std::chrono::steady_clock::now();
    }
    pending_.clear();
}

// Adds up the height of consecutive blank pictures and marks a cut once it reaches
// documentFeedDots. With a limit of 30, three feeds of 20 give 20, 40 and 60: no mark, a new mark,
// then the same mark moved behind the third feed. Text, a line feed or a picture with any dot set
// starts the count again.
void PrinterSim::noteItem(const Pending& item)
{
    bool blank = item.kind == Pending::Picture;
    if (blank)
        for (uint8_t b : item.raster.bits)
            blank = blank && b == 0;
    if (!blank) {
        blankRun_ = 0;
        return;
    }
    const bool wasLong = blankRun_ >= options_.documentFeedDots;
    // The height is counted as printed, multiplied by the ratio; a ratio of 0 counts as 1.
    blankRun_ += item.raster.height * std::max(1, item.raster.ratio);
    if (blankRun_ < options_.documentFeedDots)
        return;
    if (wasLong && !cuts_.empty())
        cuts_.back() = paper_.itemCount();  // the same feed goes on
    else
        cuts_.push_back(paper_.itemCount());
}

void PrinterSim::checkDocumentEnd()
{
    std::lock_guard<std::mutex> lock(mutex_);
    checkDocumentEndLocked();
}

// Marks wait until nothing has been printed for documentQuietMs. What was printed after the last
// mark stays in the open document.
void PrinterSim::checkDocumentEndLocked()
{
    if (cuts_.empty())
        return;
    auto quiet = std::chrono::steady_clock::now() - lastPrint_;
    if (quiet < std::chrono::milliseconds(options_.documentQuietMs))
        return;
    cutLocked();
}

// Turns each mark into a document from docStart_ up to, but not including, the mark: start 0 and
// mark 2 store (0, 2), and item 2 opens the next one. A mark at docStart_ adds no empty document.
void PrinterSim::cutLocked()
{
    for (size_t cut : cuts_) {
        if (cut > docStart_)
            documents_.emplace_back(docStart_, cut);
        docStart_ = cut;
    }
    cuts_.clear();
}

// Closes the open document without waiting for quiet. False means that nothing lay behind the last
// mark; earlier marks may still have added documents.
bool PrinterSim::endDocument()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Runs before itemCount() is read, so that anything it adds to the paper falls into this
    // document.
    paper_.finishLine();
    cutLocked();
    size_t end = paper_.itemCount();
    if (end <= docStart_)
        return false;
    documents_.emplace_back(docStart_, end);
    docStart_ = end;
    return true;
}

size_t PrinterSim::documentCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return documents_.size();
}

// An index out of range gives an empty string, as a document without text may; documentCount()
// tells them apart.
std::string PrinterSim::documentText(size_t index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= documents_.size())
        return std::string();
    return paper_.text(documents_[index].first, documents_[index].second);
}

Image PrinterSim::documentPicture(size_t index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= documents_.size())
        return Image();
    return paper_.render(documents_[index].first, documents_[index].second);
}

// Takes no lock itself, as each call it makes locks the mutex. The files are written with the
// mutex free, so the printer can go on answering.
bool PrinterSim::writeDocument(size_t index, const std::string& textPath, const std::string& pngPath) const
{
    if (index >= documentCount())
        return false;
    // The picture first, each file through a temporary one: a reader that
    // finds a page's text finds its picture whole.
    return printsim::writePng(documentPicture(index), pngPath) && writeTextFile(documentText(index), textPath);
}

// As with the other counted faults: 0 turns it off, a negative count keeps it on.
void PrinterSim::injectBufferFull(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bufferFull_ = count;
}

void PrinterSim::injectSilence(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    silence_ = count;
}

void PrinterSim::injectBadCrc(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    badCrc_ = count;
}

void PrinterSim::injectWrongCode(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    wrongCode_ = count;
}

// Turning the fault off prints what has queued up in the meantime.
void PrinterSim::setNoPaper(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    noPaper_ = on;
    if (!on)
        flushPending();
}

void PrinterSim::setOverheat(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    overheat_ = on;
}

// Affects just the busy flag of the state answer; print() does not look at it, so items still
// reach the paper.
void PrinterSim::holdPrinting(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    holdPrinting_ = on;
}

void PrinterSim::setNotReady(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    notReady_ = on;
}

void PrinterSim::setStateFlagCount(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    options_.stateFlagCount = count;
}

// Ends the endless faults as well and prints what waited for paper. The number of state flags is
// not reset.
void PrinterSim::clearFaults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    bufferFull_ = silence_ = badCrc_ = wrongCode_ = 0;
    overheat_ = holdPrinting_ = notReady_ = false;
    noPaper_ = false;
    flushPending();
}

std::string PrinterSim::text() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return paper_.text();
}

std::vector<Raster> PrinterSim::rasters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return paper_.rasters();
}

Image PrinterSim::picture() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return paper_.render();
}

std::vector<Request> PrinterSim::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::string> PrinterSim::errors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

int PrinterSim::font() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return font_;
}

uint8_t PrinterSim::attributes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return attributes_;
}

std::vector<uint32_t> PrinterSim::burnParameters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return burn_;
}

int PrinterSim::clearQueueCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clearQueueCount_;
}

int PrinterSim::rebootCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rebootCount_;
}

size_t PrinterSim::pendingCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

// Grows once per printed batch and once per clearPaper(), so comparing two values shows whether
// the paper has changed.
uint64_t PrinterSim::changeCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
}

// documents_, docStart_ and cuts_ hold item positions on the paper and would point nowhere if they
// outlived it. Waiting items, requests and errors are kept.
void PrinterSim::clearPaper()
{
    std::lock_guard<std::mutex> lock(mutex_);
    paper_.clear();
    documents_.clear();
    docStart_ = 0;
    cuts_.clear();
    blankRun_ = 0;
    ++changes_;
}

bool PrinterSim::writeText(const std::string& path) const { return writeTextFile(text(), path); }

bool PrinterSim::writePng(const std::string& path) const { return printsim::writePng(picture(), path); }

} // namespace printsim
