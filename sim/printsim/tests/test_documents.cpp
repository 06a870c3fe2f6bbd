// Where the simulated paper is cut into documents: after the last long blank
// feed once the printer has been quiet, and what the program writes for each
// document under --root.
#include "printsim/printsim.h"
#include "printsim/wire.h"

#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace printsim;

namespace {

std::string Text(const std::string& cp866) { return encodeBody(0x10, {cp866}); }
std::string Feed(int dots) { return encodeBody(0x16, {"1", "1", numberText(uint32_t(dots)), std::string(2 * dots, '0')}); }
std::string Picture() { return encodeBody(0x16, {"4", "1", "2", "FF81"}); }

class Documents : public ::testing::Test {
protected:
    Documents() : sim_(options()) {}
    static Options options()
    {
        Options o;
        o.logToStderr = false;
        o.documentQuietMs = 0;  // the test decides when the printer has been quiet
        return o;
    }
    void send(const std::string& body) { ASSERT_FALSE(sim_.handleBody(body).empty()); }
    PrinterSim sim_;
};

} // namespace

TEST_F(Documents, AQuietPrinterCutsAfterTheLastLongFeed)
{
    send(Text("A\n"));
    send(Feed(30));
    send(Text("HEAD\n"));  // the next document's header, printed before the cut
    sim_.checkDocumentEnd();
    ASSERT_EQ(sim_.documentCount(), 1u);
    EXPECT_EQ(sim_.documentText(0), "A\n");
    Image first = sim_.documentPicture(0);
    EXPECT_EQ(first.width, 576);
    EXPECT_EQ(first.height, 24 + 30);  // one line of font 0 and the feed
}

TEST_F(Documents, ShortFeedsAndPicturesDoNotEndADocument)
{
    send(Text("B\n"));
    send(Feed(5));
    send(Picture());
    send(Feed(5));
    sim_.checkDocumentEnd();
    EXPECT_EQ(sim_.documentCount(), 0u);
    send(Feed(20));
    send(Feed(20));  // blank feeds in a row add up
    send(Text("C\n"));
    sim_.checkDocumentEnd();
    ASSERT_EQ(sim_.documentCount(), 1u);
    EXPECT_EQ(sim_.documentText(0), "B\n");
    EXPECT_TRUE(sim_.endDocument());
    ASSERT_EQ(sim_.documentCount(), 2u);
    EXPECT_EQ(sim_.documentText(1), "C\n");
    EXPECT_FALSE(sim_.endDocument());  // nothing printed since
}

// A page's text is there only beside its whole picture: a picture that
// cannot be written leaves no text either.
TEST_F(Documents, APagesTextComesAfterItsWholePicture)
{
    TestRoot root;
    send(Text("A\n"));
    ASSERT_TRUE(sim_.endDocument());
    root.mkdirs("/paper/0001.png.tmp");  // the picture's temporary file cannot be made
    EXPECT_FALSE(sim_.writeDocument(0, root.at("/paper/0001.txt"), root.at("/paper/0001.png")));
    struct stat st;
    EXPECT_NE(0, ::stat(root.at("/paper/0001.txt").c_str(), &st)) << "a text without its picture";
    EXPECT_NE(0, ::stat(root.at("/paper/0001.png").c_str(), &st));
    ASSERT_TRUE(sim_.writeDocument(0, root.at("/paper/0002.txt"), root.at("/paper/0002.png")));
    EXPECT_EQ("A\n", ReadWholeFile(root.at("/paper/0002.txt")));
    EXPECT_EQ("\x89PNG\r\n\x1A\n", ReadWholeFile(root.at("/paper/0002.png")).substr(0, 8));
    EXPECT_NE(0, ::stat(root.at("/paper/0002.png.tmp").c_str(), &st)) << "no temporary file left";
}

TEST(DocumentsQuiet, APrinterThatIsStillBusyKeepsTheDocumentOpen)
{
    Options o;
    o.logToStderr = false;
    o.documentQuietMs = 60000;
    PrinterSim sim(o);
    sim.handleBody(Text("A\n"));
    sim.handleBody(Feed(142));
    sim.checkDocumentEnd();
    EXPECT_EQ(sim.documentCount(), 0u);
}

TEST(DocumentsProgram, RootHoldsTheDeviceAndOneTextAndPngPerDocument)
{
    TestRoot root;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int log = ::open(root.at("/printsim.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execl(PRINTSIM_BIN, "printsim", "--root", root.path().c_str(), "--paper57", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string device = root.at("/dev/ttyS10");
    struct stat st;
    // Polls for the device link: the simulator is another process.
    for (int i = 0; i < 500 && ::lstat(device.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    struct termios tio;
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    auto exchange = [&](const std::string& body) {
        std::string frame = std::string(1, kStx) + body + std::string(1, kEtx);
        ASSERT_EQ(::write(fd, frame.data(), frame.size()), ssize_t(frame.size()));
        char c = 0;
        do {
            struct pollfd p = {fd, POLLIN, 0};
            ASSERT_GT(::poll(&p, 1, 2000), 0);
            ASSERT_EQ(::read(fd, &c, 1), 1);
        } while (c != kEtx);
    };
    exchange(Text("\x8A\xA0\xE1\xE1\xA0\n"));  // "Касса"
    exchange(Feed(50));
    std::string text = root.at("/paper/0001.txt");  // written after the picture
    // Polls for the text: the simulator process writes it once the
    // document ends.
    for (int i = 0; i < 300 && ::stat(text.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadWholeFile(root.at("/paper/0001.txt")), "Касса\n");
    std::string png = ReadWholeFile(root.at("/paper/0001.png"));
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
    exchange(Text("rest\n"));
    ::close(fd);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadWholeFile(root.at("/paper/0002.txt")), "rest\n");  // the open document is written at exit
}
