#include "geometries/geometrydocument.h"

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/lyricstring.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// An integer attribute: a text read as a decimal integer, or one number
// truncated toward zero; anything else 0.
int32_t readIntAttribute(const GableTypes::Value& v)
{
    if (v.type() == GableTypes::Value::String) {
        std::string text = v.toString();
        char* end = nullptr;
        long r = std::strtol(text.c_str(), &end, 10);
        if (end == text.c_str())
            return 0;
        return static_cast<int32_t>(std::clamp<long>(r, INT32_MIN, INT32_MAX));
    }
    if (v.size() != 1)
        return 0;
    bool ok = false;
    double d = v.toNumber<double>(&ok);
    if (!ok || !std::isfinite(d))
        return 0;
    return static_cast<int32_t>(std::clamp(std::trunc(d), double(INT32_MIN), double(INT32_MAX)));
}

} // namespace

GeometryDocumentFactory::~GeometryDocumentFactory() = default;

void AbstractGeometry::addLayerRef(int materialIndex, const std::vector<std::string>& layerPath)
{
    m_layerRefs[materialIndex] = layerPath;
}

namespace {

// Gives the geometry back to its factory unless released.
class GeometryHolder
{
public:
    GeometryHolder(AbstractGeometry* geometry, const GeometryDocumentFactory& factory)
        : m_geometry(geometry), m_factory(factory)
    {
    }
    GeometryHolder(const GeometryHolder&) = delete;
    GeometryHolder& operator=(const GeometryHolder&) = delete;
    ~GeometryHolder()
    {
        if (m_geometry)
            m_factory.destroyGeometry(m_geometry);
    }
    AbstractGeometry* operator->() const { return m_geometry; }
    explicit operator bool() const { return m_geometry != nullptr; }
    AbstractGeometry* release()
    {
        AbstractGeometry* g = m_geometry;
        m_geometry = nullptr;
        return g;
    }

private:
    AbstractGeometry* m_geometry;
    const GeometryDocumentFactory& m_factory;
};

// A number's text that holds more than the number ("500mm", "0,5") is read
// up to what follows it: a sphere of "500mm" has a radius of 500 m. The
// geometry takes what was read, as node parameters do, and the host hears
// which value of which geometry lost its tail.
void noteNumberText(const AbstractGeometry& geometry, const GableIO::Attribute& a)
{
    if (a.value.type() != GableTypes::Value::String)
        return;
    Parameter::Type type = Parameter::Undefined;
    for (const ParameterList::Item& p : geometry.parameters())
        if (p && p->name() == a.name) {
            type = p->type();
            break;
        }
    if (type != Parameter::Real && type != Parameter::Integer)
        return;
    const std::string note = GableTypes::numberTextNote(a.value.stringData(), type == Parameter::Integer);
    if (!note.empty())
        GABLE_LOG_WARN("Number {}=\"{}\" (geometry \"{}\"): {}", a.name, a.value.stringData(), geometry.name, note);
}

} // namespace

AbstractGeometry* GeometryDocument::read(GableIO::Reader* reader, const GeometryDocumentFactory& factory)
{
    const GableIO::Attributes attributes = reader->attributes();
    const std::string type = attributes.value("type").toString();
    const std::string geomName = attributes.value("name").toString();
    GeometryHolder geometry(factory.createGeometry(type), factory);
    if (!geometry) {
        reader->raiseError("Wrong geometry type");
        reader->exitXmlElement();
        return nullptr;
    }
    if (geomName.empty()) {
        reader->raiseError("Geometry name not defined");
        reader->exitXmlElement();
        return nullptr;
    }
    geometry->name = geomName;
    for (const GableIO::Attribute& a : attributes) {
        if (a.name == "type" || a.name == "name")
            continue;
        if (a.name == "material") {
            geometry->setMaterialNode(factory.materialLink(reader->prefixedTarget(a.value.toString())));
            continue;
        }
        if (!geometry->setParameter(a.name, a.value)) {
            reader->raiseError("Bad parameter : %s=\"%s\"", a.name.c_str(), a.value.toString().c_str());
            reader->exitXmlElement();
            return nullptr;
        }
        noteNumberText(*geometry.operator->(), a);
    }
    for (;;) {
        if (reader->atEnd()) {
            if (!reader->hasError())
                reader->raiseError("Unexpected end of Lyric Format data");
            return nullptr;
        }
        reader->readNext();
        if (reader->isEndElement())
            return geometry.release();
        if (!reader->isStartElement())
            continue;
        const std::string element = reader->name();
        if (element == "prm") {
            const GableIO::Attributes prm = reader->attributes();
            for (const GableIO::Attribute& a : prm) {
                if (!geometry->setParameter(a.name, a.value)) {
                    reader->raiseError("Bad parameter : %s=\"%s\"", a.name.c_str(), a.value.toString().c_str());
                    return nullptr;
                }
                noteNumberText(*geometry.operator->(), a);
            }
            reader->exitXmlElement();
        } else if (element == "material") {
            AbstractGeometry::NodePtr node = factory.readMaterial(reader);
            if (!node) {
                // Stop the walk here rather than go on inside a half-read element.
                if (!reader->hasError())
                    reader->raiseError("Material expected in <geometry name=\"%s\">", geomName.c_str());
                return nullptr;
            }
            geometry->setMaterialNode(node);
        } else if (element == "data" || element == "meshdata") {
            if (!geometry->readData(reader)) {
                if (!reader->hasError())
                    reader->raiseError("Unexpected <%s> in <geometry type=\"%s\">", element.c_str(), type.c_str());
                return nullptr;
            }
        } else if (element == "layer") {
            const GableIO::Attributes layer = reader->attributes();
            int32_t matid = readIntAttribute(layer.value("matid"));
            std::vector<std::string> path;
            for (int k = 0;; ++k) {
                GableTypes::Value v = layer.value("l" + std::to_string(k));
                bool present = false;
                for (const GableIO::Attribute& a : layer)
                    if (a.name == "l" + std::to_string(k))
                        present = true;
                if (!present)
                    break;
                path.push_back(v.toString());
            }
            geometry->addLayerRef(matid, path);
            reader->exitXmlElement();
        } else {
            GABLE_LOG_WARN("Skipping unknown element in <geometry type=\"{}\"> : <{}>", type, element);
            reader->exitXmlElement();
        }
    }
}

void GeometryDocument::write(const AbstractGeometry& geometry, GableIO::Writer* writer,
                             const GeometryDocumentFactory& factory)
{
    writer->startElement("geometry");
    writer->addAttribute("type", GableTypes::Value(geometry.typeName()));
    writer->addAttribute("name", GableTypes::Value(geometry.name));
    const AbstractGeometry::NodePtr& material = geometry.materialNode();
    bool materialAsAttribute = false;
    std::string target;
    if (material && factory.linkTarget(*material, &target)) {
        writer->addAttribute("material", GableTypes::Value(target));
        materialAsAttribute = true;
    }
    factory.writeParameters(geometry, writer);
    for (const auto& [matid, path] : geometry.layerRefs()) {
        if (path.empty())
            continue;
        writer->startElement("layer");
        writer->addAttribute("matid", GableTypes::Value(static_cast<int>(matid)));
        for (size_t k = 0; k < path.size(); ++k)
            writer->addAttribute("l" + std::to_string(k), GableTypes::Value(path[k]));
        writer->endElement();
    }
    if (material && !materialAsAttribute)
        factory.writeMaterial(*material, writer);
    geometry.writeData(writer);
    writer->endElement();
}
