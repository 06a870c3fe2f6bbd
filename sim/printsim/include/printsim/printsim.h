// Printer simulator: the register's thermal printer on a pseudo-terminal.
// start() opens a pty pair, links the slave at the device path and serves
// packets on a thread of its own; the model keeps the font, the attributes,
// the paper, a queue that waits while paper is out, and the injected faults.
// Every public method may be called from any thread (one mutex).
//
// Documents: the printer has no cut command, so the paper is cut where the
// register's documents make it unambiguous: after each long blank feed (at
// least documentFeedDots dot lines of blank raster in a row), once nothing
// has been printed for documentQuietMs. Every document of the core ends that
// way (the feed before the next header, the feed of the cut, the start-up
// ticket's feed); what is printed after that feed (the next document's
// pre-printed header) begins the next document. Documents printed back to
// back are cut apart at each of their feeds.
#pragma once
#include "printsim/paper.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace printsim {

struct Options {
    int paperWidthDots = 576;
    bool narrowFonts = false;  // the 57-mm printer's fonts
    uint32_t firmwareVersion = 0x0103;
    int stateFlagCount = 5;  // flags in the state answer (3 to 5)
    bool logToStderr = true;
    int documentQuietMs = 500;
    int documentFeedDots = 30;
};

// One decoded request, for assertions.
struct Request {
    uint8_t code = 0;
    std::vector<std::string> params;
};

class PrinterSim {
public:
    static constexpr int kForever = -1;

    explicit PrinterSim(Options options = Options());
    ~PrinterSim();
    PrinterSim(const PrinterSim&) = delete;
    PrinterSim& operator=(const PrinterSim&) = delete;

    // Creates the pty and the link (replacing only an old symbolic link).
    bool start(const std::string& devicePath, std::string* error = nullptr);
    void stop();
    std::string devicePath() const;

    // Faults. Counts apply to the next answers; kForever until cleared.
    void injectBufferFull(int count = kForever);  // result 2 to printing requests
    void injectSilence(int count = kForever);     // no answer at all
    void injectBadCrc(int count = kForever);      // answer with wrong check digits
    void injectWrongCode(int count = kForever);   // answer echoes another code
    // The whole process stops itself (SIGSTOP) on the next printing request,
    // before answering it: a printer that dies in the middle of a document,
    // at a moment a test cannot hit from outside. Safe in a signal handler.
    void stopAtNextPrint() { stopAtPrint_.store(true); }
    void setNoPaper(bool on);                     // printing waits in the queue
    void setOverheat(bool on);
    void holdPrinting(bool on);                   // printingFlag stays set
    void setNotReady(bool on);                    // the fifth state flag
    void setStateFlagCount(int count);
    void clearFaults();

    // Handles one body (bytes between STX and ETX); returns the answer body,
    // or "" when the printer stays silent. The pty thread calls it; tests may.
    std::string handleBody(const std::string& body);

    // What the printer holds.
    std::string text() const;  // the paper as UTF-8
    std::vector<Raster> rasters() const;
    Image picture() const;
    std::vector<Request> requests() const;
    std::vector<std::string> errors() const;  // requests it refused, and why
    int font() const;
    uint8_t attributes() const;
    std::vector<uint32_t> burnParameters() const;
    int clearQueueCount() const;
    int rebootCount() const;
    size_t pendingCount() const;  // printing held back by a missing paper
    uint64_t changeCount() const;  // moves whenever the paper changes
    void clearPaper();
    bool writeText(const std::string& path) const;
    bool writePng(const std::string& path) const;

    // Finished documents, oldest first.
    size_t documentCount() const;
    std::string documentText(size_t index) const;
    Image documentPicture(size_t index) const;
    bool writeDocument(size_t index, const std::string& textPath, const std::string& pngPath) const;
    // Applies the quiet rule now (the pty thread does so by itself).
    void checkDocumentEnd();
    // Ends the document in progress wherever it stands (at exit); false when
    // nothing was printed since the last end.
    bool endDocument();

private:
    struct Pending {
        enum Kind { Text, Feed, Picture } kind;
        std::string text;
        int font;
        uint8_t attributes;
        Raster raster;
    };

    void serve();
    void feed(const char* bytes, size_t n);
    void sendAnswer(const std::string& body);
    std::string answer(uint8_t code, int result, const std::vector<std::string>& extra = {});
    std::string dispatch(uint8_t code, const std::vector<std::string>& params);
    void fail(const std::string& what);
    void print(Pending item);
    void flushPending();
    void noteItem(const Pending& item);
    void checkDocumentEndLocked();
    void cutLocked();  // ends a document at each pending cut
    static bool take(int& counter);

    Options options_;
    mutable std::mutex mutex_;
    Paper paper_;
    std::vector<Pending> pending_;
    std::vector<Request> requests_;
    std::vector<std::string> errors_;
    int font_ = 0;
    uint8_t attributes_ = 0;
    std::vector<uint32_t> burn_;
    int clearQueueCount_ = 0;
    int rebootCount_ = 0;
    uint64_t changes_ = 0;

    // Document boundaries as item indexes of the paper.
    static constexpr size_t kNoEnd = static_cast<size_t>(-1);
    std::vector<std::pair<size_t, size_t>> documents_;
    size_t docStart_ = 0;
    std::vector<size_t> cuts_;  // pending cuts, each just after a long blank feed
    int blankRun_ = 0;        // blank dot lines printed in a row
    std::chrono::steady_clock::time_point lastPrint_;

    int bufferFull_ = 0, silence_ = 0, badCrc_ = 0, wrongCode_ = 0;
    std::atomic<bool> stopAtPrint_{false};
    bool noPaper_ = false, overheat_ = false, holdPrinting_ = false, notReady_ = false;

    // pty side
    int master_ = -1;
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    std::string slaveName_;
    std::string devicePath_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::string frame_;
    bool inFrame_ = false;
};

} // namespace printsim
