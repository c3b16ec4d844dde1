/*
 * Fills the node registry with the filter types: one function passes each class to
 * AbstractSceneNode::registerType as a template argument. The filter headers come together here,
 * so a new filter needs both its include and a line in the list. The order of the calls fixes the
 * order of the types, so lines are not to be sorted or moved freely.
 */
#include "nodes/filters/averageautogainfilter.h"
#include "nodes/filters/customwatermarkfilter.h"
#include "nodes/filters/gainfilter.h"
#include "nodes/filters/gaussianblurfilter.h"
#include "nodes/filters/histogramautogainfilter.h"
#include "nodes/filters/hv-dragofilter.h"
#include "nodes/filters/hv-glare.h"
#include "nodes/filters/illuminancefilter.h"
#include "nodes/filters/isosensitivityfilter.h"
#include "nodes/filters/noisekillerfilter.h"
#include "nodes/filters/mergefilter.h"
#include "nodes/filters/purkinjefilter.h"
#include "nodes/filters/reinhardglobalfilter.h"
#include "nodes/filters/reinhardlocalfilter.h"
#include "nodes/filters/resizefilter.h"
#include "nodes/filters/spectraltocustomfilter.h"
#include "nodes/filters/spectraltohumanvision.h"
#include "nodes/filters/spectraltoxyzfilter.h"
#include "nodes/filters/sphereresolutionfixfilter.h"

// The filter types in their fixed order; the first is the default type of
// class "filter". A type still to come takes the place its comment marks.
void AbstractFilter::registerTypes()
{
    // Each class carries its type name in typeNameStatic, and that name need not follow the class
    // name: CustomWatermarkFilter is "watermark".
    AbstractSceneNode::registerType<AverageAutoGainFilter>();
    AbstractSceneNode::registerType<GainFilter>();
    AbstractSceneNode::registerType<GaussianBlurFilter>();
    AbstractSceneNode::registerType<HistogramAutoGainFilter>();
    AbstractSceneNode::registerType<IsoSensitivityFilter>();
    AbstractSceneNode::registerType<NoiseKillerFilter>();
    AbstractSceneNode::registerType<PurkinjeFilter>();
    AbstractSceneNode::registerType<ReinhardGlobalFilter>();
    AbstractSceneNode::registerType<DragoFilter>();
    AbstractSceneNode::registerType<ReinhardLocalFilter>();
    AbstractSceneNode::registerType<ResizeFilter>();
    AbstractSceneNode::registerType<SpectralToXYZFilter>();
    AbstractSceneNode::registerType<SpectralToCustomFilter>();
    AbstractSceneNode::registerType<SpectralToHumanVisionFilter>();
    AbstractSceneNode::registerType<SphereResolutionFixFilter>();
    AbstractSceneNode::registerType<GlareFilter>();
    AbstractSceneNode::registerType<MergeFilter>();
    AbstractSceneNode::registerType<CustomWatermarkFilter>();
    AbstractSceneNode::registerType<IlluminanceFilter>();
    // LinkedNode is instantiated on the base class and is no image operation of its own; standing
    // last, it leaves the places of the concrete filters alone.
    AbstractSceneNode::registerType<LinkedNode<AbstractFilter>>();
}
