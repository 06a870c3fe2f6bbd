// The cloud transport end to end: a running Varno -t with the real fiscal
// core, fnsim, printsim and cabsim (the cloud stand-in on verified TLS with
// the test CA), the deployment's settings pointing at the test hosts, the
// cabinet switched on and a registration report left pending from an earlier
// run. With the Ethernet link up the report goes to the cabinet and its file
// goes; with the link down nothing goes and the file stays. The status bar's
// cabinet icon follows the link both ways.
#include "cabsim_runner.h"
#include "pngmono/pngimage.h"
#include "varno_sale_fixture.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <filesystem>

namespace {

// The pending report as an earlier registration left it: a document of
// several lines, which the register reads back as one line.
const std::string kReport =
    "{\n"
    "    \"data\": {\n"
    "        \"fn_number\": \"9999078900001234\",\n"
    "        \"reg_number\": \"0000000001012345\",\n"
    "        \"result\": 0,\n"
    "        \"type\": 1\n"
    "    },\n"
    "    \"uuid\": \"5f0c7b2e-1d3a-4c9b-8e21-6a7d0f3b9c44\"\n"
    "}\n";
// kemo and its password of the deployment's defaults, as basic credentials.
const char kCredentials[] = "Basic a2VtbzpRbTdyVHoyTHBXOXhLYzRWbkg4c1lkM0JmSjZnUnQxRQ==";
const char kReportPath[] = "/orvikat/registration_report/v1";

// The status bar's cabinet icon: the first icon left of the clock (no
// Bluetooth icon is shown), 20 pixels square and opaque, drawn at the middle
// of its 24-pixel cell of the 30-pixel bar, whatever the bar's colour.
// Comparing only it means masking the rest of the screen.
const char kAllButCabinetIcon[] = "0,0,402,272 --mask 422,0,58,272 --mask 402,0,20,5 --mask 402,25,20,247";
// The bar's picture with the cabinet icon on (beside Ethernet and Wi-Fi).
const std::string kCabinetOn = std::string(LCD_GOLDEN) + "/status_bar_eth_wifi.png";

}  // namespace

class CloudTransport : public VarnoSale {
protected:
    virtual bool linkUp() const { return true; }

    void prepareRoot() override
    {
        VarnoSale::prepareRoot();
        // The 2G route commands of the link check, recorded instead of run.
        root_.writeFile("/bin/route", "#!/bin/sh\necho \"route $*\" >> \"$REGISTER_ROOT/route.log\"\n");
        ::chmod(root_.at("/bin/route").c_str(), 0755);
        setLink(linkUp());
        cabsim_.start(root_);
        root_.writeFile("/Varno/ex_reg_rep", kReport);
    }
    void TearDown() override
    {
        VarnoSale::TearDown();
        cabsim_.stop();
    }
    // The cabinet switched on in the configuration Varno starts with.
    void enableCabinet()
    {
        sqlWrapper db;
        ASSERT_EQ(0, db.createConfigDb());
        Config cfg;
        cfg.IS_CABINET_ENABLE = true;
        ASSERT_EQ(0, db.updateOptimized(0, ::IS_CABINET_ENABLE, &cfg));
    }
    // The Ethernet link as the kernel shows it.
    void setLink(bool up)
    {
        root_.mkdirs("/sys/class/net/eth0");
        root_.writeFile("/sys/class/net/eth0/carrier", up ? "1\n" : "0\n");
        root_.writeFile("/sys/class/net/eth0/operstate", up ? "up\n" : "down\n");
    }
    // What cabsim has been asked so far.
    std::vector<nlohmann::json> requests() const { return cabsim_.requests(); }
    std::vector<nlohmann::json> reportPosts() const
    {
        std::vector<nlohmann::json> posts;
        for (const nlohmann::json& r : requests()) {
            if (r.value("path", "") == kReportPath)
                posts.push_back(r);
        }
        return posts;
    }
    bool reportPending() const { return std::filesystem::exists(root_.at("/Varno/ex_reg_rep")); }
    // The framebuffer's cabinet icon against the one of `picture`, a PNG
    // of a screen: the same pixels or not.
    bool cabinetIconAs(const std::string& picture)
    {
        const std::string shot = root_.at("/bar.png");
        const std::string fbshot = BinPath("fbshot");
        if (std::system(("'" + fbshot + "' --fb '" + root_.at("/dev/fb0") + "' '" + shot + "'").c_str()) != 0)
            return false;
        return std::system(("'" + fbshot + "' --compare '" + picture + "' '" + shot + "' --mask " +
                            kAllButCabinetIcon + " >/dev/null")
                               .c_str()) == 0;
    }
    // Whether the framebuffer shows the icon file `name` of the display's
    // status bar icons at the cabinet's place, pixel for pixel in the
    // framebuffer's RGB565.
    bool cabinetIconIs(const std::string& name) const
    {
        const std::string png = ReadWholeFile(root_.at("/Varno/ico/statusbar/" + name + ".png"));
        PngRgbaImage icon;
        const std::string fb = ReadWholeFile(root_.at("/dev/fb0"));
        if (PngImage_DecodeRgba(reinterpret_cast<const uint8_t*>(png.data()), png.size(), &icon) != PNG_MONO_OK ||
            icon.width != 20 || icon.height != 20 || fb.size() < 960u * 272u)
            return false;
        for (uint32_t y = 0; y < icon.height; ++y) {
            for (uint32_t x = 0; x < icon.width; ++x) {
                const uint8_t* p = &icon.rgba[(y * icon.width + x) * 4];
                const unsigned want = (p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3;
                const size_t at = (5 + y) * 960 + (402 + x) * 2;  // little-endian
                const unsigned got = static_cast<uint8_t>(fb[at]) | static_cast<unsigned>(static_cast<uint8_t>(fb[at + 1])) << 8;
                if (got != want)
                    return false;
            }
        }
        return true;
    }
    std::string diagnostics() const
    {
        return VarnoSale::diagnostics() + cabsim_.diagnostics();
    }

    CabsimRunner cabsim_;
};

class CloudTransportNoLink : public CloudTransport {
protected:
    bool linkUp() const override { return false; }
};

TEST_F(CloudTransport, APendingRegistrationReportGoesToTheCabinetAndItsFileGoes)
{
    enableCabinet();
    startVarno();
    // The link thread tries the pending report once a second of the clock.
    ASSERT_TRUE(DriveClockUntil(root_, [&] { return !reportPosts().empty() && !reportPending(); })) << diagnostics();
    const std::vector<nlohmann::json> posts = reportPosts();
    ASSERT_EQ(1u, posts.size()) << diagnostics();
    const nlohmann::json& post = posts[0];
    EXPECT_EQ("https", post["server"]);
    EXPECT_EQ("POST", post["method"]);
    EXPECT_EQ("hub.cabinet.test", post["sni"]);  // the real name, verified against the test CA
    EXPECT_EQ("hub.cabinet.test", post["host"]);
    EXPECT_EQ("application/json", post["headers"].value("Content-Type", ""));
    EXPECT_EQ(kCredentials, post["headers"].value("Authorization", ""));
    // The file's lines joined without their line breaks.
    std::string joined = kReport;
    joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
    EXPECT_EQ(joined, post["body"]);

    // The cabinet icon: on while the link is up, off once it goes, on again
    // when it comes back.
    EXPECT_TRUE(DriveClockUntil(root_, [&] { return cabinetIconAs(kCabinetOn); })) << diagnostics();
    EXPECT_TRUE(cabinetIconIs("cabinet_on"));
    setLink(false);
    EXPECT_TRUE(DriveClockUntil(root_, [&] { return cabinetIconIs("cabinet_off"); })) << diagnostics();
    setLink(true);
    EXPECT_TRUE(DriveClockUntil(root_, [&] { return cabinetIconAs(kCabinetOn); })) << diagnostics();
    EXPECT_EQ(1u, reportPosts().size());
    // Ethernet without 2G: the 2G default route removed once, by the stand-in.
    EXPECT_EQ("route del default ppp0\n", root_.readFile("/route.log"));
}

TEST_F(CloudTransportNoLink, WithNoLinkNothingIsPostedAndTheReportStays)
{
    enableCabinet();
    startVarno();
    // Two tries of the pending report: the first one's check of the link
    // has ended once the second begins.
    ASSERT_TRUE(DriveClockUntil(root_, [&] {
        return countOf(VarnoLog(root_), "Need send previous registration report") >= 2;
    })) << diagnostics();
    EXPECT_NE(std::string::npos, VarnoLog(root_).find("NET is not Ready")) << diagnostics();
    EXPECT_TRUE(requests().empty()) << diagnostics();
    EXPECT_TRUE(reportPending());
    EXPECT_EQ(kReport, root_.readFile("/Varno/ex_reg_rep"));
    EXPECT_TRUE(DriveClockUntil(root_, [&] { return cabinetIconIs("cabinet_off"); })) << diagnostics();
}
