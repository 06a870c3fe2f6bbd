// The simulator on a real pseudo-terminal: as a library linked at the device
// path of a test root, and as the printsim program.
#include "printsim/printsim.h"
#include "printsim/wire.h"

#include "testsupport/testroot.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace printsim;

namespace {

// The register's side of the line, kept minimal: raw, write a frame, read
// one framed answer.
class Line {
public:
    explicit Line(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ >= 0) {
            struct termios tio;
            ::tcgetattr(fd_, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~Line()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // The body of the next framed answer, or "" after a second of silence.
    std::string answer()
    {
        std::string body;
        bool in = false;
        for (;;) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return "";
            char c;
            if (::read(fd_, &c, 1) != 1)
                return "";
            if (c == kStx) {
                body.clear();
                in = true;
            } else if (c == kEtx && in) {
                return body;
            } else if (in) {
                body += c;
            }
        }
    }

private:
    int fd_ = -1;
};

std::string Frame(const std::string& body) { return std::string(1, kStx) + body + std::string(1, kEtx); }

} // namespace

TEST(PtySim, AnswersFramedPacketsOnTheLinkedDevice)
{
    TestRoot root;
    Options o;
    o.logToStderr = false;
    PrinterSim sim(o);
    std::string path = root.at("/dev/ttyS10");
    ASSERT_TRUE(sim.start(path));
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    {
        Line line(path);
        ASSERT_TRUE(line.ok());
        line.send(Frame("1351"));
        EXPECT_EQ(line.answer(), "1308A");
        // Text split over two writes still makes one packet.
        std::string text = Frame(encodeBody(0x10, {"\x8A\xA0\xE1\xE1\xA0"}));
        line.send(text.substr(0, 4));
        line.send(text.substr(4));
        EXPECT_EQ(line.answer(), encodeBody(0x10, {"0"}));
        line.send("zz" + Frame(encodeBody(0x42, {})));
        EXPECT_EQ(line.answer(), encodeBody(0x42, {"3"}));
    }
    EXPECT_EQ(sim.text(), "\nКасса");
    EXPECT_EQ(sim.errors().size(), 3u);  // two stray bytes and the unknown command

    // The line keeps working after the register closed and reopened it.
    {
        Line line(path);
        line.send(Frame(encodeBody(0x14, {})));
        EXPECT_EQ(line.answer(), encodeBody(0x14, {"0", "0", "0", "0", "1", "0"}));
    }
    sim.stop();
    EXPECT_NE(::lstat(path.c_str(), &st), 0);  // link removed
}

TEST(PtySim, NeverReplacesSomethingThatIsNotALink)
{
    TestRoot root;
    root.writeFile("/dev/ttyS10", "a real file");
    PrinterSim sim;
    std::string error;
    EXPECT_FALSE(sim.start(root.at("/dev/ttyS10"), &error));
    EXPECT_NE(error.find("not a link"), std::string::npos);
    EXPECT_EQ(root.readFile("/dev/ttyS10"), "a real file");
}

TEST(PtySim, ProgramKeepsThePaperAsTextAndPicture)
{
    TestRoot root;
    std::string device = root.at("/dev/ttyS10"), text = root.at("/paper.txt"), png = root.at("/paper.png");
    std::string out = root.at("/printsim.out");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(log, 1);
        ::execl(PRINTSIM_BIN, "printsim", "--device", device.c_str(), "--text", text.c_str(), "--png", png.c_str(),
                "--buffer-full", "1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    struct stat st;
    // Polls for the device link: the simulator is another process.
    for (int i = 0; i < 500 && ::lstat(device.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        Line line(device);
        ASSERT_TRUE(line.ok());
        line.send(Frame(encodeBody(0x10, {"Hi"})));
        EXPECT_EQ(line.answer(), encodeBody(0x10, {"2"}));  // --buffer-full 1
        line.send(Frame(encodeBody(0x10, {"Hi"})));
        EXPECT_EQ(line.answer(), encodeBody(0x10, {"0"}));
        line.send(Frame(encodeBody(0x13, {})));
        EXPECT_EQ(line.answer(), encodeBody(0x13, {"0"}));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadWholeFile(text), "Hi\n");
    EXPECT_EQ(ReadWholeFile(png).substr(0, 8), "\x89PNG\r\n\x1A\n");
}

namespace {

// One run of the program on a root: prints `text` as one document, then stops.
void PrintOnce(const TestRoot& root, const std::string& text)
{
    const std::string device = root.at("/dev/ttyS10");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(PRINTSIM_BIN, "printsim", "--root", root.path().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    struct stat st;
    // Polls for the device link: the simulator is another process.
    for (int i = 0; i < 500 && ::lstat(device.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        Line line(device);
        ASSERT_TRUE(line.ok());
        line.send(Frame(encodeBody(0x10, {text})));
        EXPECT_EQ(line.answer(), encodeBody(0x10, {"0"}));
        line.send(Frame(encodeBody(0x13, {})));
        EXPECT_EQ(line.answer(), encodeBody(0x13, {"0"}));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace

TEST(PtySim, RestartedProgramNumbersItsPagesOnAfterTheLastOne)
{
    TestRoot root;
    PrintOnce(root, "First");
    PrintOnce(root, "Second");
    EXPECT_EQ(ReadWholeFile(root.at("/paper/0001.txt")), "First\n");
    EXPECT_EQ(ReadWholeFile(root.at("/paper/0002.txt")), "Second\n");
    EXPECT_EQ(ReadWholeFile(root.at("/paper/0002.png")).substr(0, 8), "\x89PNG\r\n\x1A\n");
    // Numbering goes on from the highest page, whatever else lies there.
    root.writeFile("/paper/0041.txt", "kept");
    root.writeFile("/paper/notes.txt", "not a page");
    PrintOnce(root, "Third");
    EXPECT_EQ(ReadWholeFile(root.at("/paper/0042.txt")), "Third\n");
    EXPECT_EQ(ReadWholeFile(root.at("/paper/0041.txt")), "kept");
}
