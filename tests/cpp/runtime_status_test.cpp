/*
 * Checks the runtime's status and version queries and the Expected wrapper. Each listed status has
 * a message while unnamed values give null; the library version reads 4.19.0 unless
 * KELZORT_SIM_VERSION overrides it, and an unparsable override makes the call fail. The version
 * test edits the process environment, so it clears the variable before and after.
 */
#include "kelzort/kelzort.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

TEST(Status, EveryUsedStatusHasATextAndUnknownOnesHaveNone)
{
    for (int s : {0, 1, 2, 3, 4, 6, 7, 8, 13, 14, 19, 34, 57, 61, 63, 65}) {
        ASSERT_NE(nullptr, kelzo_get_status_message(static_cast<kelzo_status>(s))) << s;
    }
    // Statuses the runtime does not name, a fault's 128 to 255 among them, are values of the type all the same.
    for (int s : {128, 200, 255, 999, -1}) {
        EXPECT_EQ(nullptr, kelzo_get_status_message(static_cast<kelzo_status>(s))) << s;
    }
}

TEST(Status, VersionIsFourNineteenZeroUnlessOverridden)
{
    unsetenv("KELZORT_SIM_VERSION");
    kelzo_library_version_t v{};
    ASSERT_EQ(KELZO_SUCCESS, kelzo_get_library_version(&v));
    EXPECT_EQ(4u, v.major);
    EXPECT_EQ(19u, v.minor);
    EXPECT_EQ(0u, v.revision);

    setenv("KELZORT_SIM_VERSION", "4.18.0", 1);
    ASSERT_EQ(KELZO_SUCCESS, kelzo_get_library_version(&v));
    EXPECT_EQ(18u, v.minor);
    setenv("KELZORT_SIM_VERSION", "fail", 1);
    EXPECT_NE(KELZO_SUCCESS, kelzo_get_library_version(&v));
    unsetenv("KELZORT_SIM_VERSION");
    EXPECT_EQ(KELZO_INVALID_ARGUMENT, kelzo_get_library_version(nullptr));
}

TEST(Expected, MovedFromHoldsNoValue)
{
    kelzort::Expected<std::string> a(std::string("x"));
    auto b = std::move(a);
    EXPECT_TRUE(b);
    // Moving out of an Expected leaves the source reporting UNINITIALIZED.
    EXPECT_EQ(KELZO_UNINITIALIZED, a.status());
    kelzort::Expected<int> failed(KELZO_NOT_FOUND);
    EXPECT_EQ(KELZO_NOT_FOUND, failed.status());
}
