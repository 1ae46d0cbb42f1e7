/*
 * Calls small helpers that fail on purpose and checks two things for each macro: the status it
 * returns and the exact line it logs, which LogCapture collects. A second test checks how a
 * kelzo_status is printed through fmt and through an ostream. A known value prints as its name and
 * number. An unknown value prints as an Invalid marker that still honours width specs.
 */
#include "common/check.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>

using test_support::LogCapture;

namespace {

// Each helper fails at its first check, so the success return after it is reached only if the
// macro did not return early.
kelzo_status fails_call()
{
    CHECK_SUCCESS(KELZO_NOT_FOUND, "Failed {}", "x");
    return KELZO_SUCCESS;
}
kelzo_status fails_call_no_message()
{
    CHECK_SUCCESS(KELZO_TIMEOUT);
    return KELZO_SUCCESS;
}
kelzo_status fails_condition()
{
    CHECK(1 == 2, KELZO_INVALID_ARGUMENT, "bad {}", 7);
    return KELZO_SUCCESS;
}
kelzo_status fails_on_path(const std::string &path)
{
    CHECK(false, KELZO_OPEN_FILE_FAILURE, "open {}", path);
    return KELZO_SUCCESS;
}
kelzo_status null_arg(const char *p)
{
    CHECK_ARG_NOT_NULL(p);
    return KELZO_SUCCESS;
}
kelzort::Expected<int> try_chain(kelzort::Expected<int> in)
{
    // TRY binds v when the Expected holds a value and otherwise returns its status from try_chain:
    // an input of 2 yields 3, and a NOT_FOUND input comes back as NOT_FOUND.
    TRY(v, std::move(in), "chain");
    return v + 1;
}

} // namespace

TEST(CheckMacros, LogTheFixedPrefixesAndReturnTheStatus)
{
    {
        LogCapture log;
        EXPECT_EQ(KELZO_NOT_FOUND, fails_call());
        EXPECT_EQ(fmt::format("CHECK_SUCCESS failed with status={} - Failed x\n", KELZO_NOT_FOUND), log.text());
    }
    {
        LogCapture log;
        EXPECT_EQ(KELZO_TIMEOUT, fails_call_no_message());
        // Without a message the prefix still ends in a dash and a space before the newline.
        EXPECT_EQ(fmt::format("CHECK_SUCCESS failed with status={} - \n", KELZO_TIMEOUT), log.text());
    }
    {
        LogCapture log;
        EXPECT_EQ(KELZO_INVALID_ARGUMENT, fails_condition());
        EXPECT_EQ("CHECK failed - bad 7\n", log.text());
    }
    {
        LogCapture log;
        EXPECT_EQ(KELZO_INVALID_ARGUMENT, null_arg(nullptr));
        EXPECT_EQ("CHECK_ARG_NOT_NULL for p failed\n", log.text());
    }

    {
        // User text in the arguments is printed as it is, never read as a format.
        LogCapture log;
        EXPECT_EQ(KELZO_OPEN_FILE_FAILURE, fails_on_path("/tmp/a{}b{0}c{"));
        EXPECT_EQ("CHECK failed - open /tmp/a{}b{0}c{\n", log.text());
    }

    EXPECT_EQ(3, *try_chain(2));
    EXPECT_EQ(KELZO_NOT_FOUND, try_chain(KELZO_NOT_FOUND).status());
}

TEST(StatusFormat, TextNumberOrInvalidWithStringSpecs)
{
    EXPECT_EQ("KELZO_NOT_FOUND(61)", fmt::format("{}", KELZO_NOT_FOUND));
    EXPECT_EQ("<Invalid(999)>", fmt::format("{}", static_cast<kelzo_status>(999)));
    // The 14 characters of the invalid text are padded on the right with two spaces to reach the
    // width of 16.
    EXPECT_EQ("<Invalid(999)>  ", fmt::format("{:<16}", static_cast<kelzo_status>(999)));
    std::ostringstream os;
    os << KELZO_TIMEOUT;
    EXPECT_EQ("KELZO_TIMEOUT(4)", os.str());
}
