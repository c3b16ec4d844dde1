#pragma once

#include "intersectors/arbor/abstractintersector.h"

namespace Arbor {
class BvhTree;
}

// The scene intersector over the engine's own hierarchy: one top-level tree
// in double precision over the instances, with the triangles of meshes
// marked for deinstancing placed in it directly.
class ArborIntersector : public AbstractIntersector
{
public:
    ArborIntersector() = default;
    ~ArborIntersector() override;
    ArborIntersector(const ArborIntersector&) = delete;
    ArborIntersector& operator=(const ArborIntersector&) = delete;

    bool build(std::vector<std::unique_ptr<Instance>> const* instances, PrepareData const& context) override;
    bool collide(Ray* ray) const override;
    bool occluded(Ray* ray) const override;

    const Arbor::BvhTree* tree() const { return m_tree; }

private:
    Arbor::BvhTree* m_tree = nullptr;
};
