/*
 * Checks the statistics a FullAccumulator gives for values added with a sample count: count,
 * extremes, mean, variance, standard deviation and standard deviation of the mean. results_of
 * feeds points into a fresh accumulator and takes one snapshot with get(), and
 * expect_same_statistics compares two such snapshots. Figures that need more samples than were
 * added report KELZO_UNINITIALIZED instead of a number.
 */
#include "kelzort/full_accumulator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using kelzort::AccumulatorResults;
using kelzort::FullAccumulator;

namespace {

using Points = std::vector<std::pair<double, uint32_t>>;

AccumulatorResults results_of(const Points &points)
{
    FullAccumulator<double> acc("test");
    for (const auto &point : points) {
        acc.add(point.first, point.second);
    }
    return acc.get();
}

void expect_same_statistics(const AccumulatorResults &a, const AccumulatorResults &b)
{
    // Counts must match first: a failing assertion leaves the function before the other figures
    // are dereferenced.
    ASSERT_EQ(*a.count(), *b.count());
    EXPECT_DOUBLE_EQ(*a.min(), *b.min());
    EXPECT_DOUBLE_EQ(*a.max(), *b.max());
    EXPECT_DOUBLE_EQ(*a.mean(), *b.mean());
    // Spread figures may round differently for a weighted point and for its repeats, hence the
    // tolerance.
    EXPECT_NEAR(*a.var(), *b.var(), 1e-9);
    EXPECT_NEAR(*a.sd(), *b.sd(), 1e-9);
    EXPECT_NEAR(*a.mean_sd(), *b.mean_sd(), 1e-9);
}

} // namespace

TEST(FullAccumulator, EmptyHasOnlyACountOfZero)
{
    const auto r = results_of({});
    EXPECT_EQ(0u, *r.count());
    // Each accessor's result is taken by address, so the accessors must return references into r.
    for (const auto *member : {&r.min(), &r.max(), &r.mean(), &r.var(), &r.sd(), &r.mean_sd()}) {
        EXPECT_EQ(KELZO_UNINITIALIZED, member->status());
    }
}

TEST(FullAccumulator, OneSampleGivesExtremesAndMeanButNoSpread)
{
    const auto r = results_of({{-7.5, 1}});
    EXPECT_EQ(1u, *r.count());
    EXPECT_EQ(-7.5, *r.min());
    EXPECT_EQ(-7.5, *r.max());
    EXPECT_EQ(-7.5, *r.mean());
    for (const auto *member : {&r.var(), &r.sd(), &r.mean_sd()}) {
        EXPECT_EQ(KELZO_UNINITIALIZED, member->status());
    }
}

TEST(FullAccumulator, OneTwoThree)
{
    const auto r = results_of({{1, 1}, {2, 1}, {3, 1}});
    EXPECT_EQ(3u, *r.count());
    EXPECT_DOUBLE_EQ(2.0, *r.mean());
    // The variance divides by n - 1: (1 + 0 + 1) / 2 = 1.
    EXPECT_DOUBLE_EQ(1.0, *r.var());
    EXPECT_DOUBLE_EQ(1.0, *r.sd());
    // mean_sd is sd / sqrt(n).
    EXPECT_DOUBLE_EQ(1.0 / std::sqrt(3.0), *r.mean_sd());
}

TEST(FullAccumulator, AllNegativeSamplesKeepTheirExtremes)
{
    const auto r = results_of({{-3, 1}, {-1, 1}, {-2, 1}});
    // Neither extreme may start from 0, or max would stay 0 here.
    EXPECT_EQ(-1.0, *r.max());
    EXPECT_EQ(-3.0, *r.min());
}

// A point with sample count w must give exactly the statistics of w points of count 1.
TEST(FullAccumulator, WeightedPointsEqualRepeatedPoints)
{
    const std::vector<std::pair<Points, Points>> cases = {
        {{{1, 1}, {3, 3}}, {{1, 1}, {3, 1}, {3, 1}, {3, 1}}},
        {{{40, 4}, {50, 1}}, {{40, 1}, {40, 1}, {40, 1}, {40, 1}, {50, 1}}},
        {{{2, 2}, {-4, 2}, {10, 3}}, {{2, 1}, {2, 1}, {-4, 1}, {-4, 1}, {10, 1}, {10, 1}, {10, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.first));
        expect_same_statistics(results_of(c.first), results_of(c.second));
    }
}

TEST(FullAccumulator, WeightedVarianceCountsEverySample)
{
    // {1, 3, 3, 3}: mean 2.5, squared deviations 2.25 + 3 * 0.25 = 3, over 3.
    const auto r = results_of({{1, 1}, {3, 3}});
    EXPECT_EQ(4u, *r.count());
    EXPECT_DOUBLE_EQ(2.5, *r.mean());
    EXPECT_DOUBLE_EQ(1.0, *r.var());
    // sqrt(1) / sqrt(4) = 0.5.
    EXPECT_DOUBLE_EQ(0.5, *r.mean_sd());
}

TEST(FullAccumulator, OneWeightedPointHasNoSpreadButCountsItsSamples)
{
    const auto r = results_of({{45.75, 4}});
    EXPECT_EQ(4u, *r.count());
    EXPECT_DOUBLE_EQ(45.75, *r.mean());
    // Four samples of one value give 0 over 3, not the missing spread of a single sample.
    EXPECT_DOUBLE_EQ(0.0, *r.var());
}

TEST(FullAccumulator, ZeroSampleCountIsSkipped)
{
    const auto empty = results_of({{5, 0}});
    EXPECT_EQ(0u, *empty.count());
    EXPECT_EQ(KELZO_UNINITIALIZED, empty.mean().status());
    // The skipped point's 99 touches neither the maximum nor the mean.
    expect_same_statistics(results_of({{1, 1}, {99, 0}, {3, 1}}), results_of({{1, 1}, {3, 1}}));
}

TEST(FullAccumulator, GetAndClearReturnsTheSnapshotAndEmpties)
{
    FullAccumulator<double> acc("name kept");
    acc.add(1);
    acc.add(5);
    const auto before = acc.get_and_clear();
    EXPECT_EQ(2u, *before.count());
    EXPECT_DOUBLE_EQ(3.0, *before.mean());
    // The snapshot holds the figures from before the clear. Afterwards the count is 0 and the
    // extremes are unset, while the name is kept.
    EXPECT_EQ(0u, *acc.count());
    EXPECT_EQ(KELZO_UNINITIALIZED, acc.max().status());
    EXPECT_EQ("name kept", acc.data_name());

    // After a clear the first sample is again both extremes, whatever its sign.
    acc.add(-10);
    EXPECT_EQ(-10.0, *acc.max());
    EXPECT_EQ(-10.0, *acc.min());
}
