// The records that cross the display interface.
#include "display.h"

#include <gtest/gtest.h>

// Assignment of a TextParam is not a plain copy: lines are added to those already there, while the
// image path is replaced. Code that reuses a record has to clear its lines first.
TEST(DisplayRecords, TextParamAssignmentAppendsTheLines)
{
    Display::TextParam dst;
    dst.param.push_back(Display::StrParam("первая"));
    Display::TextParam src;
    src.param.push_back(Display::StrParam("вторая"));
    src.param.push_back(Display::StrParam("третья"));
    src.imgPath = "ico/info.png";
    dst = src;
    // One line of its own and two appended make three, the old line staying first.
    ASSERT_EQ(dst.param.size(), 3u);
    EXPECT_EQ(dst.param[0].str, "первая");
    EXPECT_EQ(dst.param[2].str, "третья");
    EXPECT_EQ(dst.imgPath, "ico/info.png");
}

// Equality ignores the right text, picture, colours and flags, so a change in those alone cannot
// be found by comparing items.
TEST(DisplayRecords, ListItemsAreEqualByTextAndSubscriptOnly)
{
    Display::ListItem a;
    a.text = "Хлеб";
    a.subscript = "1 шт";
    Display::ListItem b = a;
    b.right_text = "2,35";
    b.image_id = CHECK_MARK;
    b.backlight_enable = true;
    b.backlight_color = 0xFF0000;
    b.text_color = 0x00FF00;
    b.isDisabled = true;
    EXPECT_TRUE(a == b);
    // Each of the two compared fields is changed alone, with the other equal, to show that either
    // is enough to break equality.
    b.subscript = "2 шт";
    EXPECT_FALSE(a == b);
    b.subscript = a.subscript;
    b.text = "Молоко";
    EXPECT_FALSE(a == b);
}

TEST(DisplayRecords, DefaultsAreThoseTheScreensExpect)
{
    Display::ListItem item;
    EXPECT_TRUE(item.backlight_background);
    EXPECT_FALSE(item.backlight_enable || item.custom_text_color || item.custom_subscript_color || item.isDisabled);
    EXPECT_EQ(item.image_id, NO_PICTURE);
    // The OR of the three colours is zero only if each of them is zero.
    EXPECT_EQ(item.backlight_color | item.text_color | item.subscript_color, 0u);

    Display::LoaderParam loader;
    EXPECT_EQ(loader.freq, 1);
    EXPECT_EQ(loader.pos, 1);

    Display::StatusBarParam bar;
    EXPECT_TRUE(bar.text.empty());
    EXPECT_EQ(bar.net_2g_state, Display::STATE_UNDEFINED);
    EXPECT_EQ(bar.bluetoothState, Display::STATE_UNDEFINED);
    EXPECT_EQ(bar.chargePercent, 0);
    EXPECT_FALSE(bar.isCharge);

    Display::ScrollItem scroll(std::string("строка"));
    EXPECT_EQ(scroll.text, "строка");
    EXPECT_FALSE(scroll.header || scroll.footer || scroll.alignCenter);
}
