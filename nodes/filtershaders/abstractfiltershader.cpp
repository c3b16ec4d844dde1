/*
 * Supplies the neutral answers a filter shader gives where its type overrides nothing: a zero
 * factor, full opacity and no known maximum.
 */
#include "nodes/filtershaders/abstractfiltershader.h"

SSVec AbstractFilterShader::getPackedValues(const ShaderContext&) const { return SSVec(0.f); }

float AbstractFilterShader::decay(const ShaderContext&) const { return 0.f; }

float AbstractFilterShader::alpha(const ShaderContext&) const { return 1.f; }

float AbstractFilterShader::max() const { return -1.f; }

float AbstractFilterShader::approxAverage() const { return 0.f; }

bool AbstractFilterShader::hasAlpha() const { return false; }
