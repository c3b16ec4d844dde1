#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gabletypes/ssvec.h"
#include "gabletypes/vec.h"
#include "nodes/scenenode/noderegistration.h"

class AbstractSampler;
class StokesVectors;

// The family base of the media (class "medium"), and itself a usable
// medium: the vacuum (index 1, no absorption, no scattering). Media fill the
// volume behind a surface; light transport keeps the stack of media a path
// is inside (MediumTracker) and calls the operations of the current one.
//
// Wavelength arguments: the scalar operations take a wavelength position (a
// 32-bit fraction of the prepared range), the packed ones a packet code (the
// low 29 bits of a path's wavelength code). scatterProbaDensity,
// multDispersionPdfRatios and multPassthroughSlaveWlFactors take the full
// wavelength code, whose top 3 bits name the lead lane. Distances are in
// metres, coefficients in 1/m.
//
// Every medium has a key, precedence * 2^24 + id, by which the tracker
// orders overlapping media (the largest key is current): a higher
// precedence wins and, at equal precedence, the medium constructed later
// wins. Ids come from one process-wide counter starting at 1; the default
// medium, which surrounds everything, has id 0 and key 0.
//
// After preparation every operation is const and called from every render
// thread at once without locks.
class AbstractMedium : public SceneNodeFamily<AbstractMedium>
{
public:
    static constexpr const char* classNameLiteral = "medium";
    static constexpr const char* typeNameStatic = "vacuum";
    using Vec3f = GableMath::Vec3<float>;

    // A medium with a new id, precedence 0.
    explicit AbstractMedium(const std::string& name);
    // A medium with the given id (no id is drawn); only the default medium.
    AbstractMedium(const std::string& name, const unsigned int& id);
    // Keeps the id and the key: a clone is the same medium for the tracker.
    AbstractMedium(const AbstractMedium& other) = default;

    // "simple", "mie" and "linked", under class "medium".
    static void registerTypes(); // mediumregistration.cpp
    // The vacuum outside every object: name "default", id 0, key 0; made on
    // first use, lives until the process exits.
    static const std::shared_ptr<AbstractMedium>& defaultMedium();
    // The next id of the process-wide counter (1, 2, 3 ...); thread-safe.
    static uint32_t getNewId();

    AbstractSceneNode* clone() const override { return new AbstractMedium(*this); }
    std::string typeName() const override { return typeNameStatic; }
    // "precedence": integer 0..255.
    static void declareParameters(NodeDeclaration<AbstractMedium>& d);

    uint32_t key() const { return m_key; }
    uint32_t precedence() const { return m_precedence; }
    uint32_t mediumId() const { return m_mediumId; }
    // False (nothing changes) above 255.
    bool setPrecedence(uint32_t precedence);

    // --- optical constants (vacuum: n 1, a 0, k 0) --------------------------
    virtual float n(unsigned int w) const;
    virtual float a(unsigned int w) const;
    virtual float k(unsigned int w) const;
    virtual SSVec packedN(unsigned int code) const;
    virtual SSVec packedA(unsigned int code) const;
    virtual SSVec packedK(unsigned int code) const;
    // Scattering coefficient per lane, 1/m.
    virtual SSVec packedScattering(unsigned int code) const;
    // Density for sampling the distance to the next scattering event (full
    // wavelength code); 0: the medium never scatters.
    virtual float scatterProbaDensity(unsigned int code) const;
    virtual float averageN() const;
    virtual float averageAbsorbance() const;
    virtual bool isDispersive() const;
    virtual bool isColoring() const;
    virtual bool isScattering() const;

    // --- transport ------------------------------------------------------------
    // The change of the vectors over a straight segment of length d. A
    // medium that absorbs or scatters empties the vectors for a negative,
    // NaN or infinite d (an unbounded segment); the vacuum changes nothing.
    virtual void attenuate(StokesVectors* sv, float d) const;
    // A scattering direction for the incoming direction (vacuum: unchanged).
    virtual Vec3f sampleScatterPdf(AbstractSampler* sampler, const Vec3f& direction, unsigned int code) const;
    virtual float scatterPdf(const Vec3f& a, const Vec3f& b, unsigned int code) const;
    virtual void multiplyScatterVbsdf(StokesVectors* sv, const Vec3f& kL, const Vec3f& kE) const;
    virtual void multDispersionPdfRatios(StokesVectors* sv, unsigned int code) const;
    virtual void multPassthroughSlaveWlFactors(StokesVectors* sv, float d, unsigned int code) const;

private:
    uint32_t m_key = 0;
    uint32_t m_precedence = 0;
    uint32_t m_mediumId = 0;
};
