// Arbitrary bytes read as scene documents of BSDFs, above all the measured
// and tabulated ones (isotropic tables, Rusinkiewicz, equisolid and igloo
// tables, iso maps, diffraction maps): every BSDF the node reader accepts is
// prepared as a render does and then sampled, evaluated and asked for its
// density in a few directions.
//
// The Rusinkiewicz table and the iso map integrate their decay by drawing
// some 10^5 directions while they prepare: tens of seconds under the
// sanitizers, beyond the time an input may take when all targets share a
// few cores. They prepare only with GABLE_FUZZ_SLOW_BSDFS set (for a run by
// hand); otherwise they are read and copied.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/scenenode/abstractscenenode.h"

namespace {

using Vec3f = GableMath::Vec3<float>;

class LcgSampler : public AbstractSampler
{
public:
    double next() override
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return double(m_state >> 11) * (1.0 / 9007199254740992.0);
    }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    uint64_t m_state = 12345;
};

Bounce vertex(const Vec3f& known, bool eyePath)
{
    Bounce b;
    b.tangent = Vec3f(1.f, 0.f, 0.f);
    b.bitangent = Vec3f(0.f, 1.f, 0.f);
    b.normal = Vec3f(0.f, 0.f, 1.f);
    b.geometricNormal = b.normal;
    b.flags = eyePath ? Bounce::EyePath : 0u;
    if (eyePath)
        b.setKE(known.normalized());
    else
        b.setKL(known.normalized());
    b.wavelengthCode = 0x10000000u;
    return b;
}

void exercise(const AbstractBsdf& bsdf)
{
    LcgSampler sampler;
    volatile float sink = 0.f;
    const Vec3f known[] = {Vec3f(0.f, 0.f, 1.f), Vec3f(0.3f, -0.2f, 0.9f), Vec3f(0.9f, 0.1f, 0.05f),
                           Vec3f(-0.4f, 0.5f, -0.7f)};
    for (const Vec3f& k : known)
        for (bool eye : {true, false}) {
            Bounce b = vertex(k, eye);
            bsdf.samplePdf(&b, &sampler);
            StokesVectors sv(StokesVectors::Radiance, 2);
            sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
            bsdf.multiply(&sv, b);
            sink = sink + sv.scale + b.lightPdfCache;
            const Vec3f other = Vec3f(-k.y, k.x + 0.2f, 0.6f).normalized();
            sink = sink + bsdf.pdf(b, k.normalized(), other, eye);
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    static const std::unique_ptr<PrepareData> context = [] {
        AbstractSceneNode::registerBuiltInTypes();
        GableLog::getInstance()->setGableLogLevelLogger(GableMessageType_t::Critcal);
        GableIO::Reader::setLimits({uint64_t(16) << 20, uint64_t(64) << 20});
        return PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    }();

    static const bool slow = std::getenv("GABLE_FUZZ_SLOW_BSDFS") != nullptr;
    std::istringstream in(std::string(reinterpret_cast<char const*>(data), size));
    std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&in, true);
    if (!reader)
        return 0;
    reader->permissive = true;
    if (!reader->openScene("lyricroot"))
        return 0;
    int events = 0;
    while (!reader->atEnd() && !reader->hasError() && events++ < 10000) {
        reader->readNext();
        if (!reader->isStartElement())
            continue;
        AbstractSceneNode::Ptr node = AbstractSceneNode::readNodeFromScene(reader.get());
        auto* bsdf = dynamic_cast<const AbstractBsdf*>(node.get());
        if (!bsdf || !node->checkCircRefs())
            continue;
        if (!slow && (node->typeName() == "rusinkiewicztable" || node->typeName() == "isomap")) {
            node->deepCopy();
            continue;
        }
        if (node->prepare(*context))
            exercise(*bsdf);
    }
    return 0;
}
