#include "intersectors/arbor/arborintersector.h"

#include "core/instance.h"
#include "core/preparedata.h"
#include "intersectors/arbor/bvhtree.h"
#include "intersectors/arbor/instancesources.h"

ArborIntersector::~ArborIntersector()
{
    delete m_tree;
}

bool ArborIntersector::build(std::vector<std::unique_ptr<Instance>> const* instances, PrepareData const& context)
{
    static const std::vector<std::unique_ptr<Instance>> none;
    Arbor::DeinstancingBvhObjectSource source(Arbor::Double, instances ? *instances : none);
    auto* tree = new Arbor::BvhTree();
    tree->splitBuild(source, Arbor::Double, context);
    delete m_tree;
    m_tree = tree;
    bounds = m_tree->boundingBox();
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
