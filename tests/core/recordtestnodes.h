#pragma once

// Small node classes for the path-vertex and scene-query tests, standing in
// for families whose real members do not exist yet: a surface material with
// a chosen pass-through, a constant emitter, an environment with uniform
// directions and media with a chosen index, dispersion and scattering.

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/emitters/abstractemitter.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/media/abstractmedium.h"

#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

// A material that lets a fraction `transmission` pass straight through when
// `passthrough` is set; its direction density is `pdfValue`.
class RecordsTestMaterial : public AbstractMaterial
{
public:
    explicit RecordsTestMaterial(const std::string& name, bool passthrough = false, float transmission = 1.f)
        : AbstractMaterial(name), passthrough(passthrough), transmission(transmission)
    {
    }
    AbstractSceneNode* clone() const override { return new RecordsTestMaterial(*this); }
    std::string typeName() const override { return "recordstest"; }

    // The test sets its own emitter and enclosed medium.
    bool prepareClass(const PrepareData&) const override { return true; }
    void sampleBrdfPdf(Bounce*, AbstractSampler*) const override {}
    float pdf(const Bounce&, bool eyePath) const override
    {
        lastPdfEyeSide = eyePath;
        return pdfValue;
    }
    void multiplyBsdf(StokesVectors* sv, const Bounce&) const override { sv->multiply(SSVec(transmission)); }
    bool mayHavePassthrough(bool) const override { return passthrough; }
    bool isPureSpecular(const Bounce&) const override { return pureSpecular; }

    bool passthrough;
    float transmission;
    float pdfValue = 0.25f;
    bool pureSpecular = false;
    mutable bool lastPdfEyeSide = false;
};

// An emitter that emits everywhere with a constant importance per unit area.
class RecordsTestEmitter : public AbstractEmitter
{
public:
    explicit RecordsTestEmitter(float importancePerArea = 1.f)
        : AbstractEmitter("recordsemitter"), importancePerArea(importancePerArea)
    {
    }
    AbstractSceneNode* clone() const override { return new RecordsTestEmitter(*this); }
    std::string typeName() const override { return "recordstest"; }
    bool isNonZero(const ShaderContext&) const override { return true; }
    float approxImportance(float) const override { return importancePerArea; }
    float approxPower(float) const override { return importancePerArea; }
    float approxLuminousEmittance(float) const override { return importancePerArea; }

    float importancePerArea;
};

// The family's uniform sphere sampling; it emits.
class RecordsTestEnvironment : public AbstractEnvironment
{
public:
    RecordsTestEnvironment() : AbstractEnvironment("recordsenvironment") {}
    AbstractSceneNode* clone() const override { return new RecordsTestEnvironment(*this); }
    std::string typeName() const override { return "recordstest"; }
    float approxAverageRadiantImportance() const override { return 1.f; }
};

// A medium with a chosen index, dispersion and scattering density. It
// records the distances it attenuates over and multiplies the vectors by
// exp(-absorption * d) (emptying them for an unbounded segment when it
// absorbs).
class RecordsTestMedium : public AbstractMedium
{
public:
    explicit RecordsTestMedium(const std::string& name, float index = 1.f) : AbstractMedium(name), index(index) {}
    AbstractSceneNode* clone() const override { return new RecordsTestMedium(*this); }
    std::string typeName() const override { return "recordstest"; }

    float n(unsigned int) const override { return index; }
    bool isDispersive() const override { return dispersive; }
    bool isScattering() const override { return sigma > 0.f; }
    float scatterProbaDensity(unsigned int) const override { return sigma; }
    void attenuate(StokesVectors* sv, float d) const override
    {
        distances.push_back(d);
        if (absorption == 0.f)
            return;
        sv->multiply(SSVec(d >= 0.f && std::isfinite(d) ? std::exp(-absorption * d) : 0.f));
    }

    float index;
    bool dispersive = false;
    float sigma = 0.f;
    float absorption = 0.f;
    mutable std::vector<float> distances;
};

// Independent uniform numbers from a seeded generator.
class RecordsTestSampler : public AbstractSampler
{
public:
    explicit RecordsTestSampler(uint64_t seed = 1) : m_rng(seed) {}
    double next() override { return m_uniform(m_rng); }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    std::mt19937_64 m_rng;
    std::uniform_real_distribution<double> m_uniform{0.0, 1.0};
};
