// The simulator plugged into a test root: the device link, the sysfs entry,
// the line at 9600 baud, unplugging, and the dispsim program.
#include "dispsim/dispsim.h"

#include "testsupport/testroot.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace dispsim;

namespace {

// The length is given because the last byte is zero; without it the string would end after four
// bytes.
const std::string kInit("\x1B\x40\x1B\x5F\x00", 5);

// The register's side of the line, kept minimal.
class Line {
public:
    // Raw mode keeps the terminal from turning a sent 0A into 0D 0A, which the screen would
    // refuse. The speed is a parameter because serve() drops whatever arrives at anything but 9600
    // baud.
    Line(const std::string& path, speed_t speed)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ >= 0) {
            struct termios tio;
            ::tcgetattr(fd_, &tio);
            ::cfmakeraw(&tio);
            ::cfsetispeed(&tio, speed);
            ::cfsetospeed(&tio, speed);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~Line()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    ssize_t send(const std::string& bytes) { return ::write(fd_, bytes.data(), bytes.size()); }

private:
    int fd_ = -1;
};

Options Quiet(int port = 0)
{
    Options o;
    o.port = port;
    o.logToStderr = false;
    return o;
}

// lstat() looks at the link itself, so a link left behind counts as existing even when the pty it
// names is gone.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(PtyDisplay, PlugsInAsTtyAcmWithItsVendorAndDecodesTheLine)
{
    TestRoot root;
    DisplaySim sim(Quiet(2));
    ASSERT_TRUE(sim.start(root.path()));
    EXPECT_EQ(sim.devicePath(), root.at("/dev/ttyACM2"));
    std::string uevent = root.readFile("/sys/class/tty/ttyACM2/device/uevent");
    EXPECT_NE(uevent.find("\nPRODUCT=3eb/2404/100\n"), std::string::npos) << uevent;

    Line line(sim.devicePath(), B9600);
    ASSERT_TRUE(line.ok());
    // The literals are split before "12.50" because a hex escape takes in every hex digit after
    // it: "\x1812" would be read as one number. The bytes go home, clear and write row 0, then go
    // home, step down, clear and write row 1.
    std::string sent = kInit + "\x0B\x18Total" + "\x0B\x0A\x18" + "12.50";
    ASSERT_EQ(line.send(sent), ssize_t(sent.size()));
    // Row 1 is the one to wait for. Row 0 enters the history at the second 0B, while row 1 has no
    // cursor command after it and enters only when the line goes quiet.
    ASSERT_TRUE(sim.waitForHistory(1, 1, std::chrono::seconds(2)));
    EXPECT_EQ(sim.text(0), "Total");
    EXPECT_EQ(sim.text(1), "12.50");
    EXPECT_EQ(sim.bytes(), sent);
    EXPECT_TRUE(sim.errors().empty());

    sim.stop();  // unplugged: no node, no sysfs entry, the open line hangs up
    EXPECT_FALSE(Exists(root.at("/dev/ttyACM2")));
    EXPECT_FALSE(Exists(root.at("/sys/class/tty/ttyACM2")));
    // With the master closed, a write to the slave fails and returns -1.
    EXPECT_LT(line.send("x"), 0);
}

TEST(PtyDisplay, DropsBytesSentAtAnotherSpeed)
{
    TestRoot root;
    DisplaySim sim(Quiet());
    ASSERT_TRUE(sim.start(root.path()));
    Line line(sim.devicePath(), B115200);
    ASSERT_TRUE(line.ok());
    line.send(kInit + "\x0B\x18Hi");
    // Polls the record: the simulator's thread tells of an error to nobody.
    for (int i = 0; i < 200 && sim.errors().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(sim.errors().empty());
    EXPECT_NE(sim.errors()[0].find("9600"), std::string::npos);
    // The dropped bytes never reached the screen model, so even the initialise command at their
    // start was not counted.
    EXPECT_EQ(sim.text(0), "");
    EXPECT_EQ(sim.initCount(), 0);
}

TEST(PtyDisplay, NeverReplacesSomethingThatIsNotALink)
{
    TestRoot root;
    // A regular file stands where the link would go, so start() fails at its last step, after the
    // pty and the sysfs entry were made.
    root.writeFile("/dev/ttyACM0", "a real file");
    DisplaySim sim(Quiet());
    std::string error;
    EXPECT_FALSE(sim.start(root.path(), &error));
    EXPECT_NE(error.find("not a link"), std::string::npos);
    EXPECT_EQ(root.readFile("/dev/ttyACM0"), "a real file");
}

TEST(PtyDisplay, ProgramServesTheRootAndKeepsTheScreenFile)
{
    TestRoot root;
    std::string screen = root.at("/screen.txt");
    std::string out = root.at("/dispsim.out");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's standard output goes to a file, where the parent later looks for the
        // "serving" line. _exit(127) is reached only if the program could not be run, and it
        // leaves without running the test process's own exit handlers.
        int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(log, 1);
        ::execl(DISPSIM_BIN, "dispsim", "--root", root.path().c_str(), "--port", "1", "--product", "3eb/2404/110",
                "--screen", screen.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string device = root.at("/dev/ttyACM1");
    // Polls for the device: the simulator is another process.
    for (int i = 0; i < 500 && !Exists(device); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // No wait is needed here: start() writes the uevent file before it links the device, so seeing
    // the device means the entry is complete.
    EXPECT_NE(root.readFile("/sys/class/tty/ttyACM1/device/uevent").find("PRODUCT=3eb/2404/110"),
              std::string::npos);
    {
        Line line(device, B9600);
        ASSERT_TRUE(line.ok());
        line.send(kInit + "\x0B\x18Welcome" + "\x0B\x0A\x18" + "Line two");
        // The file holds both lines at their full 20 columns: "Welcome" has 7 characters and 13
        // spaces, "Line two" has 8 and 12.
        std::string want = "Welcome             \nLine two            \n";
        // Polls the screen file: the simulator process rewrites it.
        for (int i = 0; i < 300 && ReadWholeFile(screen) != want; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(ReadWholeFile(screen), want);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    // Once waitpid() returns, the program has unplugged the device and written its output, so the
    // checks below need no polling.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A normal exit with 0 shows that SIGTERM ended the program's loop through its handler; a
    // process killed by the signal would not satisfy WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(Exists(device));
    EXPECT_NE(ReadWholeFile(out).find("serving " + device), std::string::npos);
}
