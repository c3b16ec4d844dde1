#include "core/instance.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "files/lyric/lyricfactory.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/gablevalue.h"

namespace {

using GableTypes::Value;

std::string text(const Value& v)
{
    return v.toString(nullptr, 0, "\n");
}

// Exactly count numbers in a text, nothing else but white space.
bool numbersFromText(const std::string& s, std::size_t count, std::vector<double>* out)
{
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    out->clear();
    double d = 0.0;
    while (in >> d)
        out->push_back(d);
    if (!in.eof())
        return false;
    return out->size() == count;
}

bool isNumberList(const Value& v, bool withUint64)
{
    return v.type() == Value::Int32List || v.type() == Value::FloatList || v.type() == Value::DoubleList ||
           (withUint64 && v.type() == Value::Uint64List);
}

// One number: a one-element numeric list or a decimal text.
bool scaleValue(const Value& v, double* s)
{
    if (isNumberList(v, true)) {
        if (v.size() != 1)
            return false;
        bool ok = false;
        std::vector<double> d = v.toDoubleList(&ok);
        if (!ok || d.size() != 1)
            return false;
        *s = d[0];
        return true;
    }
    if (v.type() == Value::String) {
        std::vector<double> d;
        if (!numbersFromText(text(v), 1, &d))
            return false;
        *s = d[0];
        return true;
    }
    return false;
}

// n numbers: a text holding them, or an int32, float or double list of n.
bool vectorValue(const Value& v, std::size_t n, std::vector<double>* out)
{
    if (v.type() == Value::String)
        return numbersFromText(text(v), n, out);
    if (!isNumberList(v, false) || v.size() != n)
        return false;
    bool ok = false;
    *out = v.toDoubleList(&ok);
    return ok && out->size() == n;
}

// Nine numbers listed column by column (the k-th goes to row k mod 3,
// column k div 3).
template <class T>
GableMath::Mat3<T> fromColumns(const std::vector<T>& v)
{
    GableMath::Mat3<T> m;
    for (int k = 0; k < 9; ++k)
        m(k % 3, k / 3) = v[k];
    return m;
}

template <class T>
std::vector<T> toColumns(const GableMath::Mat3<T>& m)
{
    std::vector<T> v(9);
    for (int k = 0; k < 9; ++k)
        v[k] = m(k % 3, k / 3);
    return v;
}

template <class T>
GableMath::Mat3<T> transposed(const GableMath::Mat3<T>& m)
{
    GableMath::Mat3<T> t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            t(i, j) = m(j, i);
    return t;
}

const GableTypes::Value* findAttribute(const GableIO::Attributes& attributes, const char* name)
{
    for (const GableIO::Attribute& a : attributes)
        if (a.name == name)
            return &a.value;
    return nullptr;
}

// A singular placement is kept, as a document gives it (the geometry then
// collapses onto a plane, a line or a point): the warning names the instance
// by its geometry, which the transformation's own warning cannot.
void warnIfSingular(bool regular, const Instance& instance, const std::string& type, const Value& values)
{
    if (!regular)
        GABLE_LOG_WARN("Instance of geometry \"{}\" : the transform type={} values=\"{}\" makes its placement "
                       "singular",
                       instance.geometryName, type, text(values));
}

void readTransform(GableIO::Reader* reader, Instance* instance)
{
    const GableIO::Attributes& attributes = reader->attributes();
    const Value* valuesAttr = findAttribute(attributes, "values");
    const Value values = valuesAttr ? *valuesAttr : Value();
    const Value* typeAttr = findAttribute(attributes, "type");
    const std::string type = typeAttr ? text(*typeAttr) : std::string();

    if (type == "matrix" || type == "mat3x3" || type == "mat3") {
        bool ok = false;
        std::vector<double> v = values.toDoubleList(&ok);
        if (ok && v.size() == 9)
            warnIfSingular(instance->transform(fromColumns(v)), *instance, type, values);
        else
            reader->raiseError("Wrong matrix format");
    } else if (type == "scale") {
        // Taken at full precision, so that a written scale reads back as it was.
        double s = 0.0;
        if (scaleValue(values, &s))
            warnIfSingular(instance->transform(GableMath::Mat3<double>::diagonal(s, s, s)), *instance, type, values);
        else
            reader->raiseError("Wrong scale value");
    } else if (type == "translate") {
        std::vector<double> t;
        if (vectorValue(values, 3, &t))
            instance->translation = instance->translation + GableMath::Vec3<double>(t[0], t[1], t[2]);
        else
            reader->raiseError("Wrong translate format");
    } else {
        reader->raiseError("Unknown transform type=%s", type.c_str());
    }
}

void readUvTransform(GableIO::Reader* reader, Instance* instance)
{
    const GableIO::Attributes& attributes = reader->attributes();
    const Value* valuesAttr = findAttribute(attributes, "values");
    const Value values = valuesAttr ? *valuesAttr : Value();
    const Value* typeAttr = findAttribute(attributes, "type");
    const std::string type = typeAttr ? text(*typeAttr) : std::string();

    if (type == "matrix") {
        bool ok = false;
        std::vector<float> v = values.toFloatList(&ok);
        GableMath::Mat3<float> m;
        if (ok && v.size() == 4) {
            m = GableMath::Mat3<float>(v[0], v[1], 0.f, v[2], v[3], 0.f, 0.f, 0.f, 1.f);
        } else if (ok && v.size() == 9) {
            m = fromColumns(v);
        } else {
            reader->raiseError("Wrong matrix format");
            return;
        }
        // The matrix element composes the placement only: the offset is the
        // one its own "translate" element gives, so that a written instance
        // reads back with the uv matrix and offset it had.
        instance->uvMatrix = instance->uvMatrix * m;
    } else if (type == "scale") {
        double s = 0.0;
        if (scaleValue(values, &s)) {
            const float f = static_cast<float>(s);
            instance->uvTransform(GableMath::Mat3<float>(f, 0.f, 0.f, 0.f, f, 0.f, 0.f, 0.f, 1.f));
        } else {
            reader->raiseError("Wrong scale value");
        }
    } else if (type == "translate") {
        std::vector<double> t;
        if (vectorValue(values, 2, &t)) {
            instance->uvOffset.x += static_cast<float>(t[0]);
            instance->uvOffset.y += static_cast<float>(t[1]);
        } else {
            reader->raiseError("Wrong translate format");
        }
    } else {
        reader->raiseError("Unknown transform type=%s", type.c_str());
    }
}

} // namespace

bool Instance::transform(const GableMath::Mat3<double>& m)
{
    // Row form L * m is the column form m^T * M.
    const GableMath::Mat3<double> mt = transposed(m);
    const bool regular = transformation.leftMultiply(mt);
    translation = mt * translation;
    return regular;
}

void Instance::uvTransform(const GableMath::Mat3<float>& m)
{
    uvMatrix = uvMatrix * m;
    const float u = uvOffset.x * m(0, 0) + uvOffset.y * m(1, 0) + m(2, 0);
    const float v = uvOffset.x * m(0, 1) + uvOffset.y * m(1, 1) + m(2, 1);
    uvOffset = GableMath::Vec2<float>(u, v);
}

GableMath::Mat3<double> Instance::linear() const
{
    return transposed(transformation.matrix());
}

float Instance::lightSamplingFactor(float importance, double totalLightWeight)
{
    const float total = static_cast<float>(totalLightWeight);
    if (!(total > 0.f) || !std::isfinite(total))
        return 0.f;
    return importance / total;
}

Instance Instance::readFromScene(GableIO::Reader* reader)
{
    Instance instance;
    const LyricFactory& factory = LyricFactory::current();
    const std::string element = reader->name();
    GABLE_LOG_VERBOSE(spdlog::level::info, "Reading Instance");

    const GableIO::Attributes& attributes = reader->attributes();
    const Value* geometryAttr = findAttribute(attributes, "geometry");
    const std::string geometry = geometryAttr ? text(*geometryAttr) : std::string();
    if (geometry.empty()) {
        reader->raiseError("No geometry name specified in <instance>");
        return instance;
    }
    instance.geometryName = reader->importPrefix + geometry;

    const Value* matfbAttr = findAttribute(attributes, "matfb");
    const bool matfb = matfbAttr ? matfbAttr->toBool() : false;
    const Value* materialAttr = findAttribute(attributes, "material");
    const std::string materialText = materialAttr ? text(*materialAttr) : std::string();
    if (!materialText.empty()) {
        instance.material = factory.createMaterialLink(reader->prefixedTarget(materialText));
        instance.materialFallback = matfb ? 1 : 0;
    }

    for (;;) {
        if (reader->atEnd()) {
            if (!reader->hasError())
                reader->raiseError("Unexpected end of Lyric Format data");
            return instance;
        }
        reader->readNext();
        if (reader->hasError() || reader->abortRequested())
            return instance;
        if (reader->isEndElement()) {
            if (reader->name() != element)
                reader->raiseError("Opening/Ending tag mismatch : <%s> and </%s>", element.c_str(),
                                   reader->name().c_str());
            return instance;
        }
        if (!reader->isStartElement())
            continue;
        const std::string child = reader->name();
        if (child == "material") {
            std::shared_ptr<AbstractSceneNode> node = factory.readNode(reader);
            if (reader->hasError())
                return instance;
            if (node && factory.isMaterial(*node) && factory.nodeName(*node) == "material") {
                instance.material = node;
                instance.materialFallback = matfb ? 1 : 0;
            } else {
                reader->raiseError("Invalid instance material");
                return instance;
            }
        } else if (child == "transform" || child == "uvtransform") {
            if (child == "transform")
                readTransform(reader, &instance);
            else
                readUvTransform(reader, &instance);
            if (reader->hasError())
                return instance;
            reader->exitXmlElement();
        } else {
            reader->raiseError("Unknown element in <%s> : <%s>", element.c_str(), child.c_str());
            return instance;
        }
    }
}

void Instance::writeToScene(GableIO::Writer* writer) const
{
    const LyricFactory& factory = LyricFactory::current();
    writer->startElement("instance");
    writer->addAttribute("geometry", Value(geometryName));
    std::string target;
    const bool linked = material && factory.linkTarget(*material, &target);
    if (material) {
        if (materialFallback == 1)
            writer->addAttribute("matfb", Value(true));
        if (linked)
            writer->addAttribute("material", Value(target));
        else
            factory.writeNode(writer, *material);
    }

    const GableMath::Mat3<double> l = linear();
    const bool uniform = l(1, 1) == l(0, 0) && l(2, 2) == l(0, 0) && l(0, 1) == 0.0 && l(0, 2) == 0.0 &&
                         l(1, 0) == 0.0 && l(1, 2) == 0.0 && l(2, 0) == 0.0 && l(2, 1) == 0.0;
    if (uniform) {
        if (l(0, 0) != 1.0) {
            writer->startElement("transform");
            writer->addAttribute("type", Value("scale"));
            writer->addAttribute("values", Value(l(0, 0)));
            writer->endElement();
        }
    } else {
        writer->startElement("transform");
        writer->addAttribute("type", Value("matrix"));
        writer->addAttribute("values", Value(toColumns(l)));
        writer->endElement();
    }
    if (translation.x != 0.0 || translation.y != 0.0 || translation.z != 0.0) {
        writer->startElement("transform");
        writer->addAttribute("type", Value("translate"));
        writer->addAttribute("values", Value(std::vector<double>{translation.x, translation.y, translation.z}));
        writer->endElement();
    }
    if (uvMatrix != GableMath::Mat3<float>::identity()) {
        writer->startElement("uvtransform");
        writer->addAttribute("type", Value("matrix"));
        writer->addAttribute("values", Value(toColumns(uvMatrix)));
        writer->endElement();
    }
    if (uvOffset.x != 0.f || uvOffset.y != 0.f) {
        writer->startElement("uvtransform");
        writer->addAttribute("type", Value("translate"));
        writer->addAttribute("values", Value(std::vector<float>{uvOffset.x, uvOffset.y}));
        writer->endElement();
    }
    writer->endElement();
}
