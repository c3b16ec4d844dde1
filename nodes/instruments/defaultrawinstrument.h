#pragma once

#include "nodes/instruments/abstractcaminstrument.h"

// The instrument a result carries when it was made without one (results
// read from files, textures): it holds the camera base's parameters so
// that the result can answer questions about its quantities, and refuses to
// be rendered through.
class DefaultRawInstrument : public DeclaredNode<DefaultRawInstrument, AbstractCamInstrument>
{
public:
    static constexpr const char* typeNameStatic = "defaultrawinstrument";
    using DeclaredNode::DeclaredNode;

    bool prepareType(const PrepareData& data) const override;
    bool resolveLinksType(const LinkResolver& resolver, const std::string& prefix) override;
    void setBounce(InstrumentSample* sample, const Bounce& bounce) const override;
    std::vector<Gable::Quantity> quantities() const override;
    float quantityFactor(Gable::Quantity quantity, int x, int y, int width, int height) const override;
};
