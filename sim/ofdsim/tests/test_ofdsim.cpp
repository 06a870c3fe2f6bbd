// The OFD simulator as the register meets it: a message behind a session
// header in, a receipt that the module accepts out, on one kept connection;
// the header checks; and the faulty servers it can play.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fnsim/model.h"
#include "fnsim/tlv.h"
#include "ofdsim/server.h"
#include "testsupport/testroot.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Sixteen characters, the width that Header() gives the number; the same value goes into the
// module's configuration, so header and container name one module.
const char kFn[] = "9999078900004444";

// Builds the 30-byte session header: signature at 0, session version at 4, application version at
// 6, module number at 8, body length at 24, flags at 26, check value at 28. Numbers go low byte
// first, so version 0x0501 becomes 01 05 and length 305 becomes 31 01. `fn` must be 16 characters
// long, or everything after it shifts; a 15-digit number is passed with a trailing space.
Bytes Header(size_t length, uint16_t appVersion = 0x0501, const std::string& fn = kFn)
{
    Bytes h;
    for (uint8_t b : {0x2A, 0x08, 0x41, 0x0A, 0x81, 0xA2})
        h.push_back(b);
    h.push_back(static_cast<uint8_t>(appVersion));
    h.push_back(static_cast<uint8_t>(appVersion >> 8));
    for (char c : fn)
        h.push_back(static_cast<uint8_t>(c));
    h.push_back(static_cast<uint8_t>(length));
    h.push_back(static_cast<uint8_t>(length >> 8));
    for (uint8_t b : {0x14, 0, 0, 0})
        h.push_back(b);
    return h;
}

// Pads with spaces to a fixed width; a longer text would be cut to `width`.
Bytes Text(const std::string& s, size_t width)
{
    Bytes b(s.begin(), s.end());
    b.resize(width, ' ');
    return b;
}

// A registered module with its registration report read out for the OFD.
class Module {
public:
    // The commands run in this order, each one checked by Run(), and leave the registration report
    // as the one document waiting for the OFD.
    Module() : m_(Cfg())
    {
        Run(0x02, {0});
        // The registration data is 39 bytes: these 5, then 12 and 20 of padded text, then 2.
        Bytes reg = {24, 5, 17, 9, 0};
        for (const Bytes& part : {Text("7700000000", 12), Text("0000000001012345", 20), Bytes{1, 0}})
            reg.insert(reg.end(), part.begin(), part.end());
        Run(0x03, reg);
        Run(0x21, {1});
    }
    // Takes the waiting message out in pieces. The answer to 0x22 gives its length, low byte
    // first; each 0x23 names an offset and asks for 200 bytes, so a 305-byte message is read at
    // offsets 0 and 200. The offset advances by what really came, and 0x25 follows only when the
    // whole message is here.
    Bytes Message()
    {
        const fnsim::Answer start = Run(0x22);
        const size_t length = start.data[0] | (start.data[1] << 8);
        Bytes message;
        while (message.size() < length) {
            const uint16_t at = static_cast<uint16_t>(message.size());
            const fnsim::Answer piece = Run(0x23, {uint8_t(at), uint8_t(at >> 8), 200, 0});
            message.insert(message.end(), piece.data.begin(), piece.data.end());
        }
        Run(0x25);
        return message;
    }
    // Goes past Run(), since a refused receipt is an expected result in some tests and its code is
    // what they check.
    uint8_t Receipt(const Bytes& receipt) { return m_.Execute(0x26, receipt).code; }
    size_t Queued() const { return m_.state().ofdQueue.size(); }

private:
    // Static because it runs while m_ is still being constructed.
    static fnsim::Config Cfg()
    {
        fnsim::Config c;
        c.fnNumber = kFn;
        return c;
    }
    // A non-zero code marks the test as failed but does not stop it; the command is shown in
    // hexadecimal.
    fnsim::Answer Run(uint8_t cmd, const Bytes& data = {})
    {
        fnsim::Answer a = m_.Execute(cmd, data);
        EXPECT_EQ(0, a.code) << std::hex << int(cmd);
        return a;
    }
    fnsim::Model m_;
};

// Returns a connected socket on the loopback address, which the caller closes, or -1. The error
// number is saved before close(), which could overwrite it.
int Connect(uint16_t port, int* error = nullptr)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        if (error)
            *error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until `want` bytes or `ms` of silence; `reads` counts the pieces.
Bytes ReadFor(int fd, size_t want, int ms, int* reads = nullptr)
{
    Bytes out;
    uint8_t buf[2048];
    // `ms` is the longest gap between two pieces, not a limit for the whole read, because each
    // poll starts it anew. A closed connection or an error also ends the loop, so callers must
    // check the size they got.
    while (out.size() < want) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            break;
        // Never takes more than is still wanted: a caller can read the 30-byte header alone and
        // find the receipt untouched in the socket for its next read.
        ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
        if (reads)
            ++*reads;
    }
    return out;
}

// The assertion returns from this function only, so a failed send is reported while the calling
// test goes on.
void Send(int fd, const Bytes& b) { ASSERT_EQ(static_cast<ssize_t>(b.size()), ::send(fd, b.data(), b.size(), 0)); }

// Members are destroyed in reverse order, so the server goes before the directory object it writes
// under.
class OfdServer : public ::testing::Test {
protected:
    void Start(ofdsim::Mode mode, unsigned goodEvery = 0)
    {
        ofdsim::Config c;
        c.dir = root_.path();
        c.mode = mode;
        c.goodEvery = goodEvery;
        server_ = std::make_unique<ofdsim::Server>(c);
        ASSERT_TRUE(server_->Start()) << server_->error();
    }
    TestRoot root_;
    std::unique_ptr<ofdsim::Server> server_;
};

TEST_F(OfdServer, AnswersEachMessageWithAReceiptTheModuleAccepts)
{
    Start(ofdsim::Mode::Answer);
    Module fn;
    const Bytes message = fn.Message();
    int fd = Connect(server_->port());
    ASSERT_GE(fd, 0);
    Bytes request = Header(message.size());
    request.insert(request.end(), message.begin(), message.end());
    Send(fd, request);
    // Exactly the header, because the length of the receipt is known only from its bytes 24 and
    // 25.
    Bytes head = ReadFor(fd, 30, 2000);
    ASSERT_EQ(30u, head.size());
    // The answer repeats the request's header up to and including the module number; from byte 24
    // on it carries its own length.
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 24), Bytes(head.begin(), head.begin() + 24));
    const size_t length = head[24] | (head[25] << 8);
    ASSERT_GT(length, 32u);
    ASSERT_LE(length, 512u);
    const Bytes receipt = ReadFor(fd, length, 2000);
    ASSERT_EQ(length, receipt.size());
    // The module itself judges the receipt, and its queue empties only if the receipt belongs to
    // the waiting document.
    EXPECT_EQ(0, fn.Receipt(receipt));
    EXPECT_EQ(0u, fn.Queued());

    const auto messages = server_->Messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_TRUE(messages[0].mismatches.empty()) << messages[0].mismatches[0];
    EXPECT_EQ(1u, messages[0].docNumber);
    EXPECT_EQ(1, messages[0].docType);
    // The stored file holds the header and the container together, byte for byte as sent.
    EXPECT_EQ(std::string(request.begin(), request.end()), root_.readFile("/message-0001.bin"));
    EXPECT_EQ(std::to_string(server_->port()) + "\n", root_.readFile("/port"));

    // The connection stays open for the next message.
    Send(fd, request);
    EXPECT_EQ(30u + length, ReadFor(fd, 30 + length, 2000).size());
    EXPECT_EQ(1u, server_->Connections());
    ::close(fd);
}

struct HeaderFault {
    const char* name;
    size_t offset;
    uint8_t value;
    const char* text;
};

// Needs no server: the header check is called directly on a buffer.
class OfdHeaderFaults : public ::testing::TestWithParam<HeaderFault> {};

TEST_P(OfdHeaderFaults, AreReportedOneByOne)
{
    Bytes h = Header(100);
    h[GetParam().offset] = GetParam().value;
    std::vector<std::string> mismatches;
    ofdsim::CheckSessionHeader(h.data(), 0x0501, mismatches);
    // Exactly one finding shows both that the fault is seen and that the rest of the header raises
    // nothing.
    ASSERT_EQ(1u, mismatches.size());
    EXPECT_NE(std::string::npos, mismatches[0].find(GetParam().text)) << mismatches[0];
}

// Each case overwrites one byte of a sound header. AppVersion puts 0x10 in the high byte, turning
// 0x0501 into 0x1001; CheckValue touches the last byte and is reported under the same text as the
// flags. The names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfdHeaderFaults,
    ::testing::Values(HeaderFault{"Signature", 2, 0x42, "signature"}, HeaderFault{"SessionVersion", 5, 0xA3, "session"},
                      HeaderFault{"AppVersion", 7, 0x10, "application version"},
                      HeaderFault{"ModuleNumber", 12, 'x', "module number"}, HeaderFault{"Flags", 26, 0x15, "flags"},
                      HeaderFault{"CheckValue", 29, 1, "flags"}),
    [](const ::testing::TestParamInfo<HeaderFault>& info) { return std::string(info.param.name); });

TEST(OfdContainer, MismatchesOfTheModulesContainer)
{
    Module fn;
    ofdsim::Message m;
    // The length of 0 does not match the body, yet no mismatch is expected below: CheckContainer()
    // does not compare the header's length.
    m.header = Header(0);
    m.body = fn.Message();
    ofdsim::CheckContainer(m);
    EXPECT_TRUE(m.mismatches.empty());
    m.mismatches.clear();
    // Two independent faults at once: a header that names another module, and one flipped bit in
    // the body. Both must be listed, the check code first, so a wrong check code does not end the
    // checking.
    m.header = Header(0, 0x0501, "9999078900009999");
    m.body[40] ^= 0x01;
    ofdsim::CheckContainer(m);
    ASSERT_EQ(2u, m.mismatches.size());
    EXPECT_NE(std::string::npos, m.mismatches[0].find("check code"));
    EXPECT_NE(std::string::npos, m.mismatches[1].find("module number"));
}

// Read afresh on each call, so a test may alter its copy.
Bytes Reference() { return ReadHexFile(REFERENCE_CONTAINER); }

// A registration report in the protocol's layout, from the OFD side of the
// protocol: its fields, its check code, and the same bytes packed again.
TEST(OfdContainer, ReferenceContainerUnpacksAndPacksBack)
{
    const Bytes bytes = Reference();
    ASSERT_EQ(305u, bytes.size());
    ofdsim::Container c;
    ASSERT_TRUE(ofdsim::UnpackContainer(bytes, c));
    EXPECT_EQ(305, c.length);
    EXPECT_EQ(0xEC03, c.check);
    EXPECT_EQ(0xEC03, ofdsim::ContainerCheck(bytes));
    // A CRC over everything behind the length and check fields gives another value, so a check
    // computed that way would fail here.
    EXPECT_EQ(0x6490, ofdsim::Crc16(bytes.data() + 4, bytes.size() - 4));  // not the check code
    EXPECT_EQ(0xA5, c.messageType);
    EXPECT_EQ(1, c.docType);
    EXPECT_EQ(1, c.version);
    EXPECT_EQ("999907891234567", c.fnNumber);
    EXPECT_EQ(1u, c.docNumber);
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::array<uint8_t, 2>{0x10, 0x09}), c.service);
    EXPECT_EQ((std::array<uint8_t, 12>{0x00, 0x23, 0x09, 0x82, 0xC4, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0x07}),
              c.service2);
    // Holds only if the unpacked structure keeps every one of the 305 bytes.
    EXPECT_EQ(bytes, ofdsim::PackContainer(c));

    ofdsim::Message m;
    // The container's number has 15 digits and the header's field 16 places; the trailing space
    // must not count as a difference.
    m.header = Header(bytes.size(), 0x0501, "999907891234567 ");
    m.body = bytes;
    ofdsim::CheckContainer(m);
    EXPECT_TRUE(m.mismatches.empty()) << m.mismatches[0];
    EXPECT_FALSE(m.refused);
    EXPECT_EQ(1u, m.docNumber);
    EXPECT_EQ(1, m.docType);
}

struct ContainerFault {
    const char* name;
    size_t offset;  // byte changed; the check code is computed again unless it is the fault
    bool recheck;
    // Whether the fault makes the container untrusted, or is only noted.
    bool refused;
    const char* text;
};

class OfdContainerFaults : public ::testing::TestWithParam<ContainerFault> {};

TEST_P(OfdContainerFaults, AreNamedAndTheUntrustedAreRefused)
{
    ofdsim::Message m;
    m.header = Header(305, 0x0501, "999907891234567 ");
    m.body = Reference();
    // Flipping a bit always changes the byte, whatever the reference holds there.
    m.body[GetParam().offset] ^= 0x01;
    // Without a fresh check code, stored low byte first, every changed byte would also show up as
    // a wrong check code and hide the fault under test.
    if (GetParam().recheck) {
        const uint16_t check = ofdsim::ContainerCheck(m.body);
        m.body[2] = static_cast<uint8_t>(check);
        m.body[3] = static_cast<uint8_t>(check >> 8);
    }
    ofdsim::CheckContainer(m);
    ASSERT_EQ(1u, m.mismatches.size());
    EXPECT_NE(std::string::npos, m.mismatches[0].find(GetParam().text)) << m.mismatches[0];
    EXPECT_EQ(GetParam().refused, m.refused);
}

// The Length case turns the low byte 0x31 into 0x30, so the container declares 304 bytes while 305
// are there. A wrong check code, length or document number leads to refusal; a wrong module number
// or message type is reported and the container still taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfdContainerFaults,
    ::testing::Values(ContainerFault{"CheckCode", 3, false, true, "check code"},
                      ContainerFault{"Document", 200, false, true, "check code"},
                      ContainerFault{"Length", 0, true, true, "length"},
                      ContainerFault{"DocumentNumber", 19, true, true, "document number"},
                      ContainerFault{"ModuleNumber", 12, true, false, "module number"},
                      ContainerFault{"MessageType", 4, true, false, "message type"}),
    [](const ::testing::TestParamInfo<ContainerFault>& info) { return std::string(info.param.name); });

TEST_F(OfdServer, UntrustedContainerIsAnsweredWithNothing)
{
    Start(ofdsim::Mode::Answer);
    Module fn;
    const Bytes message = fn.Message();
    Bytes damaged = message;
    damaged[40] ^= 0x01;
    int fd = Connect(server_->port());
    ASSERT_GE(fd, 0);
    Bytes request = Header(damaged.size());
    request.insert(request.end(), damaged.begin(), damaged.end());
    Send(fd, request);
    // Silence cannot be proved, so 300 ms without a byte stands for it; that wait also gives the
    // server time to log the message before the lines are copied.
    EXPECT_TRUE(ReadFor(fd, 30, 300).empty());
    const std::vector<std::string> lines = server_->LogLines();
    auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("message 1 mismatch: container check code")) << lines.back();
    EXPECT_TRUE(logged("message 1 refused"));
    // A refused message is still recorded, with its flag set.
    ASSERT_EQ(1u, server_->Messages().size());
    EXPECT_TRUE(server_->Messages()[0].refused);

    // The same connection still carries a sound message and its receipt.
    request = Header(message.size());
    request.insert(request.end(), message.begin(), message.end());
    Send(fd, request);
    // Asks for more than an answer holds, so the read ends on silence and would also pick up stray
    // bytes behind the receipt.
    const Bytes answer = ReadFor(fd, 4096, 1000);
    ASSERT_GT(answer.size(), 30u);
    EXPECT_EQ(0, fn.Receipt(Bytes(answer.begin() + 30, answer.end())));
    ::close(fd);
}

TEST_F(OfdServer, SplitAnswerComesInSeveralSegments)
{
    Start(ofdsim::Mode::Split);
    Module fn;
    const Bytes message = fn.Message();
    int fd = Connect(server_->port());
    Bytes request = Header(message.size());
    request.insert(request.end(), message.begin(), message.end());
    Send(fd, request);
    int reads = 0;
    const Bytes answer = ReadFor(fd, 4096, 1000, &reads);
    ASSERT_GT(answer.size(), 30u);
    EXPECT_EQ(answer.size(), 30u + (answer[24] | (answer[25] << 8)));
    // Segments may merge before they are read, so the count of reads can only fall short of the
    // pieces sent; three reads prove at least three pieces.
    EXPECT_GE(reads, 3);
    EXPECT_EQ(0, fn.Receipt(Bytes(answer.begin() + 30, answer.end())));
    ::close(fd);
}

TEST_F(OfdServer, ShortAndSilentServersKeepTheConnection)
{
    Start(ofdsim::Mode::Short);
    Module fn;
    const Bytes message = fn.Message();
    Bytes request = Header(message.size());
    request.insert(request.end(), message.begin(), message.end());
    int fd = Connect(server_->port());
    Send(fd, request);
    // Twenty bytes is less than the header alone, so the register cannot even learn the receipt's
    // length.
    EXPECT_EQ(20u, ReadFor(fd, 4096, 500).size());
    // The mode changes on the running server and applies to the connection already open; both
    // messages are recorded and only one connection is counted.
    server_->SetMode(ofdsim::Mode::Silent);
    Send(fd, request);
    EXPECT_TRUE(ReadFor(fd, 4096, 300).empty());
    EXPECT_EQ(2u, server_->Messages().size());
    EXPECT_EQ(1u, server_->Connections());
    ::close(fd);
}

// The faulty answers, and the sound one every n-th message that lets a fault end.
TEST_F(OfdServer, BadReceiptAndGarbageAnswersWithASoundOneEveryNth)
{
    for (ofdsim::Mode mode : {ofdsim::Mode::BadReceipt, ofdsim::Mode::Garbage}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // With goodEvery at 3, messages 1 and 2 get the faulty answer and message 3 a sound one.
        Start(mode, 3);
        Module fn;
        const Bytes message = fn.Message();
        Bytes request = Header(message.size());
        request.insert(request.end(), message.begin(), message.end());
        int fd = Connect(server_->port());
        ASSERT_GE(fd, 0);
        for (int n = 1; n <= 3; ++n) {
            Send(fd, request);
            const Bytes answer = ReadFor(fd, 4096, 500);
            ASSERT_GE(answer.size(), 30u);
            // The signature and session version tell a real header from garbage: a bad receipt
            // still comes behind a proper header.
            const bool header = Bytes(answer.begin(), answer.begin() + 6) == Bytes(request.begin(), request.begin() + 6);
            EXPECT_EQ(header, mode == ofdsim::Mode::BadReceipt || n == 3) << n;
            if (header && n < 3) {
                EXPECT_NE(0, fn.Receipt(Bytes(answer.begin() + 30, answer.end()))) << n;
            }
            if (n == 3) {
                // Also shows that the receipts refused before have left the document waiting in
                // the module.
                EXPECT_EQ(0, fn.Receipt(Bytes(answer.begin() + 30, answer.end())));
            }
        }
        ::close(fd);
        // Start() builds the new server before its assignment drops the old one, so without this
        // both would exist at once over the same directory.
        server_.reset();
    }
}

TEST_F(OfdServer, RefusedConnectionUntilTheModeChanges)
{
    Start(ofdsim::Mode::Refuse);
    int error = 0;
    // The port number is already known while nothing listens on it, which is what makes the
    // refusal testable.
    EXPECT_EQ(-1, Connect(server_->port(), &error));
    EXPECT_EQ(ECONNREFUSED, error);
    server_->SetMode(ofdsim::Mode::Answer);
    int fd = -1;
    // Up to 100 tries 10 ms apart, so about a second at most.
    for (int i = 0; i < 100 && fd < 0; ++i) {
        fd = Connect(server_->port());
        // Polls by connecting: the serving thread starts listening after the
        // mode change when it gets to it, and says so to nobody.
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(fd, 0);
    ::close(fd);
}

TEST(OfdProgram, WritesItsPortAndStopsOnTerm)
{
    TestRoot root;
    // The child does nothing but start the program; if that fails, _exit() ends it without running
    // the test process's own exit handlers.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(OFDSIM_PROGRAM, "ofdsim", "--port", "0", "--dir", root.path().c_str(), "--mode", "silent",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The wait is limited to 300 steps of 10 ms, about three seconds.
    struct stat st;
    // Polls for the file: another process writes it. It appears whole (a
    // rename), once the port listens.
    for (int i = 0; i < 300 && ::stat(root.at("/port").c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int port = std::atoi(root.readFile("/port").c_str());
    // Text that is no number reads as 0 and fails here, before anything tries to connect.
    ASSERT_GT(port, 0);
    int fd = Connect(static_cast<uint16_t>(port));
    EXPECT_GE(fd, 0);
    ::close(fd);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    // A process killed by the signal itself does not count as exited, so this passes only if the
    // program catches SIGTERM and ends with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
