// The list of every node class of the engine, in registration order.
//
// The single-class families come first, then each family's registerTypes()
// in the order below; a family that lands adds its one line here (and its
// include). The first registration of a (class, type) pair wins, so calling
// this again changes nothing.
//
//   single classes: AngularSpectrum, BaseSetup, TextNode, BaseLayerSet,
//                   Colloid, each followed by its LinkedNode
//   families:       AbstractBsdf, AbstractDielectricFunc, AbstractEmitter,
//                   AbstractEnvironment, AbstractFilter, AbstractFilterShader,
//                   AbstractInstrument, AbstractInterfaceLaw, AbstractImage,
//                   AbstractLayerSet, AbstractMaterial, AbstractMedium,
//                   AbstractNormalShader, AbstractRoughness,
//                   AbstractScalarShader, AbstractScattering, AbstractSensor,
//                   AbstractSpectrum, AbstractOutput, AbstractRtf

#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/dielectricfuncs/abstractdielectricfunc.h"
#include "nodes/emitters/abstractemitter.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/filters/abstractfilter.h"
#include "nodes/filtershaders/abstractfiltershader.h"
#include "nodes/images/abstractimage.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/interfacelaws/abstractinterfacelaw.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/media/abstractmedium.h"
#include "nodes/misc/basesetup.h"
#include "nodes/misc/colloid.h"
#include "nodes/misc/layerset.h"
#include "nodes/misc/textnode.h"
#include "nodes/normalshaders/abstractnormalshader.h"
#include "nodes/outputs/abstractoutput.h"
#include "nodes/roughnesses/abstractroughness.h"
#include "nodes/rtf/abstractrtf.h"
#include "nodes/scalarshaders/abstractscalarshader.h"
#include "nodes/scatterings/abstractscattering.h"
#include "nodes/scenenode/noderegistration.h"
#include "nodes/sensors/abstractsensor.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/angularspectrum.h"

void AbstractSceneNode::registerBuiltInTypes()
{
    // Single-class families.
    registerType<AngularSpectrum>();
    registerType<LinkedNode<AngularSpectrum>>();
    registerType<BaseSetup>();
    registerType<LinkedNode<BaseSetup>>();
    registerType<TextNode>();
    registerType<LinkedNode<TextNode>>();
    registerType<BaseLayerSet>();
    registerType<LinkedNode<BaseLayerSet>>();
    registerType<Colloid>();
    registerType<LinkedNode<Colloid>>();

    // Families, in this order.
    AbstractBsdf::registerTypes();
    AbstractDielectricFunc::registerTypes();
    AbstractEmitter::registerTypes();
    AbstractEnvironment::registerTypes();
    AbstractFilter::registerTypes();
    AbstractFilterShader::registerTypes();
    AbstractInstrument::registerTypes();
    AbstractInterfaceLaw::registerTypes();
    AbstractImage::registerTypes();
    AbstractLayerSet::registerTypes();
    AbstractMaterial::registerTypes();
    AbstractMedium::registerTypes();
    AbstractNormalShader::registerTypes();
    AbstractRoughness::registerTypes();
    AbstractScalarShader::registerTypes();
    AbstractScattering::registerTypes();
    AbstractSensor::registerTypes();
    AbstractSpectrum::registerTypes();
    AbstractOutput::registerTypes();
    AbstractRtf::registerTypes();

    // Class aliases.
    registerClassAlias("layerset", "layer");
    registerClassAlias("postprocessing", "output");
}
