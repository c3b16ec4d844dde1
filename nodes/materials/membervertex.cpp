/*
 * Lets a composite's member draw in its own shading frame, then brings the result back into the
 * composite's frame.
 */
#include "nodes/materials/membervertex.h"

void MemberVertex::sample(const AbstractMaterial* m, Bounce* bounce, AbstractSampler* sampler)
{
    MemberVertex member(m, *bounce);
    Bounce* own = member.get();
    if (!own) {
        m->sampleBrdfPdf(bounce, sampler);
        return;
    }
    m->sampleBrdfPdf(own, sampler);
    const Vec3f normal = bounce->normal, tangent = bounce->tangent, bitangent = bounce->bitangent;
    const float normalsCosine = bounce->normalsCosine;
    *bounce = *own;
    bounce->normal = normal;
    bounce->tangent = tangent;
    bounce->bitangent = bitangent;
    bounce->normalsCosine = normalsCosine;
    // The copied tangent-space directions still belong to the member's frame; setting both again,
    // after the frame is restored, re-expresses them.
    bounce->setKE(own->kE);
    bounce->setKL(own->kL);
}
