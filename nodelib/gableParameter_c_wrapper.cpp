// The parameter family of the node library's C API: borrowed views of the
// parameters of nodes, choices and table columns.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "nodelib/c_utils.h"
#include "nodelib/gableparameter.h"

using namespace GableCApi;
using GableTypes::Value;

namespace {

// What a missing or out-of-range parameter reads as: kind 0, no name.
const GableParameter& undefinedParameter()
{
    // Built on the first call and kept until the program ends, so a handle or string taken from it
    // does not dangle. It is shared by every caller and const, which is why readers may hand it
    // out freely.
    static const GableParameter undefined;
    return undefined;
}

const GableParameter& param(gable_parameter_t p)
{
    // Both arms are const lvalues, so the conditional yields a reference and copies no parameter.
    // The plain getters go through here and therefore need no null test of their own.
    return p ? *cptr(p) : undefinedParameter();
}

// The last argument is the highest index allowed in either direction, 1 for a 2x2 matrix and 2 for
// a 3x3. The caller works out the flat position, because the two sizes lay out their elements by
// different formulas.
float matrixElement(gable_parameter_t p, uint8_t i, uint8_t j, uint8_t last, std::size_t position)
{
    // The test comes before the read, so a bad index never reaches the element array. With last =
    // 1, i = 2 gives NaN. The indices are unsigned, so there is no lower bound to check.
    if (i > last || j > last)
        return std::numeric_limits<float>::quiet_NaN();
    return param(p).matrix()[position];
}

} // namespace

extern "C" {

GABLE_NODE_C_API const char* gableParameter_name(gable_parameter_t p)
{
    // No copy is made for the caller to free, unlike gableParameter_value, which allocates.
    return param(p).name().c_str();
}

GABLE_NODE_C_API uint32_t gableParameter_type(gable_parameter_t p)
{
    return static_cast<uint32_t>(param(p).type());
}

GABLE_NODE_C_API gable_value_t gableParameter_value(gable_parameter_t p)
{
    // Each call allocates a fresh Value that belongs to the caller, so a later change to the
    // parameter does not show in it. A null handle still gives a Value, the one of the undefined
    // parameter.
    return ref(new Value(param(p).value()));
}

GABLE_NODE_C_API bool gableParameter_setValue(gable_parameter_t p, gable_value_t value)
{
    // Short-circuiting keeps a null handle from being dereferenced. A write must not fall back on
    // the undefined parameter as the readers do, since that object is shared; null gives false
    // instead.
    return p && value && ptr(p)->setValue(*cptr(value));
}

GABLE_NODE_C_API gable_parameter_t gableParameter_findRecursive(gable_parameter_t p, const char* name)
{
    // Null input gives the undefined parameter and not a null handle, so a result can go straight
    // into the getters. The handle is borrowed in both cases and must not be deleted.
    if (!p || !name)
        return ref(&undefinedParameter());
    return ref(&cptr(p)->findRecursive(name));
}

GABLE_NODE_C_API bool gableParameter_setValueRecursive(gable_parameter_t p, const char* name, gable_value_t value)
{
    return p && name && value && ptr(p)->setValueRecursive(name, *cptr(value));
}

GABLE_NODE_C_API double gableParameter_realValue(gable_parameter_t p) { return param(p).real(); }
GABLE_NODE_C_API double gableParameter_realMin(gable_parameter_t p) { return param(p).realMin(); }
GABLE_NODE_C_API double gableParameter_realMax(gable_parameter_t p) { return param(p).realMax(); }
GABLE_NODE_C_API uint32_t gableParameter_realDecimals(gable_parameter_t p) { return param(p).decimals(); }
GABLE_NODE_C_API const char* gableParameter_realUnit(gable_parameter_t p) { return param(p).unit().c_str(); }

// Step rules: automatic for an increment <= 0, linear for base 0, and
// logarithmic otherwise (a NaN base is not 0); a NaN increment gives none.
GABLE_NODE_C_API bool gableParameter_realIsAutoSteps(gable_parameter_t p)
{
    return param(p).stepIncrement() <= 0.0;
}

GABLE_NODE_C_API bool gableParameter_realIsLinSteps(gable_parameter_t p)
{
    // For example, base 0 with increment 0.5 is linear, base 10 with increment 2 is logarithmic,
    // and base 10 with increment 0 is automatic because the increment is tested for being positive
    // here as well.
    return param(p).stepBase() == 0.0 && param(p).stepIncrement() > 0.0;
}

GABLE_NODE_C_API bool gableParameter_realIsLogSteps(gable_parameter_t p)
{
    // Written as a negated equality so that it is the exact complement of the linear test: for a
    // positive increment exactly one of the two functions returns true.
    return !(param(p).stepBase() == 0.0) && param(p).stepIncrement() > 0.0;
}

GABLE_NODE_C_API double gableParameter_realLogStepBase(gable_parameter_t p) { return param(p).stepBase(); }
// Ratio and linear increment come from the same stored field; the step base decides which reading
// applies, so ask the realIs...Steps functions first.
GABLE_NODE_C_API double gableParameter_realLogStepRatio(gable_parameter_t p) { return param(p).stepIncrement(); }
GABLE_NODE_C_API double gableParameter_realLinStepIncrement(gable_parameter_t p) { return param(p).stepIncrement(); }

GABLE_NODE_C_API int32_t gableParameter_integerValue(gable_parameter_t p) { return param(p).integer(); }
GABLE_NODE_C_API int32_t gableParameter_integerMin(gable_parameter_t p) { return param(p).intMin(); }
GABLE_NODE_C_API int32_t gableParameter_integerMax(gable_parameter_t p) { return param(p).intMax(); }
GABLE_NODE_C_API bool gableParameter_boolValue(gable_parameter_t p) { return param(p).boolean(); }
GABLE_NODE_C_API const char* gableParameter_labelValue(gable_parameter_t p) { return param(p).text().c_str(); }
GABLE_NODE_C_API const char* gableParameter_stringValue(gable_parameter_t p) { return param(p).text().c_str(); }
GABLE_NODE_C_API const char* gableParameter_pathValue(gable_parameter_t p) { return param(p).text().c_str(); }

GABLE_NODE_C_API uint64_t gableParameter_pathExtensionSize(gable_parameter_t p)
{
    return param(p).extensions().size();
}

GABLE_NODE_C_API const char* gableParameter_pathExtension(gable_parameter_t p, uint32_t index)
{
    const auto& extensions = param(p).extensions();
    // An index past the end gives an empty string and not null, so callers can use the result as a
    // C string without a test.
    return index < extensions.size() ? extensions[index].c_str() : "";
}

GABLE_NODE_C_API const float* gableParameter_vectorValue(gable_parameter_t p) { return param(p).vec().data(); }
GABLE_NODE_C_API bool gableParameter_vectorNormalized(gable_parameter_t p) { return param(p).normalized(); }
GABLE_NODE_C_API const float* gableParameter_rgbValue(gable_parameter_t p) { return param(p).vec().data(); }

GABLE_NODE_C_API uint32_t gableParameter_choicesSize(gable_parameter_t p)
{
    return static_cast<uint32_t>(param(p).items().size());
}

GABLE_NODE_C_API const char* gableParameter_choiceName(gable_parameter_t p, uint32_t choice)
{
    const auto& items = param(p).items();
    return choice < items.size() ? items[choice].name.c_str() : "";
}

GABLE_NODE_C_API uint32_t gableParameter_choiceParametersSize(gable_parameter_t p, uint32_t choice)
{
    const auto& items = param(p).items();
    // Zero stands both for a choice without sub-parameters and for a choice index out of range;
    // compare with gableParameter_choicesSize to tell them apart.
    return choice < items.size() ? static_cast<uint32_t>(items[choice].parameters.size()) : 0u;
}

GABLE_NODE_C_API gable_parameter_t gableParameter_choiceParameter(gable_parameter_t p, uint32_t choice, uint32_t index)
{
    // Both indices are checked; a bad one raises std::out_of_range, which
    // the script bindings turn into an index error.
    const GableParameter::ChoiceItem& item = param(p).items().at(choice);
    if (index >= item.parameters.size())
        throw std::out_of_range("gableParameter_choiceParameter : sub-parameter index out of range");
    // The handle points into the choice's own list, so it is borrowed and lasts no longer than
    // that list's element.
    return ref(&item.parameters[index]);
}

GABLE_NODE_C_API gable_tablevalue_t gableParameter_tableValues(gable_parameter_t p)
{
    // Null goes back as null here, not as the undefined parameter's table: the result can be
    // edited, and an edit to the shared object would show up for every caller.
    if (!p)
        return nullptr;
    // The parameter's own table: edits through the table family change it.
    return ref(&cptr(p)->tableList().table);
}

GABLE_NODE_C_API uint32_t gableParameter_tableColumnParamsSize(gable_parameter_t p)
{
    return static_cast<uint32_t>(param(p).tableList().columns.size());
}

GABLE_NODE_C_API gable_parameter_t gableParameter_tableColumnParam(gable_parameter_t p, uint32_t column)
{
    const auto& columns = param(p).tableList().columns;
    // Unlike gableParameter_choiceParameter, a bad index does not throw but gives the undefined
    // parameter, which reads as kind 0.
    return ref(column < columns.size() ? &columns[column] : &undefinedParameter());
}

GABLE_NODE_C_API float gableParameter_mat2Value(gable_parameter_t p, uint8_t i, uint8_t j)
{
    // Position is i + 2 * j, so (1, 0) reads element 1 and (0, 1) reads element 2. The largest,
    // (1, 1), reads element 3.
    return matrixElement(p, i, j, 1, static_cast<std::size_t>(i) + 2u * j);
}

GABLE_NODE_C_API float gableParameter_mat3Value(gable_parameter_t p, uint8_t i, uint8_t j)
{
    // Position is 3 * i + j, so (1, 0) reads element 3, (0, 1) reads element 1, and the largest,
    // (2, 2), reads element 8.
    return matrixElement(p, i, j, 2, 3u * i + static_cast<std::size_t>(j));
}

} // extern "C"
