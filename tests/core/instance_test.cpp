#include <gtest/gtest.h>

#include <memory>

#include "core/instance.h"
#include "core/ray.h"
#include "geometries/sphere.h"

namespace {

// A unit sphere scaled by 2 and moved to (10, 0, 0); rays are checked
// against the analytic intersection of a sphere of radius 2 there.
class PlacedSphere : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto sphere = std::make_shared<Sphere>();
        sphere->setRadius(1.f);
        instance.setGeometry(sphere);
        instance.transform(GableMath::Mat3<double>::diagonal(2.0, 2.0, 2.0));
        instance.translation = GableMath::Vec3<double>(10.0, 0.0, 0.0);
    }
    Instance instance;
};

TEST_F(PlacedSphere, BoundingBoxIsTheMappedBox)
{
    const AABB<double> box = instance.boundingBox();
    EXPECT_EQ(box.min.x, 8.0);
    EXPECT_EQ(box.max.x, 12.0);
    EXPECT_EQ(box.min.y, -2.0);
    EXPECT_EQ(box.max.z, 2.0);
    EXPECT_TRUE(Instance().boundingBox().isEmpty());
}

TEST_F(PlacedSphere, CollideKeepsWorldDistances)
{
    struct Case
    {
        double oy;
        bool hit;
        double t;
    };
    // From (0, oy, 0) along +x: distance to the first surface point of a
    // sphere of radius 2 around (10, 0, 0) is 10 - sqrt(4 - oy^2).
    const Case cases[] = {{0.0, true, 8.0}, {1.0, true, 10.0 - std::sqrt(3.0)}, {2.5, false, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oy);
        Ray ray(GableMath::Vec3<double>(0.0, c.oy, 0.0), GableMath::Vec3<double>(1.0, 0.0, 0.0));
        ray.tNum = 1.0;
        ray.hitDen = 0.0;
        EXPECT_EQ(instance.collide(&ray), c.hit);
        if (c.hit) {
            ASSERT_NE(ray.hitDen, 0.0);
            EXPECT_NEAR(ray.tNum / ray.hitDen, c.t, 1e-9);
        }
        EXPECT_EQ(ray.origin.y, c.oy); // the world ray itself is not moved
    }
}

TEST_F(PlacedSphere, SafeDistanceHasAFloor)
{
    instance.safeScale = 0.f;
    instance.safeOffset = 0.f;
    EXPECT_EQ(instance.safeDist(0), 1e-6);
    instance.safeScale = 2.f;
    instance.safeOffset = 1e-3f;
    EXPECT_GT(instance.safeDist(0), 1e-3);
}

} // namespace
