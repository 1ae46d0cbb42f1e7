/*
 * Checks that python_version_matches accepts a runtime version string only when its major.minor
 * equal the build's, whatever follows.
 */
#include "../../python/python_version_check.hpp"

#include <gtest/gtest.h>

TEST(PythonVersionCheck, AcceptsOnlyTheBuildsMajorMinor)
{
    EXPECT_TRUE(kelzort::python_version_matches("3.9", "3.9.13 (main, Jan 1 2024) [GCC]"));
    EXPECT_TRUE(kelzort::python_version_matches("3.11", "3.11.2 (main)"));
    EXPECT_TRUE(kelzort::python_version_matches("3.11", "3.11"));
    EXPECT_FALSE(kelzort::python_version_matches("3.9", "3.10.4"));
    EXPECT_FALSE(kelzort::python_version_matches("3.9", "3.8.10"));
    // 3.90.1 and 3.1 show the comparison is per component, not a string prefix.
    EXPECT_FALSE(kelzort::python_version_matches("3.9", "3.90.1"));
    EXPECT_FALSE(kelzort::python_version_matches("3.11", "3.1"));
    EXPECT_FALSE(kelzort::python_version_matches("3.11", ""));
}
