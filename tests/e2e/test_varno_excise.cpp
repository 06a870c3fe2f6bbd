// Excise goods on a running Varno: tobacco, shoes, clothes and milk marks,
// the tobacco price against its MRC, vodka's sale hours and the repeated
// code, entered through the sale screen with codes handed over by the test
// server's "SCANNER" task and keys from the keyboard stand-in.
#include "varno_excise_fixture.h"

using namespace excise;

TEST_F(VarnoExcise, ScannedOrdinaryGoodJoinsTheReceipt)
{
    ASSERT_EQ(0, command(0x23, {fiscal::kCashier}).error);
    prepareExciseStores();
    startVarno();
    loginIntoSale();
    ASSERT_TRUE(scan(kOrdinary, "Хлеб")) << diagnostics();
    EXPECT_TRUE(waitEvents(0, "salesListScreen")) << diagnostics();
    EXPECT_TRUE(utmRequests().empty());
    EXPECT_EQ("127.0.0.1|" + std::to_string(utmPort_) + "|2\n", configColumn("UTM_ADDRESS, UTM_PORT, UTM_TIMEOUT"));
}
