#include "intersectors/arbor/arborintersector.h"

#include "core/instance.h"
#include "core/preparedata.h"
#include "intersectors/arbor/bvhtree.h"
#include "intersectors/arbor/instancesources.h"

#include <memory>

ArborIntersector::~ArborIntersector()
{
    delete m_tree;
}

bool ArborIntersector::build(std::vector<std::unique_ptr<Instance>> const* instances, PrepareData const& context)
{
    static const std::vector<std::unique_ptr<Instance>> none;
    Arbor::DeinstancingBvhObjectSource source(Arbor::Double, instances ? *instances : none, context.threadPool());
    // Held by a unique_ptr while it builds: a build that throws (memory
    // running out) frees what it made.
    auto tree = std::make_unique<Arbor::BvhTree>();
    tree->splitBuild(source, Arbor::Double, context);
    delete m_tree;
    m_tree = tree.release();
    // The scene's bounds stay those of the whole instances' placed corners
    // (as Embree's are), though the tree itself holds their closer boxes.
    bounds = m_tree->boundingBox();
    for (const Instance* instance : source.instanceEntries())
        bounds.extend(instance->boundingBox());
    return !context.stopRequested();
}

bool ArborIntersector::collide(Ray* ray) const
{
    return m_tree && m_tree->collide(ray);
}

bool ArborIntersector::occluded(Ray* ray) const
{
    return m_tree && m_tree->occluded(ray);
}
