/*
 * Routes a vertex's queries to one of two child BSDFs, picked by side() from the direction the
 * path comes from, and cuts off light that would cross the surface. prepareType must succeed
 * before a draw or an evaluation, since these go through the bound pointers without testing them.
 */
#include "nodes/bsdfs/doublesidedbsdf.h"

#include <memory>

#include "core/stokesvectors.h"
#include "nodes/bsdfs/blackbsdf.h"

DoubleSidedBsdf::DoubleSidedBsdf(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<BlackBsdf>("front"), false);
    addChild(std::make_shared<BlackBsdf>("back"), false);
}

bool DoubleSidedBsdf::prepareType(const PrepareData&) const
{
    front = getEffectiveChild<AbstractBsdf>("front").get();
    back = getEffectiveChild<AbstractBsdf>("back").get();
    return front && back;
}

void DoubleSidedBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    side(*bounce, fromT(*bounce))->samplePdf(bounce, sampler);
    // The child draws first and its result is judged afterwards. The test is negated so that a z
    // of 0 or NaN ends the path as well.
    if (!(toT(*bounce).z > 0.f))
        bounce->directionState = Absorbed;
}

float DoubleSidedBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const
{
    // Also 0 when either direction lies exactly in the shading plane, as the product is then 0.
    if (!(bounce.kEt.z * bounce.kLt.z > 0.f))
        return 0.f;
    return side(bounce, from)->pdf(bounce, from, to, eyePath);
}

float DoubleSidedBsdf::decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const
{
    return side(bounce, v)->decay(bounce, v, eyePath);
}

void DoubleSidedBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    if (bounce.kEt.z * bounce.kLt.z < 0.f) {
        setZero(sv);
        return;
    }
    side(bounce, fromT(bounce))->multiply(sv, bounce);
}

SSVec DoubleSidedBsdf::dispersionPdfRatios(const Bounce& bounce) const
{
    return side(bounce, fromT(bounce))->dispersionPdfRatios(bounce);
}

bool DoubleSidedBsdf::hasDispersedPdf(const Bounce& bounce) const
{
    return side(bounce, fromT(bounce))->hasDispersedPdf(bounce);
}

bool DoubleSidedBsdf::polarized() const
{
    // Tests the pointers because it may be asked before prepareType has bound them.
    return (front && front->polarized()) || (back && back->polarized());
}

bool DoubleSidedBsdf::isPureSpecular(const Bounce& bounce) const
{
    return side(bounce, fromT(bounce))->isPureSpecular(bounce);
}
