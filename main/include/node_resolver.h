// NodeConflictResolver: tells which USB serial node (/dev/ttyACM0..3) is the
// scale, the payment pinpad and the barcode scanner, from the USB vendor in
// each node's sysfs uevent file (read through the root). Every question
// rescans under the resolver's mutex, so an unplugged device drops out of
// the next answer. One instance, constructed by its first user before other
// threads ask; it writes no file.
#pragma once
#include <fstream>
#include <mutex>
#include <string>
#include <utility>

class NodeConflictResolver {
public:
    static NodeConflictResolver* instance();
    static void releaseInstance();

    // "/dev/ttyACMn" of the scanner, empty when none.
    std::string getScanerNode();
    // Bare node name ("ttyACMn") and kind: 1 Shtrih, 2 Massak, 0 no scale.
    std::pair<std::string, int> getScaleNode();
    // Kind 0, 1 or 2 by vendor, 3 no pinpad; and "/dev/ttyACMn".
    std::pair<int, std::string> getPinpadNode();

    // The built-in scanner's serial port, "/dev/ttyS5".
    std::string getIntegratedScannerNode() const;
    // Set by nothing yet: while false a scanner that loses its USB node is
    // turned off instead of handing over to the built-in one.
    bool hasIntegratedScanner() const { return integratedScanner; }

    // The "PRODUCT=" line of the node's uevent, empty when unreadable.
    std::string getVendor(const std::string& node);
    // Rescan; only with the mutex held.
    void createInfoFiles();

private:
    NodeConflictResolver() = default;
    static NodeConflictResolver* _instance;

    const std::string vendorShtrih = "1fc9";
    const std::string vendorMassak = "483";
    const std::string vendorPinpad0 = "11ca";
    const std::string vendorOther = "3eb";
    const std::string vendorPinpad1 = "294a";
    const std::string vendorPinpad2 = "a050";
    const std::string productKey = "PRODUCT=";
    std::ifstream file;
    int pinpadKind = 3;
    std::string pinpadNode;
    std::string scanerNode;
    std::string scaleNode;
    int scaleKind = 0;
    bool integratedScanner = false;
    std::mutex mutex;
};
