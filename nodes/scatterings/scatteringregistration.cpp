#include "nodes/scatterings/gegenbauer.h"
#include "nodes/scatterings/hengreenscattering.h"
#include "nodes/scatterings/hengreenscatteringspec.h"
#include "nodes/scatterings/isotropicscattering.h"
#include "nodes/scatterings/rayleighscattering.h"

// The composite and table types ("additive" after "isotropic", "tabulated"
// after "rayleigh") join this list once they exist.
void AbstractScattering::registerTypes()
{
    AbstractSceneNode::registerType<IsotropicScattering>();
    AbstractSceneNode::registerType<HenGreenScattering>();
    AbstractSceneNode::registerType<HenGreenScatteringSpec>();
    AbstractSceneNode::registerType<GegenBauer>();
    AbstractSceneNode::registerType<RayleighScattering>();
    AbstractSceneNode::registerType<LinkedNode<AbstractScattering>>();
}
