/*
 * Lights a scene with several environments at once, by summing their radiance and drawing
 * directions from a weighted mixture of their densities. Preparation stores the members and a
 * table of their average importances. Sampling and density queries both take their shares from
 * that table, so prepareType must run before them.
 */
#include "nodes/environments/additiveenvironment.h"

#include "core/samplers/abstractsampler.h"
#include "gabletypes/gablelog.h"

AdditiveEnvironment::AdditiveEnvironment(const std::string& name) : DeclaredNode(name)
{
    addChildList(AbstractEnvironment::classNameStatic(), "environment");
}

bool AdditiveEnvironment::prepareType(const PrepareData&) const
{
    childEnvironments = getEffectiveChildPtrList<AbstractEnvironment>();
    childDistribution = DiscreteDistribution<void>(static_cast<int>(childEnvironments.size()));
    for (const AbstractEnvironment* child : childEnvironments) {
        const float importance = child->approxAverageRadiantImportance();
        GABLE_LOG_VERBOSE(spdlog::level::info, "Additive environment importance - {} : {:.2e}", child->name(),
                          importance);
        // Insertion follows list order, which ties entry j of the table to childEnvironments[j]. A
        // member of importance 0 still adds its radiance but has no share in the sampling.
        childDistribution.insertElement(importance);
    }
    if (childDistribution.totalWeight() != 0.0)
        return true;
    GABLE_LOG_ERROR("Additive distribution has zero radiance");
    return false;
}

float AdditiveEnvironment::weight(size_t j) const
{
    // Importances 3 and 1 leave neighbouring differences of 3 and 1 and a total of 4, hence shares
    // of 0.75 and 0.25.
    const std::vector<float>& c = childDistribution.cumulativeTable();
    const double total = childDistribution.totalWeight();
    if (!(total > 0.0) || j + 1 >= c.size())
        return 0.f;
    return static_cast<float>(double(c[j + 1] - c[j]) / total);
}

void AdditiveEnvironment::addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f& frameVector) const
{
    for (const AbstractEnvironment* child : childEnvironments)
        child->addRadiance(stokes, direction, frameVector);
}

float AdditiveEnvironment::approxAverageRadiantImportance() const
{
    return static_cast<float>(childDistribution.totalWeight());
}

AdditiveEnvironment::Vec3f AdditiveEnvironment::sampleDirection(AbstractSampler* sampler, float* pdf) const
{
    const float u = static_cast<float>(sampler->next());
    float p = 0.f;
    const int picked = childDistribution.sample(u, &p);
    if (childEnvironments.empty()) {
        // Not prepared: nothing to pick from, so the direction carries no density.
        *pdf = 0.f;
        return Vec3f(0.f, 0.f, 1.f);
    }
    const Vec3f d = childEnvironments[static_cast<size_t>(picked)]->sampleDirection(sampler, pdf);
    *pdf *= p;
    // The other members could have produced d too, so their densities count. With shares 0.75 and
    // 0.25 and densities 0.4 (picked) and 0.08, the result is 0.3 + 0.02 = 0.32.
    for (size_t j = 0; j < childEnvironments.size(); ++j)
        if (j != static_cast<size_t>(picked))
            *pdf += weight(j) * childEnvironments[j]->sampleProbability(d);
    return d;
}

float AdditiveEnvironment::sampleProbability(const Vec3f& direction) const
{
    float density = 0.f;
    for (size_t j = 0; j < childEnvironments.size(); ++j)
        density += weight(j) * childEnvironments[j]->sampleProbability(direction);
    return density;
}

bool AdditiveEnvironment::polarized() const
{
    for (const AbstractEnvironment* child : childEnvironments)
        if (child->polarized())
            return true;
    return false;
}
