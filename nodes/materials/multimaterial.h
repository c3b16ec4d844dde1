#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "nodes/materials/abstractmaterial.h"

// A list of materials keyed by material index (type "multi"): each list
// child stands for the index given by its node id (ids below 0, and
// children without an id, count as 0), and effectiveMaterial answers with
// the child for a primitive's index. Mesh readers, link resolution and the
// importers build one named "material" and add their materials as list
// children. Reached as a vertex's own material it scatters nothing.
class MultiMaterial : public DeclaredNode<MultiMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "multi";

    // A set entry of the sparse form: the index and the material.
    struct Entry
    {
        int32_t id;
        const AbstractMaterial* material;
    };

    explicit MultiMaterial(const std::string& name);
    MultiMaterial(const MultiMaterial& other) = default;
    ~MultiMaterial() override = default;

    // Rebuilds the table from the list children; never fails.
    bool prepareType(const PrepareData& data) const override;

    void sampleBrdfPdf(Bounce*, AbstractSampler*) const override {}
    float pdf(const Bounce&, bool) const override { return 0.f; }
    float decay(const Bounce&, const Vec3f&, bool) const override { return 0.f; }
    void multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const override;

    // The table's material for the index, through its own effectiveMaterial;
    // null outside the covered range, at gaps and for unset entries.
    const AbstractMaterial* effectiveMaterial(int index) const override;

    // Says which of `indices` the multi material behind `material` (links
    // followed) has no sub-material for, as a warning naming it, the indices
    // and the geometry `geometry` whose primitives carry them. Instances call
    // it for the indices of their primitives that fell through to the
    // scene's default material. Each index is told once per preparation of
    // the multi material; any other material tells nothing.
    static void reportUncovered(const ConstPtr& material, const std::vector<int32_t>& indices,
                                const std::string& geometry);

    // The covered indices; highestId < lowestId: an empty table.
    mutable int32_t lowestId = 0;
    mutable int32_t highestId = -1;
    // Entry k is the material for index lowestId + k (null: unset). Used
    // while the covered span is small against the number of children; ids
    // come from documents, so a wide span is kept in sparseTable instead
    // (sorted by id, unique) and never sizes an allocation.
    mutable std::vector<const AbstractMaterial*> table;
    mutable std::vector<Entry> sparseTable;
    mutable bool sparse = false;

    // The indices told by reportUncovered since the last preparation (shared
    // by instances preparing on several threads).
    struct Told
    {
        std::mutex lock;
        std::set<int32_t> indices;
    };
    mutable std::shared_ptr<Told> told;
};
