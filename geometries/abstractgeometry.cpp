#include "geometries/abstractgeometry.h"

#include "common/threadpool.h"
#include "core/preparedata.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "geometries/cone.h"
#include "geometries/mesh.h"
#include "geometries/raysgeometry.h"
#include "geometries/sphere.h"
#include "nodes/scenenode/abstractscenenode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A material link node, or null when the registry makes no material.
AbstractGeometry::NodePtr makeMaterialLink(const std::string& target)
{
    AbstractSceneNode::Ptr node = AbstractSceneNode::createLinked("material", "material", target);
    if (node && node->className() != "material")
        return nullptr;
    return node;
}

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

AbstractGeometry::~AbstractGeometry() = default;

int32_t AbstractGeometry::matId(int) const { return 0; }
std::vector<int32_t> AbstractGeometry::allMatIds() const { return {0}; }
double AbstractGeometry::safeDist(int) const { return 1e-6; }
std::string AbstractGeometry::stats() const { return std::string(); }
bool AbstractGeometry::prepareType(const PrepareData&) { return true; }
ParameterList AbstractGeometry::parameters() const { return ParameterList(); }
void AbstractGeometry::writeData(GableIO::Writer*) const {}
bool AbstractGeometry::readData(GableIO::Reader*) { return false; }

bool AbstractGeometry::setParameter(const std::string& paramName, const GableTypes::Value& value)
{
    if (paramName != "material")
        return false;
    std::string text = value.toString();
    if (text.empty())
        m_material.reset();
    else
        m_material = makeMaterialLink(text);
    return true;
}

const AbstractSceneNode* AbstractGeometry::material(int) const
{
    if (m_layerMaterial)
        return m_layerMaterial.get();
    return m_material.get();
}

void AbstractGeometry::addLayerRef(int materialIndex, const std::vector<std::string>& layerPath)
{
    m_layerRefs[materialIndex] = layerPath;
}

void AbstractGeometry::resolveLinks(const LinkResolver& resolver)
{
    if (m_material)
        m_material->resolveLinks(resolver, std::string());
}

bool AbstractGeometry::prepare(const PrepareData& data)
{
    ThreadPool* pool = data.threadPool();
    unsigned long long job = 0;
    bool typeResult = true;
    if (pool)
        job = pool->enqueue(&AbstractGeometry::prepareType, this, data);
    else
        typeResult = prepareType(data);
    bool result = true;
    if (m_material && !m_material->prepare(data)) {
        if (pool)
            pool->syncJob(job);
        return false;
    }
    if (m_layerMaterial)
        result = m_layerMaterial->prepare(data);
    if (pool)
        typeResult = pool->syncJob(job);
    return result && typeResult;
}

std::unique_ptr<AbstractGeometry> AbstractGeometry::readFromScene(GableIO::Reader* reader)
{
    const GableIO::Attributes attributes = reader->attributes();
    const std::string type = attributes.value("type").toString();
    const std::string geomName = attributes.value("name").toString();
    std::unique_ptr<AbstractGeometry> geometry;
    if (type == "mesh")
        geometry = std::make_unique<Mesh>();
    else if (type == "cone")
        geometry = std::make_unique<Cone>();
    else if (type == "rays")
        geometry = std::make_unique<RaysGeometry>();
    else if (type == "sphere")
        geometry = std::make_unique<Sphere>();
    else {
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
            geometry->m_material = makeMaterialLink(reader->prefixedTarget(a.value.toString()));
            continue;
        }
        if (!geometry->setParameter(a.name, a.value)) {
            reader->raiseError("Bad parameter : %s=\"%s\"", a.name.c_str(), a.value.toString().c_str());
            reader->exitXmlElement();
            return nullptr;
        }
    }
    for (;;) {
        if (reader->atEnd()) {
            if (!reader->hasError())
                reader->raiseError("Unexpected end of Lyric Format data");
            return nullptr;
        }
        reader->readNext();
        if (reader->isEndElement())
            return geometry;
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
            }
            reader->exitXmlElement();
        } else if (element == "material") {
            AbstractSceneNode::Ptr node = AbstractSceneNode::readNodeFromScene(reader);
            if (!node || node->className() != "material") {
                // Stop the walk here rather than go on inside a half-read element.
                if (!reader->hasError())
                    reader->raiseError("Material expected in <geometry name=\"%s\">", geomName.c_str());
                return nullptr;
            }
            geometry->m_material = node;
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
            geometry->m_layerRefs[matid] = path;
            reader->exitXmlElement();
        } else {
            GABLE_LOG_WARN("Skipping unknown element in <geometry type=\"{}\"> : <{}>", type, element);
            reader->exitXmlElement();
        }
    }
}

void AbstractGeometry::writeToScene(GableIO::Writer* writer) const
{
    writer->startElement("geometry");
    writer->addAttribute("type", GableTypes::Value(typeName()));
    writer->addAttribute("name", GableTypes::Value(name));
    bool materialAsAttribute = false;
    if (m_material && m_material->typeName() == "linked") {
        writer->addAttribute("material", GableTypes::Value(m_material->targetParameter()));
        materialAsAttribute = true;
    }
    ParameterList params = parameters();
    const bool asAttributes = params.size() <= 4;
    for (const auto& p : params) {
        if (asAttributes && p->type() != Parameter::TableList)
            p->writeAsAttribute(writer);
    }
    for (const auto& p : params) {
        if (!asAttributes || p->type() == Parameter::TableList)
            p->writeAsElement(writer);
    }
    for (const auto& [matid, path] : m_layerRefs) {
        if (path.empty())
            continue;
        writer->startElement("layer");
        writer->addAttribute("matid", GableTypes::Value(static_cast<int>(matid)));
        for (size_t k = 0; k < path.size(); ++k)
            writer->addAttribute("l" + std::to_string(k), GableTypes::Value(path[k]));
        writer->endElement();
    }
    if (m_material && !materialAsAttribute)
        m_material->writeToScene(writer, std::string());
    writeData(writer);
    writer->endElement();
}

std::array<float, 4> AbstractGeometry::unitSquareUvBBox(const GableMath::Mat3<float>& m, const GableMath::Vec2<float>& o)
{
    std::array<float, 4> r = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
    const float xs[2] = {o.x, o.x + 1.0f};
    const float ys[2] = {o.y, o.y + 1.0f};
    for (float x : xs)
        for (float y : ys) {
            float X = x * m(0, 0) + y * m(1, 0) + m(2, 0);
            float Y = x * m(0, 1) + y * m(1, 1) + m(2, 1);
            r[0] = std::min(r[0], X);
            r[1] = std::min(r[1], Y);
            r[2] = std::max(r[2], X);
            r[3] = std::max(r[3], Y);
        }
    return r;
}
