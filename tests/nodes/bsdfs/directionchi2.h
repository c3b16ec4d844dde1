#pragma once

// A chi-square test of the directions a BSDF samples against the density
// its pdf reports, over the upper hemisphere in (cos theta, phi) cells, with
// one more cell for the samples that end the path: what the density misses
// above the surface is what sampling must lose.

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/nodes/bsdfs/bsdftestsupport.h"

namespace BsdfTest {

struct Chi2Result
{
    double chi2 = 0.0;
    double threshold = 0.0; // the 0.999 quantile (Wilson-Hilferty)
    int cells = 0;
};

// b: a vertex with its known direction (and position, flags) set. The
// expected share of a cell is the midpoint rule over sub x sub points: a
// lobe that changes over less than a few of them (a sharp one, or one seen
// near grazing) wants more.
inline Chi2Result sampledAgainstPdf(const AbstractBsdf& bsdf, Bounce b, AbstractSampler& sampler, int n, int sub = 8)
{
    constexpr int nz = 10, nphi = 16;
    const bool eye = b.hasFlag(Bounce::EyePath);
    const Vec3f from = fromOf(b);
    std::vector<double> expected(nz * nphi + 1, 0.0), observed(nz * nphi + 1, 0.0);
    double mass = 0.0;
    for (int iz = 0; iz < nz; ++iz)
        for (int ip = 0; ip < nphi; ++ip)
            for (int a = 0; a < sub; ++a)
                for (int q = 0; q < sub; ++q) {
                    const double z = (iz + (a + 0.5) / sub) / nz;
                    const double phi = 2.0 * M_PI * (ip + (q + 0.5) / sub) / nphi;
                    const double r = std::sqrt(1.0 - z * z);
                    const Vec3f to(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
                    Bounce e = b;
                    if (eye)
                        e.setKLt(to);
                    else
                        e.setKEt(to);
                    e.directionState = AbstractBsdf::NonSpecular;
                    const double p = bsdf.pdf(e, from, to, eye) * (1.0 / (nz * sub)) * (2.0 * M_PI / (nphi * sub));
                    expected[iz * nphi + ip] += p;
                    mass += p;
                }
    expected[nz * nphi] = std::max(0.0, 1.0 - mass);
    for (int i = 0; i < n; ++i) {
        bsdf.samplePdf(&b, &sampler);
        const Vec3f to = toOf(b);
        if (b.directionState != AbstractBsdf::NonSpecular || !(to.z >= 0.f)) {
            observed[nz * nphi] += 1.0;
            continue;
        }
        double phi = std::atan2(to.y, to.x) / (2.0 * M_PI);
        phi -= std::floor(phi);
        observed[std::min(nz - 1, int(to.z * nz)) * nphi + std::min(nphi - 1, int(phi * nphi))] += 1.0;
    }
    Chi2Result r;
    double pooledE = 0.0, pooledO = 0.0;
    for (size_t k = 0; k < expected.size(); ++k) {
        const double e = expected[k] * n;
        if (e < 20.0) {
            pooledE += e;
            pooledO += observed[k];
            continue;
        }
        r.chi2 += (observed[k] - e) * (observed[k] - e) / e;
        ++r.cells;
    }
    r.chi2 += (pooledO - pooledE) * (pooledO - pooledE) / std::max(pooledE, 1.0);
    ++r.cells;
    const double dof = std::max(1, r.cells - 1);
    const double h = 2.0 / (9.0 * dof);
    r.threshold = dof * std::pow(1.0 - h + 3.09 * std::sqrt(h), 3.0);
    return r;
}

} // namespace BsdfTest
