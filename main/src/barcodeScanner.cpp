// BarcodeScanner placeholders: one log line each, no scanner found.
#include "barcodeScanner.h"

#include "not_built.h"

// Each method reports failure or an empty code, so barcodeScannerThread_ stays in its search loop
// and never reaches the reading one. work() ignores the results of the power-on and parameter
// calls.
bool BarcodeScanner::identScan()
{
    notBuilt("BarcodeScanner::identScan");
    return false;
}

std::string BarcodeScanner::readCodeString()
{
    notBuilt("BarcodeScanner::readCodeString");
    return {};
}

std::string BarcodeScanner::readCodeHID()
{
    notBuilt("BarcodeScanner::readCodeHID");
    return {};
}

bool BarcodeScanner::powerOnLomvikScanner()
{
    notBuilt("BarcodeScanner::powerOnLomvikScanner");
    return false;
}

bool BarcodeScanner::setParamLomvikScanner()
{
    notBuilt("BarcodeScanner::setParamLomvikScanner");
    return false;
}
