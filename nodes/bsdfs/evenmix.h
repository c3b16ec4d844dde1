#pragma once

#include <algorithm>
#include <vector>

#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/bsdfs/drawchoices.h"

// The members of a blend or a switch whose weight reads the path's
// directions: the weight is known only once the direction is drawn, so the
// members are drawn evenly, the density is the mean of theirs and the decay
// the largest (a path goes on wherever a member may take it); only the
// product weighs them by the weight at the drawn direction.
struct EvenMix
{
    using Vec3f = AbstractBsdf::Vec3f;

    const std::vector<const AbstractBsdf*>& members;

    const AbstractBsdf* pick(DrawChoices* choice) const
    {
        const size_t n = members.size();
        for (size_t k = 0; k + 1 < n; ++k)
            if (choice->choose(1.0 / double(n - k)))
                return members[k];
        return members[n - 1];
    }
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const
    {
        float sum = 0.f;
        for (const AbstractBsdf* m : members)
            sum += m->pdf(bounce, from, to, eyePath);
        return sum / float(members.size());
    }
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const
    {
        float d = 0.f;
        for (const AbstractBsdf* m : members)
            d = std::max(d, m->decay(bounce, v, eyePath));
        return d;
    }
    float passthroughProba(const Bounce& bounce, const Vec3f& v) const
    {
        float sum = 0.f;
        for (const AbstractBsdf* m : members)
            sum += m->passthroughProba(bounce, v);
        return sum / float(members.size());
    }
    // The members' ratios weighed by their densities of the pair (from, to).
    SSVec dispersionPdfRatios(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const
    {
        SSVec weighted(0.f);
        float total = 0.f;
        for (const AbstractBsdf* m : members) {
            const float p = m->pdf(bounce, from, to, eyePath);
            if (p > 0.f) {
                weighted = weighted + m->dispersionPdfRatios(bounce) * p;
                total += p;
            }
        }
        return total > 0.f ? weighted / total : SSVec(1.f);
    }
    bool hasDispersedPdf(const Bounce& bounce) const
    {
        return std::any_of(members.begin(), members.end(), [&](const AbstractBsdf* m) { return m->hasDispersedPdf(bounce); });
    }
    bool hasZeroTransmission(const Bounce& bounce) const
    {
        return std::all_of(members.begin(), members.end(),
                           [&](const AbstractBsdf* m) { return m->hasZeroTransmission(bounce); });
    }
    bool isPureSpecular(const Bounce& bounce) const
    {
        return std::all_of(members.begin(), members.end(), [&](const AbstractBsdf* m) { return m->isPureSpecular(bounce); });
    }
};
