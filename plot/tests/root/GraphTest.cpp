/*
 * Covers a graph's point storage and the axis frame derived from it. The frame is the range of the
 * data, errors included, widened by a tenth of its span on each side. Point edits keep the
 * coordinate and error arrays in step.
 */
#include "core/Graph.h"

#include <gtest/gtest.h>

#include <vector>

using velk::root::Frame;
using velk::root::Graph;

TEST(RootGraph, AutomaticFrameAddsTenPercentMargins) {
    struct Case {
        const char *what;
        std::vector<double> x, y, ey;
        Frame expected;
    };
    // For y from 10 to 20 the margin is 1, giving 9 to 21. For 0.001 to 1.0 the margin, 0.0999,
    // would cross zero, so the lower limit becomes 0.9 times the minimum, 0.0009. Flat data at 2
    // are treated as 2 to 3 before margins.
    const Case cases[] = {
        {"positive, margins stay positive", {1, 2, 3}, {10, 15, 20}, {}, {0.8, 3.2, 9, 21}},
        {"non-negative, margin would cross 0", {0, 10}, {0.001, 1.0}, {}, {0, 11, 0.0009, 1.0999}},
        {"negative data keeps its margin", {-1, 1}, {-1, 1}, {}, {-1.2, 1.2, -1.2, 1.2}},
        {"flat data is one unit wide", {2, 2}, {5, 5}, {}, {1.9, 3.1, 4.9, 6.1}},
        {"errors widen the range", {1, 3}, {4, 8}, {1, 2}, {0.8, 3.2, 2.3, 10.7}},
    };
    for (const auto &c : cases) {
        // X errors must match the points in number when Y errors are given, and be empty
        // otherwise.
        const std::vector<double> ex(c.ey.empty() ? 0 : c.x.size(), 0.0);
        const Graph g(c.x, c.y, ex, c.ey);
        const Frame f = g.GetFrame();
        EXPECT_NEAR(f.xmin, c.expected.xmin, 1e-12) << c.what;
        EXPECT_NEAR(f.xmax, c.expected.xmax, 1e-12) << c.what;
        EXPECT_NEAR(f.ymin, c.expected.ymin, 1e-12) << c.what;
        EXPECT_NEAR(f.ymax, c.expected.ymax, 1e-12) << c.what;
    }
    const Frame empty = Graph().GetFrame();
    // No points count as 0 to 1, and a minimum of 0 gets no margin.
    EXPECT_DOUBLE_EQ(empty.xmin, 0.0);
    EXPECT_DOUBLE_EQ(empty.xmax, 1.1);
}

TEST(RootGraph, PointsGrowShrinkAndCarryErrors) {
    Graph g;
    EXPECT_FALSE(g.HasErrors());
    g.SetPoint(2, 3.0, 30.0);
    ASSERT_EQ(g.GetN(), 3);
    // Setting point 2 of an empty graph creates points 0 and 1 at zero.
    EXPECT_EQ(g.GetX()[0], 0.0);
    g.SetPoint(-1, 9.0, 9.0);
    EXPECT_EQ(g.GetN(), 3);
    EXPECT_FALSE(g.SetPointError(3, 0.0, 1.0));
    ASSERT_TRUE(g.SetPointError(2, 0.0, 5.0));
    EXPECT_TRUE(g.HasErrors());
    ASSERT_EQ(g.GetEY().size(), 3u);
    EXPECT_EQ(g.GetEY()[2], 5.0);
    ASSERT_TRUE(g.RemovePoint(0));
    EXPECT_EQ(g.GetN(), 2);
    // Errors shift down with their points: the 5.0 set on point 2 is now at index 1.
    EXPECT_EQ(g.GetEY()[1], 5.0);
    EXPECT_FALSE(g.RemovePoint(2));
    g.Set(0);
    EXPECT_EQ(g.GetN(), 0);
    EXPECT_TRUE(g.GetEY().empty());
}
