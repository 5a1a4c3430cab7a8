// The tests' X session: a request on a window that is gone (as the game's
// windows come and go while a test looks for one) fails and is passed over;
// the test goes on.
#include "support/x_session.h"

#include <gtest/gtest.h>

TEST(XSession, RequestsOnAWindowThatIsGoneArePassedOver)
{
    PrivateDisplay server;
    ASSERT_TRUE(server.start(320, 240)) << "no Xvfb";
    XSession x;
    ASSERT_TRUE(x.open());
    const unsigned long gone = 0x3fffffUL;   // an id no client holds
    int width = -1, height = -1, left = -1, top = -1;
    x.size(gone, &width, &height);
    x.origin(gone, &left, &top);
    x.move_window(gone, 10, 10);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(x.find_window("Rutline"), 0u);
    WindowPicture picture;
    EXPECT_FALSE(x.picture(gone, &picture));
}
