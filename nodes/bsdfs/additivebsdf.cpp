/*
 * Makes several BSDFs act as one whose scattering is their sum. prepareType binds the member list
 * and stores the answers that do not depend on a vertex; the per-vertex methods then loop over
 * that list. The draw picks one member by its share of the summed decay, and the density, the
 * dispersion ratios and the pass-through probability use the same shares, so they describe the
 * draw that samplePdf makes. The product carries no such shares: each member's result is added in
 * full.
 */
#include "nodes/bsdfs/additivebsdf.h"

#include <algorithm>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"

AdditiveBsdf::AdditiveBsdf(const std::string& name) : DeclaredNode(name) { addChildList(classNameStatic(), "bsdf"); }

bool AdditiveBsdf::prepareType(const PrepareData&) const
{
    members = getEffectiveChildPtrList<AbstractBsdf>();
    if (members.empty()) {
        if (auto black = createObject(classNameStatic(), "black", "default"))
            setChild(black);
        // Read again, because setChild changes the node's children and not the vector fetched
        // before it.
        members = getEffectiveChildPtrList<AbstractBsdf>();
    }
    // Cleared before the early return, so that a repeated preparation cannot keep the answers of
    // an earlier list.
    m_passthrough[0] = m_passthrough[1] = false;
    if (members.empty()) {
        m_polarized = true;
        return false;
    }
    // Polarising when any member is: the frame change before the product
    // leaves the depolarising members' share unchanged, and the polarising
    // members need it.
    m_polarized = std::any_of(members.begin(), members.end(), [](const AbstractBsdf* m) { return m->polarized(); });
    // The index is the mediaDiffer argument: slot 0 answers for equal media, slot 1 for differing
    // ones.
    for (int b = 0; b < 2; ++b)
        m_passthrough[b] = std::any_of(members.begin(), members.end(),
                                       [b](const AbstractBsdf* m) { return m->mayHavePassthrough(b == 1); });
    // 32 members are accepted, 33 refused: samplePdf holds its running sums in a stack array of
    // maxBsdfs entries.
    if (members.size() > maxBsdfs) {
        GABLE_LOG_ERROR("Additive BSDF cannot have more than {} members", maxBsdfs);
        // Nothing may use a list the sampling cannot hold.
        members.clear();
        return false;
    }
    return true;
}

void AdditiveBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const size_t n = members.size();
    const bool eye = bounce->hasFlag(Bounce::EyePath);
    const Vec3f from = fromT(*bounce);
    float cumulative[maxBsdfs];
    float total = 0.f;
    for (size_t k = 0; k < n; ++k) {
        total += members[k]->decay(*bounce, from, eye);
        cumulative[k] = total;
    }
    // Written as a negation so that a NaN sum also ends the path here, instead of reaching the
    // choice.
    if (n == 0 || !(total > 0.f)) {
        bounce->directionState = Absorbed;
        return;
    }
    // Decays 0.2, 0.6 and 0.2 give the running sums 0.2, 0.8 and 1.0; the number 0.5 gives t = 0.5
    // and picks the second member, which owns 0.6 of the range.
    const float t = float(double(total) * sampler->next());
    // The last member stands in if no running sum reaches t, which keeps the index valid.
    size_t chosen = n - 1;
    for (size_t k = 0; k < n; ++k)
        if (t <= cumulative[k]) {
            chosen = k;
            break;
        }
    members[chosen]->samplePdf(bounce, sampler);
}

// Every member counts, not just the one that drew, since others may produce the same direction.
// Decays 0.6 and 0.2 with densities 0.5 and 0.1 give (0.3 + 0.02) / 0.8 = 0.4.
float AdditiveBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const
{
    float weighted = 0.f, total = 0.f;
    for (const AbstractBsdf* m : members) {
        const float w = m->decay(bounce, from, eyePath);
        total += w;
        weighted += w * m->pdf(bounce, from, to, eyePath);
    }
    return total > 0.f ? weighted / total : 0.f;
}

float AdditiveBsdf::decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const
{
    float d = 0.f;
    for (const AbstractBsdf* m : members)
        d += m->decay(bounce, v, eyePath);
    return d;
}

void AdditiveBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    if (members.empty()) {
        setZero(sv);
        return;
    }
    // Members multiply in place, so each needs its own copy of the incoming vectors; chained on
    // one object they would give a product instead of a sum.
    const StokesVectors input(*sv);
    members[0]->multiply(sv, bounce);
    for (size_t k = 1; k < members.size(); ++k) {
        StokesVectors part(input);
        members[k]->multiply(&part, bounce);
        *sv += part;
    }
}

SSVec AdditiveBsdf::dispersionPdfRatios(const Bounce& bounce) const
{
    const bool eye = bounce.hasFlag(Bounce::EyePath);
    const Vec3f& from = fromT(bounce);
    const Vec3f& to = toT(bounce);
    SSVec sum(0.f);
    float total = 0.f;
    for (const AbstractBsdf* m : members) {
        // The member's share of the mixture density before normalising; the division by total
        // cancels the summed decay. Shares 0.3 and 0.1 with lane ratios 1 and 2 give 0.5 / 0.4 =
        // 1.25.
        const float a = m->decay(bounce, from, eye) * m->pdf(bounce, from, to, eye);
        total += a;
        sum += m->dispersionPdfRatios(bounce) * a;
    }
    return total > 0.f ? sum / total : SSVec(1.f);
}

bool AdditiveBsdf::hasDispersedPdf(const Bounce& bounce) const
{
    return std::any_of(members.begin(), members.end(), [&](const AbstractBsdf* m) { return m->hasDispersedPdf(bounce); });
}

bool AdditiveBsdf::hasZeroTransmission(const Bounce& bounce) const
{
    // One member that lets light through is enough to make this false.
    return std::all_of(members.begin(), members.end(),
                       [&](const AbstractBsdf* m) { return m->hasZeroTransmission(bounce); });
}

bool AdditiveBsdf::isPureSpecular(const Bounce& bounce) const
{
    return std::all_of(members.begin(), members.end(), [&](const AbstractBsdf* m) { return m->isPureSpecular(bounce); });
}

float AdditiveBsdf::passthroughProba(const Bounce& bounce, const Vec3f& v) const
{
    // The probability that sampling passes through: a member is drawn by its
    // decay, as in samplePdf, and then passes through with its own
    // probability. Light transport divides by 1 minus this, so it must be
    // the sampled probability (a plain sum could even exceed 1).
    const Vec3f& from = fromT(bounce);
    const bool eye = bounce.hasFlag(Bounce::EyePath);
    double weighted = 0.0, total = 0.0;
    for (const AbstractBsdf* m : members) {
        // Weighed at the vertex's from-direction, whatever v is; v goes only to the member's own
        // probability.
        const double w = m->decay(bounce, from, eye);
        total += w;
        weighted += w * double(m->passthroughProba(bounce, v));
    }
    return total > 0.0 ? float(weighted / total) : 0.f;
}
