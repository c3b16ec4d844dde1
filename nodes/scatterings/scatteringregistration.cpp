#include "nodes/scatterings/additivescattering.h"
#include "nodes/scatterings/gegenbauer.h"
#include "nodes/scatterings/hengreenscattering.h"
#include "nodes/scatterings/hengreenscatteringspec.h"
#include "nodes/scatterings/isotropicscattering.h"
#include "nodes/scatterings/rayleighscattering.h"

// The table type ("tabulated", after "rayleigh") joins this list once the
// angle-dependent spectra exist.
void AbstractScattering::registerTypes()
{
    AbstractSceneNode::registerType<IsotropicScattering>();
    AbstractSceneNode::registerType<AdditiveScattering>();
    AbstractSceneNode::registerType<HenGreenScattering>();
    AbstractSceneNode::registerType<HenGreenScatteringSpec>();
    AbstractSceneNode::registerType<GegenBauer>();
    AbstractSceneNode::registerType<RayleighScattering>();
    AbstractSceneNode::registerType<LinkedNode<AbstractScattering>>();
}
