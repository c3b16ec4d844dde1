#pragma once

#include "nodes/instruments/abstractinstrument.h"

// A small concrete instrument for tests: the family's defaults with a
// settable cap on light-path depth and wavelength range.
class TestInstrument : public DeclaredNode<TestInstrument, AbstractInstrument>
{
public:
    static constexpr const char* typeNameStatic = "testinstrument";
    explicit TestInstrument(const std::string& name) : DeclaredNode(name) {}

    int maxLightPathDepth() const override { return depthCap; }

    int depthCap = AbstractInstrument::defaultMaxLightPathDepth;
};
