#pragma once

#include <string>

#include "nodes/materials/idealpolarizermaterial.h"

// An ideal polarizing surface (type "idealtranspolarizer") that lets the path go straight on through the surface (a transmitting polarizer, retarder or rotator); light transport may also cross it as a pass-through while valabs is above 0.
class IdealTransmissionPolarizerMaterial : public DeclaredNode<IdealTransmissionPolarizerMaterial, IdealPolarizerMaterial>
{
public:
    static constexpr const char* typeNameStatic = "idealtranspolarizer";

    explicit IdealTransmissionPolarizerMaterial(const std::string& name) : DeclaredNode(name, false) {}
    IdealTransmissionPolarizerMaterial(const IdealTransmissionPolarizerMaterial& other) = default;

    static void declareParameters(Declaration& d) { declarePresetParameters(d); }

    // Computes the matrix and the axis; warns when the matrix may be not
    // passive (against valabs) or not pure. False only for a matrix with an
    // entry that is not a finite number.
    bool prepareType(const PrepareData& data) const override;
};
