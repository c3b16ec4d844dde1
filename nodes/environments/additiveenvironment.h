#pragma once

#include <vector>

#include "distributions/discretedistribution.h"
#include "nodes/environments/abstractenvironment.h"

// The sum of any number of environments (type "additive"), held as list
// children of class "environment". Directions are sampled by picking a
// member in proportion to its average importance and letting it sample; the
// density reported is the mixture density of all members, so a sun and a sky
// can light a scene together with good importance sampling.
class AdditiveEnvironment : public DeclaredNode<AdditiveEnvironment, AbstractEnvironment>
{
public:
    static constexpr const char* typeNameStatic = "additive";

    explicit AdditiveEnvironment(const std::string& name);

    // Collects the prepared members and their importances; fails with an
    // error when they add up to nothing.
    bool prepareType(const PrepareData& data) const override;

    void addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f& frameVector) const override;
    bool polarized() const override;
    float approxAverageRadiantImportance() const override;
    Vec3f sampleDirection(AbstractSampler* sampler, float* pdf) const override;
    float sampleProbability(const Vec3f& direction) const override;

    // The share of member j in the mixture (0 when nothing is prepared).
    float weight(size_t j) const;

    // Set by prepareType: the effective members in list order (the list
    // children own them) and the cumulative table of their importances.
    mutable std::vector<const AbstractEnvironment*> childEnvironments;
    mutable DiscreteDistribution<void> childDistribution;
};
