#pragma once

#include <string>

#include "nodes/materials/idealpolarizermaterial.h"

// An ideal polarizing surface (type "idealreflpolarizer") that mirrors the path about the shading normal (a reflecting polarizer, retarder or rotator).
class IdealReflectionPolarizerMaterial : public DeclaredNode<IdealReflectionPolarizerMaterial, IdealPolarizerMaterial>
{
public:
    static constexpr const char* typeNameStatic = "idealreflpolarizer";

    explicit IdealReflectionPolarizerMaterial(const std::string& name) : DeclaredNode(name, true) {}
    IdealReflectionPolarizerMaterial(const IdealReflectionPolarizerMaterial& other) = default;

    static void declareParameters(Declaration& d) { declarePresetParameters(d); }

    // Computes the matrix and the axis; warns when the matrix may be not
    // passive (against valabs) or not pure. False only for a matrix with an
    // entry that is not a finite number.
    bool prepareType(const PrepareData& data) const override;
};
