// The object-system pair: one initialisation held at a time, given back by ReleaseCom.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "winapi/ui/windows.h"

TEST(ObjectSystem, InitialiseOnceReleaseOnce) {
    ASSERT_FALSE(winapi::CoIsInitialized());
    EXPECT_FALSE(ComInitialised());
    InitialiseCom();
    InitialiseCom();  // already held: no second initialisation
    EXPECT_TRUE(ComInitialised());
    EXPECT_TRUE(winapi::CoIsInitialized());
    ReleaseCom();
    EXPECT_FALSE(ComInitialised());
    EXPECT_FALSE(winapi::CoIsInitialized());  // one release gave back everything it held
    ReleaseCom();                             // nothing held: nothing happens
    EXPECT_FALSE(winapi::CoIsInitialized());
}
