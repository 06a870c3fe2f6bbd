// scansim: the barcode scanner simulator as a program, for the demo and for
// tests that start programs. Plugs the scanners asked for into the root and
// takes commands from its standard input, one a line:
//   usb TEXT | hid TEXT | builtin TEXT   scan TEXT (usb and builtin add CR LF)
//   raw usb|builtin TEXT                 the bytes as they are
//   unplug usb|hid|builtin, plug usb|hid|builtin
// TEXT takes the escapes \r \n \0 \\ and \xHH (\x1D, the group separator).
// Each command answers "ok" or "error: ..." on standard output.
#include "scansim/scansim.h"
#include "simcommon/hex.h"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <iostream>
#include <string>

namespace {

// Drives up to three simulated scanners from options and standard input. main plugs the scanners
// asked for, prints "ready", then takes a line at a time, splits it at the first space and hands
// the unescaped text to the scanner named. The three objects exist whether or not they were asked
// for, so a later plug command can bring in one that was left out. They share one error string,
// which the plug helper fills.
std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and stays as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char e = text[++i];
        if (e == 'r') {
            out += '\r';
        } else if (e == 'n') {
            out += '\n';
        } else if (e == '0') {
            out += '\0';
        } else if (std::string byte; e == 'x' && i + 2 < text.size() && simcommon::Unhex(text.substr(i + 1, 2), byte)) {
            // For \x1D, i stands on the x; the two digits after it give one byte, and moving i by
            // 2 leaves it on the D, which the loop's own step then passes.
            out += byte;
            i += 2;
        } else {
            // An escaped backslash ends here, and so does an \x without two usable digits: the
            // backslash goes and the letter stays.
            out += e;
        }
    }
    return out;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: scansim [--root DIR] [--usb N] [--product TEXT] [--hid] [--builtin]\n"
                 "  --root defaults to $REGISTER_ROOT; --usb N plugs a USB serial scanner as DIR/dev/ttyACMN\n"
                 "  (uevent PRODUCT=TEXT, default c2e/b61/1), --hid a keyboard-like one as\n"
                 "  DIR/dev/input/event0, --builtin the built-in one as DIR/dev/ttyS5.\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // Values from 1000 up cannot collide with the '?' that getopt_long returns for a bad option.
    enum { kRoot = 1000, kUsb, kProduct, kHid, kBuiltin, kHelp };
    static const struct option longOptions[] = {
        {"root", required_argument, nullptr, kRoot}, {"usb", required_argument, nullptr, kUsb},
        {"product", required_argument, nullptr, kProduct}, {"hid", no_argument, nullptr, kHid},
        {"builtin", no_argument, nullptr, kBuiltin}, {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    const char* envRoot = std::getenv("REGISTER_ROOT");
    std::string root = envRoot ? envRoot : "";
    std::string product = "c2e/b61/1";
    // -1 marks "not asked for", since 0 is a usable port.
    int usbPort = -1;
    bool hid = false, builtin = false;
    int opt;
    while ((opt = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (opt) {
        case kRoot: root = optarg; break;
        case kUsb: usbPort = std::atoi(optarg); break;
        case kProduct: product = optarg; break;
        case kHid: hid = true; break;
        case kBuiltin: builtin = true; break;
        case kHelp: Usage(); return 0;
        default: Usage(); return 2;
        }
    }
    // An empty root would put the devices under the machine's own /dev.
    if (root.empty() || usbPort > 3) {
        Usage();
        return 2;
    }
    scansim::UsbScanner usb(usbPort < 0 ? 0 : usbPort, product);
    scansim::HidScanner keyboard;
    scansim::BuiltinScanner internal;
    std::string error;
    auto plug = [&](const std::string& which) {
        if (which == "usb")
            return usb.plug(root, &error);
        if (which == "hid")
            return keyboard.plug(root, &error);
        if (which == "builtin")
            return internal.plug(root, &error);
        error = "no scanner " + which;
        return false;
    };
    // The first scanner that cannot be plugged ends the program; those already in are unplugged by
    // their destructors.
    for (const auto& [wanted, which] : {std::pair<bool, const char*>{usbPort >= 0, "usb"}, {hid, "hid"}, {builtin, "builtin"}}) {
        if (wanted && !plug(which)) {
            std::fprintf(stderr, "scansim: %s\n", error.c_str());
            return 1;
        }
    }
    // Printed once the devices exist and flushed by endl, so a waiting test may open them at once.
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        bool ok = false;
        // Reset for each line, so the text of an earlier failed plug is not repeated.
        error = "unknown command";
        if (command == "usb") {
            ok = usb.scan(unescape(rest));
        } else if (command == "hid") {
            ok = keyboard.type(unescape(rest));
        } else if (command == "builtin") {
            ok = internal.scan(unescape(rest));
        } else if (command == "raw") {
            const size_t at = rest.find(' ');
            const std::string which = rest.substr(0, at);
            const std::string bytes = at == std::string::npos ? "" : unescape(rest.substr(at + 1));
            ok = which == "usb" ? usb.sendRaw(bytes) : which == "builtin" && internal.sendRaw(bytes);
        } else if (command == "unplug") {
            // Unplugging a scanner that is already out still answers ok.
            ok = rest == "usb" || rest == "hid" || rest == "builtin";
            if (rest == "usb")
                usb.unplug();
            else if (rest == "hid")
                keyboard.unplug();
            else if (rest == "builtin")
                internal.unplug();
        } else if (command == "plug") {
            ok = plug(rest);
        }
        std::cout << (ok ? std::string("ok") : "error: " + error) << std::endl;
    }
    return 0;
}
