/*
 * Splits a surface between two materials by the sign of a direction's z in the vertex's shading
 * frame. Each operation asks sideMaterial for the side, usually from the known direction, so that
 * sampling and evaluation at a vertex agree on the material. The scattering calls then show the
 * vertex to that material through a MemberVertex, and sampling, density and product are adjusted
 * so that nothing crosses the surface. prepareType must have bound both sides first.
 */
#include "nodes/materials/doublesidedmaterial.h"

#include <memory>

#include "core/bounce.h"
#include "core/stokesvectors.h"
#include "nodes/materials/genericmaterial.h"
#include "nodes/materials/membervertex.h"
#include "nodes/media/abstractmedium.h"

namespace {
// An eye path arrives with kEt known and looks for kLt; a light path does the reverse. Both
// helpers return references into the bounce, so a direction read after sampling is the sampled
// one.
const GableMath::Vec3<float>& knownDirection(const Bounce& b)
{
    return b.hasFlag(Bounce::EyePath) ? b.kEt : b.kLt;
}
const GableMath::Vec3<float>& continuingDirection(const Bounce& b)
{
    return b.hasFlag(Bounce::EyePath) ? b.kLt : b.kEt;
}
// Zero axes mark the vectors as having no Stokes frame.
void setZeroWithoutFrame(StokesVectors* sv)
{
    sv->setZero(GableMath::Vec3<float>(0.f, 0.f, 0.f), GableMath::Vec3<float>(0.f, 0.f, 0.f));
}
} // namespace

DoubleSidedMaterial::DoubleSidedMaterial(const std::string& name) : DeclaredNode(name)
{
    clearChildStructure();
    addChild(AbstractMedium::classNameStatic(), "bulk");
    addChild(std::make_shared<GenericMaterial>("material_f"), false);
    addChild(std::make_shared<GenericMaterial>("material_b"), false);
}

bool DoubleSidedMaterial::prepareType(const PrepareData&) const
{
    frontMaterial = getEffectiveChild<AbstractMaterial>("material_f").get();
    backMaterial = getEffectiveChild<AbstractMaterial>("material_b").get();
    bulkMedium = getEffectiveChild<AbstractMedium>("bulk").get();
    normalShader = nullptr;
    emitter = nullptr;
    // A missing "bulk" does not fail the preparation; bulkMedium is then null.
    return frontMaterial && backMaterial;
}

// Without BackFace, z = 0.5 gives false != true, the front; with BackFace the same z gives true !=
// true, the back. A z of exactly 0 counts as not positive.
const AbstractMaterial* DoubleSidedMaterial::sideMaterial(const Bounce& bounce, const Vec3f& direction) const
{
    // The shading frame of a vertex reached from behind was turned to face
    // the ray: there, a direction along +z lies behind the geometric normal.
    const bool front = bounce.hasFlag(Bounce::BackFace) != (direction.z > 0.f);
    return front ? frontMaterial : backMaterial;
}

void DoubleSidedMaterial::sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const AbstractMaterial* m = sideMaterial(*bounce, knownDirection(*bounce));
    if (!m)
        return;
    MemberVertex::sample(m, bounce, sampler);
    // Tested after sampling, which sets this direction, and replaces the state the side material
    // left. A grazing z of 0 counts as crossing too, in line with pdf, which gives 0 for it.
    if (continuingDirection(*bounce).z <= 0.f)
        bounce->directionState = Transmission;
}

float DoubleSidedMaterial::pdf(const Bounce& bounce, bool eyePath) const
{
    // Written as a negated comparison so that a NaN product is rejected as well. Cosines 0.8 and
    // -0.1 give -0.08, hence density 0.
    if (!(bounce.kLt.z * bounce.kEt.z > 0.f))
        return 0.f;
    const AbstractMaterial* m = sideMaterial(bounce, eyePath ? bounce.kEt : bounce.kLt);
    // The temporary MemberVertex lives until the end of the full expression, so the bounce it
    // yields is valid throughout the call.
    return m ? m->pdf(*MemberVertex(m, bounce), eyePath) : 0.f;
}

float DoubleSidedMaterial::decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const
{
    const AbstractMaterial* m = sideMaterial(bounce, known);
    if (!m)
        return 0.f;
    const MemberVertex member(m, bounce);
    // The side was chosen from known in this vertex's frame; the material needs the same direction
    // in the member's frame.
    return m->decay(*member, member.tangentForm(bounce, known), eyePath);
}

void DoubleSidedMaterial::multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const
{
    const AbstractMaterial* m = sideMaterial(bounce, knownDirection(bounce));
    if (bounce.kEt.z * bounce.kLt.z < 0.f || !m) {
        setZeroWithoutFrame(sv);
        return;
    }
    const MemberVertex member(m, bounce);
    m->multiplyBsdf(sv, *member);
    // The material worked with the member's cosines; the ratio brings the product back to those of
    // this vertex.
    sv->scale *= member.cosineRatio(bounce);
}

SSVec DoubleSidedMaterial::dispersionPdfRatios(const Bounce& bounce) const
{
    const AbstractMaterial* m = sideMaterial(bounce, knownDirection(bounce));
    // Ratios are used as factors, so 1 leaves the wavelength weights unchanged.
    return m ? m->dispersionPdfRatios(*MemberVertex(m, bounce)) : SSVec(1.f);
}

bool DoubleSidedMaterial::hasZeroTransmission(const Bounce&) const { return true; }

bool DoubleSidedMaterial::isPureSpecular(const Bounce& bounce) const
{
    const AbstractMaterial* m = sideMaterial(bounce, knownDirection(bounce));
    return m && m->isPureSpecular(*MemberVertex(m, bounce));
}

AbstractMaterial::Vec3f DoubleSidedMaterial::shadedNormalTS(const Bounce& bounce) const
{
    const AbstractMaterial* m = sideMaterial(bounce, knownDirection(bounce));
    // Here the side material receives this vertex itself, not a MemberVertex.
    return m ? m->shadedNormalTS(bounce) : AbstractMaterial::shadedNormalTS(bounce);
}

AbstractMaterial::Vec3f DoubleSidedMaterial::shadedNormalWS(const Bounce& bounce, const Vec3f& n) const
{
    const AbstractMaterial* m = sideMaterial(bounce, knownDirection(bounce));
    return m ? m->shadedNormalWS(bounce, n) : AbstractMaterial::shadedNormalWS(bounce, n);
}
