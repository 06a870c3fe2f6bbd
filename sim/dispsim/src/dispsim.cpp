// Display simulator (see dispsim.h). The pty thread reads what the register
// writes, checks that the line runs at the display's 9600 baud, and feeds the
// screen model under the mutex; when the line goes quiet it closes the text
// being written, so that every completed write shows in the line's history.
#include "dispsim/dispsim.h"

#include "simcommon/pty_device.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace dispsim {

namespace {

// Poll timeout in milliseconds. It sets how long the line must be silent before a write counts as
// finished, and how soon an idle serve() notices that running_ went false.
constexpr int kQuietMs = 20;

// Creates each directory of the path, parent before child: "/r/dev" gives "/r" and then "/r/dev".
// A directory that exists already is no failure.
bool MakeDirs(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        std::string dir = path.substr(0, i);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

std::string PortName(int port) { return "ttyACM" + std::to_string(port); }

} // namespace

DisplaySim::DisplaySim(Options options) : options_(std::move(options)) {}

DisplaySim::~DisplaySim() { stop(); }

std::string DisplaySim::devicePath() const { return root_ + "/dev/" + PortName(options_.port); }

std::string DisplaySim::ueventPath() const
{
    return root_ + "/sys/class/tty/" + PortName(options_.port) + "/device/uevent";
}

bool DisplaySim::start(const std::string& root, std::string* error)
{
    // The message is built before the descriptors are closed, because close() may change errno.
    // Setting both back to -1 lets a later start() begin afresh.
    auto failWith = [&](const std::string& why, bool withErrno = true) {
        if (error)
            *error = withErrno ? why + ": " + std::strerror(errno) : why;
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
        slave_ = master_ = -1;
        return false;
    };
    // Starting a running display succeeds without doing anything; the root given is then not
    // looked at.
    if (running_)
        return true;
    if (root.empty() || root[0] != '/')
        return failWith("the root must be an absolute directory", false);
    if (options_.port < 0 || options_.port > 99)
        return failWith("port number out of range", false);
    root_ = root;
    // "/tmp/r//" becomes "/tmp/r", so the paths built from root_ have no doubled slash there. The
    // size test keeps a bare "/" from becoming empty.
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();

    std::string step;
    if (!simcommon::OpenRawPty(master_, slave_, slaveName_, step))
        return failWith(step);

    std::string device = devicePath();
    if (!MakeDirs(root_ + "/dev"))
        return failWith("mkdir " + root_ + "/dev");
    std::string uevent = ueventPath();
    if (!MakeDirs(uevent.substr(0, uevent.rfind('/'))))
        return failWith("mkdir for " + uevent);
    {
        std::ofstream out(uevent, std::ios::trunc);
        out << "DEVTYPE=usb_interface\n"
            << "DRIVER=cdc_acm\n"
            << "PRODUCT=" << options_.product << "\n"
            << "TYPE=2/0/0\n"
            << "INTERFACE=2/2/1\n";
        if (!out)
            return failWith("write " + uevent);
    }
    // The node appears last, as the kernel's does: whoever sees it finds its
    // vendor entry already there.
    if (!simcommon::LinkDevice(slaveName_, device, step))
        return failWith(step);
    // Set before the thread exists, because serve() loops on this flag and would return at once if
    // it were still false.
    running_ = true;
    thread_ = std::thread(&DisplaySim::serve, this);
    return true;
}

void DisplaySim::stop()
{
    // The exchange lets one caller through. A second stop(), the destructor after a stop(), or a
    // stop() without a successful start() returns here.
    if (!running_.exchange(false))
        return;
    // The thread must have ended before the descriptors are closed, since serve() polls and reads
    // master_ without the mutex.
    if (thread_.joinable())
        thread_.join();
    unplug();
    // The register's open port hangs up, as when the cable is pulled.
    ::close(slave_);
    ::close(master_);
    slave_ = master_ = -1;
}

void DisplaySim::unplug()
{
    std::string device = devicePath();
    char target[256];
    // readlink() does not terminate the text, so one byte of the buffer is kept for the zero added
    // below.
    ssize_t n = ::readlink(device.c_str(), target, sizeof target - 1);
    if (n > 0) {
        target[n] = 0;
        // The link is removed only while it still points at this pty; one that has since been
        // replaced by another display stays.
        if (slaveName_ == target)
            ::unlink(device.c_str());
    }
    std::string uevent = ueventPath();
    ::unlink(uevent.c_str());
    // Directories go from the inside out, first "device" and then "ttyACMn". rmdir() removes only
    // empty ones, and the shared "/sys/class/tty" above them is left in place.
    std::string deviceDir = uevent.substr(0, uevent.rfind('/'));
    ::rmdir(deviceDir.c_str());
    ::rmdir(deviceDir.substr(0, deviceDir.rfind('/')).c_str());
}

// The caller must hold mutex_. It is not taken here, because serve() already owns it and a
// std::mutex cannot be locked twice by one thread.
void DisplaySim::fail(const std::string& what)
{
    errors_.push_back(what);
    if (options_.logToStderr)
        std::fprintf(stderr, "dispsim: %s\n", what.c_str());
}

// Each round waits for input for at most kQuietMs. Bytes go to the record and then to the screen,
// and the first silent round after them flushes the screen. The mutex is held only while a chunk
// or a flush is handled, not during the wait, so readers on other threads are not held up by an
// idle line.
void DisplaySim::serve()
{
    uint8_t buf[512];
    bool pending = false;
    while (running_) {
        struct pollfd p = {master_, POLLIN, 0};
        int rc = ::poll(&p, 1, kQuietMs);
        if (rc == 0) {
            // Only the first quiet round after fed bytes flushes; later ones skip the lock.
            if (pending) {
                std::lock_guard<std::mutex> lock(mutex_);
                screen_.flush();
                pending = false;
            }
            continue;
        }
        if (rc < 0)
            continue;
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                ::usleep(10000);  // EIO while no slave is open; our own slave makes it rare
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the speed check, so bytes() also holds what is dropped below.
        bytes_.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
        // A display at 9600 baud sees only noise from a line at another speed.
        struct termios tio;
        // Both ends of the line's settings belong to the one terminal, so the speed the register
        // set through its own descriptor can be read through slave_.
        if (::tcgetattr(slave_, &tio) == 0 && ::cfgetospeed(&tio) != B9600) {
            fail(std::to_string(n) + " bytes dropped: the line is not at 9600 baud");
            continue;
        }
        // Only the errors this chunk added are passed on: with two before and three after, index 2
        // alone is copied to errors_.
        size_t before = screen_.errors().size();
        screen_.feed(buf, static_cast<size_t>(n));
        for (size_t i = before; i < screen_.errors().size(); ++i)
            fail(screen_.errors()[i]);
        pending = true;
    }
}

std::string DisplaySim::line(int row) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_.line(row);
}

std::string DisplaySim::text(int row) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_.text(row);
}

std::vector<std::string> DisplaySim::history(int row) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The screen hands out a reference to its own vector; the copy returned here is made while the
    // lock is held, so the serving thread cannot change it meanwhile.
    return screen_.history(row);
}

std::string DisplaySim::bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

std::vector<std::string> DisplaySim::errors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

int DisplaySim::initCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_.initCount();
}

bool DisplaySim::cursorShown() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_.cursorShown();
}

uint64_t DisplaySim::changeCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return screen_.changeCount();
}

// The lines shown, the cursor and the counters stay as they are. A write still in progress stays
// marked too, so it enters the emptied history when it is completed.
void DisplaySim::clearRecord()
{
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.clear();
    errors_.clear();
    screen_.clearHistory();
    screen_.clearErrors();
}

// Polls every 5 ms. history() takes and releases the mutex on each call, so the serving thread can
// work during the sleep. The history is looked at before the deadline, so a zero timeout still
// checks once.
bool DisplaySim::waitForHistory(int row, size_t count, std::chrono::milliseconds timeout) const
{
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (history(row).size() >= count)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace dispsim
