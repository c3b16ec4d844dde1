/*
 * Registers the spectrum node classes with AbstractSceneNode in one call and gives PrepareData its
 * function for standalone contexts. A new spectrum class in this list also needs its header
 * included here.
 */
#include "core/preparedata.h"
#include "nodes/spectra/basespectra.h"
#include "nodes/spectra/blackbodyspectrum.h"
#include "nodes/spectra/cauchyspectrum.h"
#include "nodes/spectra/ciexyzspectrum.h"
#include "nodes/spectra/presetspectrum.h"
#include "nodes/spectra/rgbspectrum.h"
#include "nodes/spectra/squarespectrum.h"
#include "nodes/spectra/trianglespectrum.h"
#include "nodes/spectra/tabulatedspectrum.h"
#include "nodes/spectra/uniformspectrum.h"

void AbstractSpectrum::registerTypes()
{
    // Stores the function without calling it, so no context is filled during registration.
    PrepareData::standaloneSpectra = &BaseSpectra::fillStandaloneContext;

    AbstractSceneNode::registerType<BlackbodySpectrum>();
    AbstractSceneNode::registerType<CauchySpectrum>();
    AbstractSceneNode::registerType<AbbeNumberSpectrum>();
    AbstractSceneNode::registerType<CieXyzSpectrum>();
    AbstractSceneNode::registerType<PresetSpectrum>();
    AbstractSceneNode::registerType<RgbSpectrum>();
    AbstractSceneNode::registerType<SquareSpectrum>();
    AbstractSceneNode::registerType<TabulatedSpectrum>();
    AbstractSceneNode::registerType<TriangleSpectrum>();
    AbstractSceneNode::registerType<UniformSpectrum>();
    // LinkedNode is a template, so its spectrum instance is registered as a type of its own.
    AbstractSceneNode::registerType<LinkedNode<AbstractSpectrum>>();
}
