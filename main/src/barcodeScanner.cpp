// BarcodeScanner placeholders: one log line each, no scanner found.
#include "barcodeScanner.h"

#include "logstore/logstore.h"

bool BarcodeScanner::identScan()
{
    logWARN_c(0, "%s not built", "BarcodeScanner::identScan");
    return false;
}

std::string BarcodeScanner::readCodeString()
{
    logWARN_c(0, "%s not built", "BarcodeScanner::readCodeString");
    return {};
}

std::string BarcodeScanner::readCodeHID()
{
    logWARN_c(0, "%s not built", "BarcodeScanner::readCodeHID");
    return {};
}

bool BarcodeScanner::powerOnLomvikScanner()
{
    logWARN_c(0, "%s not built", "BarcodeScanner::powerOnLomvikScanner");
    return false;
}

bool BarcodeScanner::setParamLomvikScanner()
{
    logWARN_c(0, "%s not built", "BarcodeScanner::setParamLomvikScanner");
    return false;
}
