// scalesim: a USB scale on a pseudo-terminal linked at DIR/dev/ttyACMn, with
// the fake sysfs uevent that tells the register its family. It answers the
// Massa-K or the POS2 frames from a weight the test sets, keeps the tare and
// the zero the register sends, and records every frame it receives.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scalesim {

enum class Kind { Pos2 = 1, Massak = 2 };

enum class Fault {
    None,
    TwoPieces,    // the answer in two writes, the second once the first was read
    Silent,       // frames recorded, never answered
    WrongHeader,  // Massa-K: the answer's first byte is not F8
    ScaleError,   // Massa-K: answer 28 with `faultCode`; POS2: error byte `faultCode`
    Short12,      // POS2: the weight answer without its tare (12 bytes)
    Locked,       // POS2: the node locked by another open file
};

struct Config {
    std::string root;  // the register's root; the device is DIR/dev/ttyACM<node>
    int node = 0;
    Kind kind = Kind::Massak;
};

class ScaleSim {
public:
    explicit ScaleSim(Config config);
    ~ScaleSim();
    ScaleSim(const ScaleSim&) = delete;
    ScaleSim& operator=(const ScaleSim&) = delete;

    bool Start();
    void Stop();
    const std::string& error() const { return error_; }
    std::string DevicePath() const;

    // Massa-K: the weight field and its division code; POS2: the weight in
    // the scale's units, the division ignored.
    void SetWeight(int32_t raw, int8_t division = 1);
    void SetPrecisionByte(uint8_t byte);  // POS2 channel parameters
    void SetName(int32_t id, const std::string& name);
    void SetParams(const std::vector<std::string>& texts);  // Massa-K, eight texts
    void SetFault(Fault fault, uint8_t code = 0);
    // Removes the device link and the uevent; Replug lays them again.
    void Unplug();
    bool Replug();

    int32_t Tare() const;
    bool Zeroed() const;
    std::vector<std::vector<uint8_t>> Frames() const;
    // Waits (bounded by `ms` of real time) until `count` frames were received.
    bool WaitFrames(size_t count, int ms) const;

    // The answer to one whole frame, empty when none is sent (for the tests
    // of the answers themselves).
    std::vector<uint8_t> AnswerFor(const std::vector<uint8_t>& frame);

private:
    void Serve();
    bool Lay();
    void Send(const std::vector<uint8_t>& bytes, bool twoPieces);
    size_t FrameEnd(const std::vector<uint8_t>& in) const;
    std::vector<uint8_t> MassakAnswer(const std::vector<uint8_t>& frame);
    std::vector<uint8_t> Pos2Answer(const std::vector<uint8_t>& frame);

    Config config_;
    std::string error_;
    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::vector<uint8_t>> frames_;
    int32_t weight_ = 0;
    int8_t division_ = 1;
    uint8_t precisionByte_ = 0xFD;
    int32_t tare_ = 0;
    int32_t zero_ = 0;
    int32_t id_ = 1;
    std::string name_ = "MK-15.2-TB21";
    std::vector<std::string> params_;
    Fault fault_ = Fault::None;
    uint8_t faultCode_ = 0;
};

}  // namespace scalesim
