// The USB serial node resolver: a rescan of ttyACM0..3 per question, the first
// matching vendor of the table deciding each node's device; a later node of
// the same class wins.
#include "node_resolver.h"

#include "platform/root.h"

NodeConflictResolver* NodeConflictResolver::_instance = nullptr;

NodeConflictResolver* NodeConflictResolver::instance()
{
    if (!_instance)
        _instance = new NodeConflictResolver();
    return _instance;
}

void NodeConflictResolver::releaseInstance()
{
    delete _instance;
    _instance = nullptr;
}

std::string NodeConflictResolver::getScanerNode()
{
    std::lock_guard<std::mutex> lock(mutex);
    createInfoFiles();
    return scanerNode;
}

std::pair<std::string, int> NodeConflictResolver::getScaleNode()
{
    std::lock_guard<std::mutex> lock(mutex);
    createInfoFiles();
    return {scaleNode, scaleKind};
}

std::pair<int, std::string> NodeConflictResolver::getPinpadNode()
{
    std::lock_guard<std::mutex> lock(mutex);
    createInfoFiles();
    return {pinpadKind, pinpadNode};
}

std::string NodeConflictResolver::getIntegratedScannerNode() const
{
    static const std::string node = "/dev/ttyS5";
    return node;
}

std::string NodeConflictResolver::getVendor(const std::string& node)
{
    file.clear();
    file.open(Platform_Path("/sys/class/tty/" + node + "/device/uevent"));
    if (!file.is_open())
        return std::string();
    std::string line;
    while (std::getline(file, line)) {
        if (line.find(productKey) != std::string::npos)
            break;
    }
    if (!file)
        line.clear();  // no such line: what the last read left, empty at end of file
    file.close();
    file.clear();
    return line;
}

void NodeConflictResolver::createInfoFiles()
{
    pinpadKind = 3;
    pinpadNode.clear();
    scanerNode.clear();
    scaleNode.clear();
    scaleKind = 0;
    for (const char* node : {"ttyACM0", "ttyACM1", "ttyACM2", "ttyACM3"}) {
        const std::string line = getVendor(node);
        if (line.empty())
            continue;
        // The vendor text counts only after "PRODUCT=".
        auto has = [&line](const std::string& vendor) {
            return line.size() > 8 && line.find(vendor, 8) != std::string::npos;
        };
        if (has(vendorShtrih)) {
            scaleNode = node;
            scaleKind = 1;
        } else if (has(vendorMassak)) {
            scaleNode = node;
            scaleKind = 2;
        } else if (has(vendorOther)) {
            // a known device that is none of the three
        } else if (has(vendorPinpad0)) {
            pinpadNode = std::string("/dev/") + node;
            pinpadKind = 0;
        } else if (has(vendorPinpad1)) {
            pinpadNode = std::string("/dev/") + node;
            pinpadKind = 1;
        } else if (has(vendorPinpad2)) {
            pinpadNode = std::string("/dev/") + node;
            pinpadKind = 2;
        } else {
            scanerNode = std::string("/dev/") + node;
        }
    }
}
