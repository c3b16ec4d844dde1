/*
 * Puts the scattering node types and their link node into the process-wide registry, from which
 * nodes are then created by class and type name.
 */
#include "nodes/scatterings/additivescattering.h"
#include "nodes/scatterings/gegenbauer.h"
#include "nodes/scatterings/hengreenscattering.h"
#include "nodes/scatterings/hengreenscatteringspec.h"
#include "nodes/scatterings/isotropicscattering.h"
#include "nodes/scatterings/rayleighscattering.h"
#include "nodes/scatterings/tabulatedscattering.h"

void AbstractScattering::registerTypes()
{
    // Must stay first: the registration that creates a class also sets its default type.
    AbstractSceneNode::registerType<IsotropicScattering>();
    AbstractSceneNode::registerType<AdditiveScattering>();
    AbstractSceneNode::registerType<HenGreenScattering>();
    AbstractSceneNode::registerType<HenGreenScatteringSpec>();
    AbstractSceneNode::registerType<GegenBauer>();
    AbstractSceneNode::registerType<RayleighScattering>();
    AbstractSceneNode::registerType<TabulatedScattering>();
    AbstractSceneNode::registerType<LinkedNode<AbstractScattering>>();
}
