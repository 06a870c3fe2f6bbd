// A receipt made on the real core with its storage simulator, read back with
// getDocSTLV into requisites and rebuilt as a Receipt_new; its first line
// carries a product code built from a scanned marking code and its second
// one from a cloud product code; the core takes both through 0x24 and the
// storage keeps them as tag 1162.
#include "EncodeConvertor.h"
#include "bios.h"
#include "bios_fixture.h"
#include "convert.h"
#include "dataMatrix.h"
#include "receipt_new.h"

#include <ctime>
#include <memory>

namespace {

using fiscal::Find;
using fiscal::Tlv;

class ReceiptFromTagsE2e : public BiosRegister {};

TEST_F(ReceiptFromTagsE2e, StoredReceiptBecomesAReceipt)
{
    DataMatrix pack("04606203084623AbC-123\x1D" "ACbo\x1DZ7mQ");
    ASSERT_NO_THROW(pack.init());
    const std::string email = "buyer@example.org";
    const struct Line {
        std::string name, code, quantity, price;
    } lines[] = {
        {"Cigarettes", pack.data.productCode, "1", "500.00"},  // one piece per mark
        {"Bread", DataMatrix::productCode2Bios("0005" "043077193f4f" "534e31"), "1", "600.00"},  // from the cloud
        {"Milk", "", "4", "100.00"},
    };
    ASSERT_EQ(0, command(0x30, {"2", "1", fiscal::kCashier}).error);
    for (const Line& l : lines) {
        if (!l.code.empty()) {
            ASSERT_EQ(0, command(0x24, {l.code, "", "", "0"}).error) << ext();
        }
        ASSERT_EQ(0, command(0x42, {l.name, "", l.quantity, l.price, "0", "", "0", "0", "", "0", "0", "1"}).error)
            << l.name << " ext " << ext();
    }
    ASSERT_EQ(0, command(0x44, {}).error);
    ASSERT_EQ(0, command(0x47, {"0", "1000.00"}).error);
    ASSERT_EQ(0, command(0x47, {"1", "500.00"}).error);
    ASSERT_EQ(0, command(0x31, {"", email, "", "Shop"}).error);

    connectBios();
    ASSERT_TRUE(bios_->rus()->last_fd_num_ask());
    const uint32_t fd = bios_->rus()->getLastFdNum();
    std::vector<Requisites::Requisite> reqs;
    ASSERT_TRUE(bios_->rus()->getDocSTLV(static_cast<int>(fd), reqs));
    const Receipt_new receipt(reqs);

    ASSERT_EQ(2u, receipt.payments.size());
    EXPECT_EQ(Receipt_new::PAYMENT_CASH, receipt.payments[0].type);
    EXPECT_EQ(100000u, receipt.payments[0].sum);
    EXPECT_EQ(Receipt_new::PAYMENT_CASHLESS, receipt.payments[1].type);
    EXPECT_EQ(50000u, receipt.payments[1].sum);
    EXPECT_EQ(2, receipt.PAYMENT_TYPE);
    EXPECT_TRUE(receipt.IS_PAID_CASH);
    EXPECT_TRUE(receipt.IS_PAID_CARD);
    EXPECT_EQ(150000u, receipt.TOTAL_SUM_RECEIPT);
    EXPECT_EQ(Receipt_new::SALE, receipt.TYPE);
    ASSERT_EQ(3u, receipt.positions.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(i + 1, receipt.positions[i].pos_num);
        EXPECT_EQ(lines[i].name, receipt.positions[i].goods_name);
    }
    EXPECT_EQ(4, receipt.POS_COUNT);
    EXPECT_EQ(email, receipt.BYER_EMAIL);
    EXPECT_EQ("", receipt.TEL_NUMBER);

    // Numbers, sign and date as the storage holds them.
    bios_.reset();
    stopCore();
    const std::vector<Tlv> doc = archived(fd);
    const auto value = [&doc](uint16_t tag) {
        const Tlv* t = Find(doc, tag);
        EXPECT_NE(nullptr, t) << tag;
        return t ? t->value : Bytes();
    };
    EXPECT_EQ(static_cast<int32_t>(fd), receipt.FD_NUMBER);
    EXPECT_EQ(fiscal::Le(value(1040)), static_cast<uint64_t>(receipt.FD_NUMBER));
    EXPECT_EQ(fiscal::Le(value(1038)), static_cast<uint64_t>(receipt.SHIFT_NUM));
    EXPECT_EQ(fiscal::Le(value(1042)), static_cast<uint64_t>(receipt.RECEIPT_NUM));
    const Bytes sign = value(1077);
    ASSERT_EQ(6u, sign.size());
    EXPECT_EQ(static_cast<uint32_t>(sign[2]) << 24 | sign[3] << 16 | sign[4] << 8 | sign[5], receipt.FPD_NUMBER);
    EXPECT_NE(0u, receipt.FPD_NUMBER);
    const time_t when = static_cast<time_t>(fiscal::Le(value(1012)));
    struct tm local = {};
    localtime_r(&when, &local);
    EXPECT_EQ(local.tm_year + 1900, receipt.YEAR);
    EXPECT_EQ(local.tm_mon + 1, receipt.MONTH);
    EXPECT_EQ(local.tm_mday, receipt.DAY);
    EXPECT_EQ(local.tm_hour, receipt.HOURS);
    EXPECT_EQ(local.tm_min, receipt.MINUTES);

    // The product codes: exactly the bytes the marking code and the cloud's code gave.
    std::vector<Bytes> codes;
    for (const Tlv& t : doc)
        if (t.tag == 1059)
            for (const Tlv& c : fiscal::Parse(t.value))
                if (c.tag == 1162)
                    codes.push_back(c.value);
    ASSERT_EQ(2u, codes.size());
    EXPECT_EQ(pack.data.productCodeBs64, Convert::toBase64(codes[0]));
    EXPECT_EQ(Bytes({0x00, 0x05, 0x04, 0x30, 0x77, 0x19, 0x3f, 0x4f, 'S', 'N', '1'}), codes[1]);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(std::string(codes[i].begin(), codes[i].end()), receipt.positions[i].goods_code) << i;
    EXPECT_EQ("", receipt.positions[2].goods_code);
}

}  // namespace
