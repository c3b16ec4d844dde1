/*
 * Maps primitive indices to child materials. prepareType builds either a dense table or a sorted
 * sparse one from the children's ids, and effectiveMaterial reads whichever form was built, so it
 * answers null until preparation has run. reportUncovered uses that same lookup to find indices
 * without a material and remembers, under a lock, which ones it has already warned about.
 */
#include "nodes/materials/multimaterial.h"

#include <algorithm>

#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"

MultiMaterial::MultiMaterial(const std::string& name) : DeclaredNode(name)
{
    clearChildStructure();
    addChildList(AbstractMaterial::classNameStatic(), "");
}

namespace {
// The widest span kept as a dense table: generous for the usual material
// slots numbered from 0, bounded by the number of children otherwise.
int64_t maxDenseSpan(size_t children) { return std::max<int64_t>(1024, 8 * static_cast<int64_t>(children)); }
} // namespace

bool MultiMaterial::prepareType(const PrepareData&) const
{
    const auto children = getChildList<AbstractMaterial>();
    // A fresh record on every preparation lets indices that are still uncovered be reported again.
    told = std::make_shared<Told>();
    // This range is empty, so with no children every lookup is refused before a table is read.
    lowestId = 0;
    highestId = -1;
    table.clear();
    sparseTable.clear();
    for (size_t i = 0; i < children.size(); ++i) {
        const int32_t id = std::max<int32_t>(children[i]->id(), 0);
        lowestId = i == 0 ? id : std::min(lowestId, id);
        highestId = i == 0 ? id : std::max(highestId, id);
    }
    // Widened to 64 bits because ids 0 and 2147483647 span 2147483648 entries, which overflows
    // int32_t. Ids 2 and 5 give span 4, with indices 3 and 4 left null.
    const int64_t span = int64_t(highestId) - int64_t(lowestId) + 1;
    sparse = span > maxDenseSpan(children.size());
    if (!sparse)
        table.assign(static_cast<size_t>(std::max<int64_t>(span, 0)), nullptr);
    for (const auto& child : children) {
        const int32_t rawId = child->id();
        // Every covered index is at least 0, so clamping the raw id into the
        // covered range puts a child without an id on index 0 (or on the
        // lowest index when no child names 0).
        const int32_t slot = std::clamp(rawId, lowestId, highestId);
        // Links are followed here, so the table holds the target rather than the link. A child
        // that resolves to null still takes its slot and reads as a gap.
        const AbstractMaterial* material = child->effectiveMaterial(rawId);
        if (!sparse) {
            table[static_cast<size_t>(slot - lowestId)] = material; // a later child wins
            continue;
        }
        // Inserting at the lower bound keeps the entries sorted and unique, which the binary
        // search in effectiveMaterial relies on; an equal id is overwritten, as in the dense form.
        auto at = std::lower_bound(sparseTable.begin(), sparseTable.end(), slot,
                                   [](const Entry& e, int32_t id) { return e.id < id; });
        if (at != sparseTable.end() && at->id == slot)
            at->material = material;
        else
            sparseTable.insert(at, Entry{slot, material});
    }
    return true;
}

void MultiMaterial::multiplyBsdf(StokesVectors* sv, const Bounce&) const
{
    sv->setZero(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f));
}

const AbstractMaterial* MultiMaterial::effectiveMaterial(int index) const
{
    // This check also keeps the dense subscript below from going negative or past the end.
    if (index < lowestId || index > highestId)
        return nullptr;
    const AbstractMaterial* material = nullptr;
    if (!sparse) {
        material = table[static_cast<size_t>(index - lowestId)];
    } else {
        auto at = std::lower_bound(sparseTable.begin(), sparseTable.end(), index,
                                   [](const Entry& e, int32_t id) { return e.id < id; });
        if (at != sparseTable.end() && at->id == index)
            material = at->material;
    }
    return material ? material->effectiveMaterial(index) : nullptr;
}

void MultiMaterial::reportUncovered(const ConstPtr& material, const std::vector<int32_t>& indices,
                                    const std::string& geometry)
{
    const auto multi = std::dynamic_pointer_cast<const MultiMaterial>(effectiveNode(material));
    if (!multi)
        return;
    std::vector<int32_t> fresh;
    for (int32_t index : indices)
        if (!multi->effectiveMaterial(index))
            fresh.push_back(index);
    // There is no record before the first preparation; every uncovered index is then listed.
    if (multi->told) {
        std::lock_guard<std::mutex> hold(multi->told->lock);
        // insert reports false for an index already in the set, so known ones are dropped, as are
        // repeats within this call: 4, 4 leaves a single 4.
        std::erase_if(fresh, [&](int32_t index) { return !multi->told->indices.insert(index).second; });
    }
    if (fresh.empty())
        return;
    // A handful of indices tells the fault; the rest are counted.
    constexpr size_t listed = 8;
    std::string list;
    for (size_t i = 0; i < std::min(fresh.size(), listed); ++i)
        list += (i ? ", " : "") + std::to_string(fresh[i]);
    // With 11 fresh indices, 8 are listed, followed by "and 3 more".
    if (fresh.size() > listed)
        list += " and " + std::to_string(fresh.size() - listed) + " more";
    GABLE_LOG_WARN("Multi material \"{}\" has no sub-material for material {} {} of geometry \"{}\": the default "
                   "material is used there",
                   multi->name(), fresh.size() == 1 ? "index" : "indices", list, geometry);
}
