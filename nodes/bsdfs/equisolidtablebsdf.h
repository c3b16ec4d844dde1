#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "distributions/spheremapdistribution.h"
#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/bsdfs/hsdf.h"

class AbstractTextureData;
class ImageBuffer;
namespace GableIO {
class Reader;
class Writer;
} // namespace GableIO

// A measured BSDF (type "equisolidtable"): for each direction of a grid of
// incident directions, an image of the light scattered over the outgoing
// hemisphere. Up to six images: "r1" and "t1" reflection and transmission
// of light arriving on side 1 (the side the normal points to), "r2" and
// "t2" the same for side 2, "t1a" and "t2a" the adjoints of the two
// transmissions. Each image is a mosaic of s x s sub-images, column j and
// row i for grid direction (i, j), each the outgoing hemisphere seen in
// orthographic projection, holding BSDF values.
//
// Grid direction (i, j): cos(theta) = i / (numThetaI - 1), azimuth
// j 2 pi / numPhiFull. With aniso_sym 1 the stored azimuths cover a half
// circle and are mirrored across the x axis, with 2 a quarter circle
// mirrored across both axes. Table index of (i, j): i numPhiI + j for light
// arriving on side 1, (numThetaI + i) numPhiI + j on side 2.
//
// The images come from image children (named after the table), from a
// scene document (inline images) or from a capture; preparation turns them
// into one sphere-map distribution per grid direction and table kind.
class EquisolidTableBsdf : public DeclaredNode<EquisolidTableBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "equisolidtable";
    using TexturePtr = std::shared_ptr<AbstractTextureData>;

    // What a BSDF-capture instrument tells of the capture it rendered:
    // reflection and transmission modes (0 disabled, 1 symmetrical, 2
    // asymmetrical), the sub-image size s in pixels, the incident polar
    // steps, the stored incident azimuths, the azimuthal symmetry code (0 to
    // 2) and whether the intent was rendering (else photometry).
    struct CaptureLayout
    {
        int reflection = 0;
        int transmission = 0;
        int subImageSize = 0;
        int polarSteps = 0;
        int storedIncidentPhi = 0;
        int symmetry = 0;
        bool renderingIntent = false;
    };

    explicit EquisolidTableBsdf(const std::string& name);
    // Shares the images, copies every prepared table: a copy of a prepared
    // node is usable at once.
    EquisolidTableBsdf(const EquisolidTableBsdf& other) = default;

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    // Azimuth bins around the circle that the settings imply.
    int32_t getNumIncidentPhi() const;

    // The settings as attributes, then the images inline.
    void writeToSceneInternal(GableIO::Writer* writer) const override;
    bool readFromScene(GableIO::Reader* reader) override;

    bool prepareType(const PrepareData& data) const override;
    // Images, checks, azimuth bins, grid directions, distributions and the
    // RGB weights; without sampling data the node evaluates but cannot
    // sample.
    bool prepareTextureDatas(const PrepareData& data, bool buildSampling) const;

    // Takes the tables from a capture result: numThetaI polar rows of s
    // pixels, one block of numPhiI s columns per table in the order r1, r2
    // (asymmetrical reflection), t1, then t2, t1a, t2a (asymmetrical
    // transmission). Prepares for evaluation (not sampling) over 380 to 780
    // nm; true when the node holds a usable table.
    bool setFromCapture(const CaptureLayout& layout, const ImageBuffer& capture);

    // The half vector of a and b, with a mirrored through the surface plane
    // when the two lie on opposite sides; unnormalised when of length 0.
    static Vec3f halfwayVector(const Vec3f& a, const Vec3f& b);
    // The direction that makes the half vector h with v.
    static Vec3f scatteredVector(const Vec3f& v, const Vec3f& h);
    // The tabulated value for light arriving from A and leaving along B (both
    // in the table's frame, side 1 along +z).
    SSVec getPackedValues(uint32_t packet, Vec3f A, Vec3f B, bool adjoint) const;
    // The same as linear sRGB, for previews; never negative.
    Vec3f getRgbValue(const Vec3f& A, const Vec3f& B) const;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce& bounce) const override;

    int32_t numThetaI = 64;
    int32_t numPhiI = 1;
    mutable int32_t numPhiFull = 0;
    int32_t anisoSym = 0;
    bool khCorr = false;
    mutable TexturePtr r1, r2, t1, t2, t1a, t2a;

    // Prepared: one entry per table index.
    mutable std::vector<SphereMapDistribution> reflectionMaps;
    mutable std::vector<SphereMapDistribution> transmissionMaps;
    mutable std::vector<SphereMapDistribution> adjointTransmissionMaps;
    // Per map, the directions drawn: an Hsdf of the map's values over its
    // hemisphere, prepared with the cosine (the map's own distribution
    // spreads over the whole square of its image, the corners past the disc
    // of directions too). Empty where the map has no sampling data.
    mutable std::vector<Hsdf> reflectionDraws;
    mutable std::vector<Hsdf> transmissionDraws;
    mutable std::vector<Hsdf> adjointTransmissionDraws;
    mutable std::vector<float> totalAlbedo;
    mutable std::vector<float> adjointTotalAlbedo;
    mutable std::vector<float> reflectionAlbedo;
    mutable std::vector<float> transmissionAlbedo;
    mutable std::vector<float> adjointTransmissionAlbedo;
    mutable std::vector<Vec3f> incidentDirections;
    // Per azimuth bin: the stored azimuth that serves it and the signs that
    // mirror a direction into the stored range and back.
    mutable std::vector<int32_t> storedPhiIndex;
    mutable std::vector<Vec3f> phiSigns;
    mutable SSVec redWeights{0.f};
    mutable SSVec greenWeights{0.f};
    mutable SSVec blueWeights{0.f};

    // Largest grid size along either axis.
    static constexpr int32_t maxGridSize = 4096;

private:
    class TextureView;
    struct Neighbours
    {
        int count = 0;
        uint32_t index[4] = {0, 0, 0, 0};
        float weight[4] = {0.f, 0.f, 0.f, 0.f};
        Vec3f sign[4];
    };

    bool isotropic() const { return numPhiFull < 2; }
    // The grid directions around P; side2 picks the rows of light arriving
    // on side 2.
    void neighbours(const Vec3f& P, bool side2, Neighbours* out) const;
    // The six images as they would be prepared: the members with the named
    // image children over them.
    std::array<TexturePtr, 6> effectiveImages() const;

    // The sphere-map views of the six images the distributions read; shared
    // with copies, so that their distributions stay valid.
    mutable std::array<std::shared_ptr<const TextureView>, 6> m_views;
};
