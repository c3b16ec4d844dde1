#pragma once

#include <memory>
#include <random>
#include <string>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "nodes/roughnesses/abstractroughness.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace RoughnessTesting {

using Vec3f = GableMath::Vec3<float>;

inline bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    return node.prepare(*data);
}

// A model of type T with uniform children of the given values, prepared.
template <class T>
std::shared_ptr<T> model(std::initializer_list<std::pair<const char*, float>> children)
{
    auto m = std::make_shared<T>("r");
    for (const auto& [slot, value] : children)
        EXPECT_TRUE(m->setChild(std::make_shared<UniformScalarShader>(slot, value))) << slot;
    EXPECT_TRUE(prepared(*m));
    return m;
}

// An eye-path vertex whose sampled side (kLt) is s.
inline Bounce vertexSeeing(const Vec3f& s)
{
    Bounce b;
    b.kLt = s;
    b.kEt = Vec3f(0.f, 0.f, 1.f);
    return b;
}

} // namespace RoughnessTesting
