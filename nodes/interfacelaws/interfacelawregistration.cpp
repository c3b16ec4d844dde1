/*
 * Registers the interface laws as scene node types through one call that names each class, so a
 * law added to the family needs both its header here and a line in the function.
 */
#include "nodes/interfacelaws/advfoilinterfacelaw.h"
#include "nodes/interfacelaws/artisticinterfacelaw.h"
#include "nodes/interfacelaws/complexfresnelinterfacelaw.h"
#include "nodes/interfacelaws/foilinterfacelaw.h"
#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "nodes/interfacelaws/halffoilinterfacelaw.h"
#include "nodes/interfacelaws/mixedtabulatedinterfacelaw.h"
#include "nodes/interfacelaws/mm44interfacelaw.h"
#include "nodes/interfacelaws/polarizedtabulatedinterfacelaw.h"
#include "nodes/interfacelaws/polarizerinterfacelaw.h"
#include "nodes/interfacelaws/simpleinterfacelaw.h"
#include "nodes/interfacelaws/thinfilminterfacelaw.h"

// In the family's documented order; "classic" is registered with "artistic"
// by the registry's table of legacy names.
void AbstractInterfaceLaw::registerTypes()
{
    AbstractSceneNode::registerType<AdvFoilInterfaceLaw>();
    AbstractSceneNode::registerType<ArtisticInterfaceLaw>();
    AbstractSceneNode::registerType<ComplexFresnelInterfaceLaw>();
    AbstractSceneNode::registerType<FresnelInterfaceLaw>();
    AbstractSceneNode::registerType<FoilInterfaceLaw>();
    AbstractSceneNode::registerType<HalfFoilInterfaceLaw>();
    AbstractSceneNode::registerType<MixedTabulatedInterfaceLaw>();
    // This class has no header of its own in the list above; its declaration arrives through one
    // of the included headers.
    AbstractSceneNode::registerType<NullInterfaceLaw>();
    AbstractSceneNode::registerType<PolarizerInterfaceLaw>();
    AbstractSceneNode::registerType<PolarizedTabulatedInterfaceLaw>();
    AbstractSceneNode::registerType<MM44InterfaceLaw>();
    AbstractSceneNode::registerType<SimpleInterfaceLaw>();
    AbstractSceneNode::registerType<ThinFilmInterfaceLaw>();
    // Not a concrete law but the link template instantiated for this family, so the abstract base
    // is its argument where the other lines name a finished class.
    AbstractSceneNode::registerType<LinkedNode<AbstractInterfaceLaw>>();
}
