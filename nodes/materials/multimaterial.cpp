#include "nodes/materials/multimaterial.h"

#include <algorithm>

#include "core/stokesvectors.h"

MultiMaterial::MultiMaterial(const std::string& name) : DeclaredNode(name)
{
    clearChildStructure();
    addChildList(AbstractMaterial::classNameStatic(), "");
}

bool MultiMaterial::prepareType(const PrepareData&) const
{
    const auto children = getChildList<AbstractMaterial>();
    lowestId = 0;
    highestId = -1;
    table.clear();
    table.reserve(children.size());
    for (size_t i = 0; i < children.size(); ++i) {
        const int32_t id = std::max<int32_t>(children[i]->id(), 0);
        lowestId = i == 0 ? id : std::min(lowestId, id);
        highestId = i == 0 ? id : std::max(highestId, id);
    }
    for (const auto& child : children) {
        const int32_t rawId = child->id();
        // Every covered index is at least 0, so clamping the raw id into the
        // covered range lands children without an id on index 0 (or on the
        // lowest index when no child names 0).
        const int32_t slot = std::clamp(rawId, lowestId, highestId);
        const AbstractMaterial* material = child->effectiveMaterial(rawId);
        auto at = std::lower_bound(table.begin(), table.end(), slot,
                                   [](const Entry& e, int32_t id) { return e.id < id; });
        if (at != table.end() && at->id == slot)
            at->material = material; // the later child wins
        else
            table.insert(at, Entry{slot, material});
    }
    return true;
}

void MultiMaterial::multiplyBsdf(StokesVectors* sv, const Bounce&) const
{
    sv->setZero(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f));
}

const AbstractMaterial* MultiMaterial::effectiveMaterial(int index) const
{
    if (index < lowestId || index > highestId)
        return nullptr;
    auto at = std::lower_bound(table.begin(), table.end(), index,
                               [](const Entry& e, int32_t id) { return e.id < id; });
    if (at == table.end() || at->id != index || !at->material)
        return nullptr;
    return at->material->effectiveMaterial(index);
}
