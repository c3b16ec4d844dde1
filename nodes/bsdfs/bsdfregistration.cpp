/*
 * Enters the BSDF types into the scene-node system, one registerType call each, with the class as
 * template argument. It includes the headers of the concrete types, so abstractbsdf.h need not
 * know them. The order of the calls carries meaning, and a new type needs both its include and a
 * call here.
 */
#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/bsdfs/additivebsdf.h"
#include "nodes/bsdfs/blackbsdf.h"
#include "nodes/bsdfs/blendbsdf.h"
#include "nodes/bsdfs/carpaintbsdf.h"
#include "nodes/bsdfs/coateddiffusebsdf.h"
#include "nodes/bsdfs/doublesidedbsdf.h"
#include "nodes/bsdfs/equisolidtablebsdf.h"
#include "nodes/bsdfs/fluobsdf.h"
#include "nodes/bsdfs/fluorescentorennayarbsdf.h"
#include "nodes/bsdfs/glossybsdf.h"
#include "nodes/bsdfs/igloomatrixbsdf.h"
#include "nodes/bsdfs/isomapbsdf.h"
#include "nodes/bsdfs/lambertianbsdf.h"
#include "nodes/bsdfs/lambertiantransmitterbsdf.h"
#include "nodes/bsdfs/lobebsdf.h"
#include "nodes/bsdfs/nullbsdf.h"
#include "nodes/bsdfs/orennayarbsdf.h"
#include "nodes/bsdfs/phongbsdf.h"
#include "nodes/bsdfs/reflectivebsdf.h"
#include "nodes/bsdfs/reflectivediffractionmapbrdf.h"
#include "nodes/bsdfs/refractivebsdf.h"
#include "nodes/bsdfs/rusinkiewicztablebsdf.h"
#include "nodes/bsdfs/simpleisotablebsdf.h"
#include "nodes/bsdfs/sparklifybsdf.h"
#include "nodes/bsdfs/specularbsdf.h"
#include "nodes/bsdfs/switchbsdf.h"
#include "nodes/bsdfs/velvetbsdf.h"

void AbstractBsdf::registerTypes()
{
    // The family's documented order, "lambertian" first so that it is the
    // default type of the class.
    AbstractSceneNode::registerType<LambertianBsdf>();
    // Alphabetical from here to VelvetBsdf. The lambertian type stands outside this run because
    // the first call sets the default.
    AbstractSceneNode::registerType<AdditiveBsdf>();
    // The additive and blend BSDFs create a "black" node by its type name when they have no
    // members, so their fallback depends on this call.
    AbstractSceneNode::registerType<BlackBsdf>();
    AbstractSceneNode::registerType<BlendBsdf>();
    AbstractSceneNode::registerType<CarpaintBsdf>();
    AbstractSceneNode::registerType<CoatedDiffuseBsdf>();
    AbstractSceneNode::registerType<DoubleSidedBsdf>();
    AbstractSceneNode::registerType<EquisolidTableBsdf>();
    AbstractSceneNode::registerType<GlossyBsdf>();
    AbstractSceneNode::registerType<IglooMatrixBsdf>();
    AbstractSceneNode::registerType<IsoMapBsdf>();
    AbstractSceneNode::registerType<LambertianTransmitterBsdf>();
    AbstractSceneNode::registerType<LobeBsdf>();
    AbstractSceneNode::registerType<NullBsdf>();
    AbstractSceneNode::registerType<OrenNayarBsdf>();
    AbstractSceneNode::registerType<PhongBsdf>();
    AbstractSceneNode::registerType<ReflectiveBsdf>();
    AbstractSceneNode::registerType<RefractiveBsdf>(); // also "roughtransparent"
    AbstractSceneNode::registerType<RusinkiewiczTableBsdf>();
    AbstractSceneNode::registerType<SimpleIsoTableBsdf>();
    AbstractSceneNode::registerType<SparklifyBsdf>();
    AbstractSceneNode::registerType<SpecularBsdf>();
    AbstractSceneNode::registerType<SwitchBsdf>();
    AbstractSceneNode::registerType<VelvetBsdf>();
    // These three follow the alphabetical run and are not sorted into it; moving them would change
    // the order of the family.
    AbstractSceneNode::registerType<FluoBsdf>();
    AbstractSceneNode::registerType<FluorescentOrenNayarBsdf>();
    AbstractSceneNode::registerType<ReflectiveDiffractionMapBrdf>();
    // The family's linked type is an instance of a shared template, so it has no header of its own
    // among the BSDFs. It stays last, behind the concrete types, as the declaration of
    // registerTypes promises.
    AbstractSceneNode::registerType<LinkedNode<AbstractBsdf>>();
}
