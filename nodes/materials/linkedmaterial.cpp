/*
 * Stands in for another material by name: the target text is stored as a parameter,
 * resolveLinksType turns it into a pointer, and effectiveMaterial forwards to that pointer. Until
 * links are resolved, the forwarding answers null. The scattering and emission slots only write
 * zeros.
 */
#include "nodes/materials/linkedmaterial.h"

#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"

LinkedMaterial::LinkedMaterial(const std::string& name) : DeclaredNode(name)
{
    clearChildStructure();
}

void LinkedMaterial::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Link_t{}, "target", std::string(), AbstractMaterial::classNameStatic()),
                  [](const LinkedMaterial& n, Parameter& p) { p.assignString(n.target); },
                  [](LinkedMaterial& n, const GableTypes::Value& v) {
                      n.target = v.toString(nullptr, 0, "\n");
                      return true;
                  });
}

bool LinkedMaterial::setParameter(const std::string& name, const GableTypes::Value& value)
{
    // Handled before the declared parameters and never stored: a true value warns, a false one
    // passes silently, and a value that does not convert to bool makes the call fail.
    if (name == "softlink") {
        bool ok = false;
        if (value.toBool(&ok))
            GABLE_LOG_WARN("Linked Material : softlink is deprecated, use clone material instead");
        return ok;
    }
    return DeclaredNode::setParameter(name, value);
}

bool LinkedMaterial::resolveLinksType(const LinkResolver& resolver, const std::string& prefix)
{
    // Prefix "lib" and target "steel" look up "lib::steel"; an empty prefix looks up "steel"
    // alone.
    const std::string fullName = prefix.empty() ? target : prefix + "::" + target;
    resolvedTarget = std::dynamic_pointer_cast<AbstractMaterial const>(
        resolver.object(AbstractMaterial::classNameStatic(), fullName));
    return true;
}

bool LinkedMaterial::prepareType(const PrepareData&) const { return true; }

const AbstractMaterial* LinkedMaterial::effectiveMaterial(int index) const
{
    // The index travels on unchanged, so a link to a multi material still selects the sub-material
    // for that primitive.
    return resolvedTarget ? resolvedTarget->effectiveMaterial(index) : nullptr;
}

void LinkedMaterial::multiplyBsdf(StokesVectors* sv, const Bounce&) const
{
    sv->setZero(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f));
}

void LinkedMaterial::setEmission(StokesVectors* sv, const Bounce& bounce, float) const
{
    sv->resetZeroAndPolarization(bounce);
}
