// Reading the node-class description into the type registry.
#include "nodelib/gablenode.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "gableio/gablereader.h"
#include "gabletypes/lyricstring.h"
#include "nodelib/gablenodeschema.h"
#include "nodelib/nodelyricfactory.h"
#include "nodelib/nodenumbers.h"
#include "nodelib/nodereading.h"

using GableTypes::Value;

namespace {

using NodeLib::attributeText;

double attrNumber(const Value& v, double fallback)
{
    return v.isNull() ? fallback : v.toNumber<double>(nullptr, fallback);
}

// An integer attribute: read as a double and truncated toward zero. A
// number beyond the 32-bit range is held at the nearest end of the range,
// so that a wide maximum stays a maximum.
int attrInt(const Value& v, int fallback)
{
    if (v.isNull())
        return fallback;
    bool ok = false;
    const double d = v.toNumber<double>(&ok, fallback);
    if (!ok || std::isnan(d))
        return ok ? INT32_MIN : fallback;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int>(std::trunc(d));
}

uint64_t unsigned64(const Value& v)
{
    switch (v.type()) {
    case Value::Uint64List:
        return v.uint64Data().size() == 1 ? v.uint64Data()[0] : 0;
    case Value::Int32List:
        return v.int32Data().size() == 1 ? static_cast<uint64_t>(static_cast<int64_t>(v.int32Data()[0])) : 0;
    case Value::String: {
        const std::string& s = v.stringData();
        char* end = nullptr;
        const unsigned long long r = std::strtoull(s.c_str(), &end, 10);
        return end == s.c_str() ? 0 : r;
    }
    default: {
        bool ok = false;
        const double d = v.toNumber<double>(&ok, 0.0);
        if (!ok || !(d >= 0.0) || d >= 1.8446744073709552e19)
            return 0;
        return static_cast<uint64_t>(d);
    }
    }
}

// Up to n numbers of a text (strtod, one after the other) or of a list; the
// missing ones are 0.
std::vector<float> attrNumbers(const Value& v, std::size_t n)
{
    std::vector<float> out(n, 0.f);
    if (v.type() == Value::String) {
        NodeLib::leadingNumbers(v.stringData(), n, out.data());
        return out;
    }
    if (v.isNull())
        return out;
    const std::vector<double> items = v.toDoubleList();
    for (std::size_t i = 0; i < n && i < items.size(); ++i)
        out[i] = static_cast<float>(items[i]);
    return out;
}

// Reads on from a start element to its end; false when the data ended or
// an error was raised first.
bool nextEvent(GableIO::Reader* reader)
{
    if (reader->atEnd() || reader->hasError())
        return false;
    reader->readNext();
    return !reader->hasError();
}

} // namespace

// ---------------------------------------------------------------------------
// parameters

GableParameter GableParameter::fromGableNodeInfo(GableIO::Reader* reader)
{
    const GableIO::Attributes a = reader->attributes();
    const std::string name = attributeText(a.value("name"));
    const std::string word = attributeText(a.value("type"));
    const Value def = a.value("default");
    if (word == "list") {
        const std::string selectedName = attributeText(def);
        std::vector<ChoiceItem> items;
        int selected = 0;
        while (nextEvent(reader)) {
            if (reader->isStartElement()) {
                if (reader->name() == "choice") {
                    items.push_back(choiceFromGableNodeInfo(reader));
                    if (items.back().name == selectedName)
                        selected = static_cast<int>(items.size()) - 1;
                } else {
                    reader->raiseError("Unexpected element \"%s\"", reader->name().c_str());
                    reader->exitXmlElement();
                }
            } else if (reader->isEndElement()) {
                break;
            }
        }
        if (items.empty())
            return GableParameter();
        return GableParameter(Choice_t{}, name, selected, items);
    }
    if (word == "table") {
        const bool extensible = a.value("extensible").toBool();
        std::vector<GableParameter> columns;
        bool inColumns = false;
        while (nextEvent(reader)) {
            if (reader->isStartElement()) {
                const std::string element = reader->name();
                if (element == "columns" && !inColumns) {
                    inColumns = true;
                } else if (element == "parameter" && inColumns) {
                    columns.push_back(fromGableNodeInfo(reader));
                } else if (element == "values" && !inColumns) {
                    reader->exitXmlElement();
                } else {
                    reader->raiseError("Unexpected element \"%s\"", element.c_str());
                    reader->exitXmlElement();
                }
            } else if (reader->isEndElement()) {
                if (!inColumns)
                    break;
                inColumns = false;
            }
        }
        if (columns.empty())
            return GableParameter();
        return GableParameter(TableList_t{}, name, std::move(columns), extensible);
    }

    // Assignment keeps the target's name, so the parameter is initialised
    // from the constructor of its kind, never assigned.
    auto make = [&]() -> GableParameter {
        if (word == "real") {
            return GableParameter(Real_t{}, name, attrNumber(def, 0.0), attrNumber(a.value("min"), -1e30), attrNumber(a.value("max"), 1e30),
                               static_cast<unsigned int>(attrInt(a.value("decimals"), 2)), attributeText(a.value("unit")),
                               attrNumber(a.value("stepincrement"), 0.0), attrNumber(a.value("stepbase"), 0.0));
        } else if (word == "integer") {
            return GableParameter(Integer_t{}, name, attrInt(def, 0), attrInt(a.value("min"), INT32_MIN),
                               attrInt(a.value("max"), INT32_MAX));
        } else if (word == "boolean") {
            return GableParameter(Bool_t{}, name, def.toBool());
        } else if (word == "string") {
            return GableParameter(String_t{}, name, attributeText(def));
        } else if (word == "label") {
            return GableParameter(Label_t{}, name, attributeText(a.value("text")));
        } else if (word == "vector") {
            const std::vector<float> v = attrNumbers(def, 3);
            return GableParameter(Vector_t{}, name, GableMath::Vec3<float>(v[0], v[1], v[2]), a.value("normalized").toBool());
        } else if (word == "rgb") {
            const std::vector<float> v = attrNumbers(def, 3);
            return GableParameter(Rgb_t{}, name, GableMath::Vec3<float>(v[0], v[1], v[2]));
        } else if (word == "color") {
            bool ok = false;
            GableTypes::TriColor color = def.type() == Value::Color ? def.colorData()
                                                                     : GableTypes::TriColor::fromString(attributeText(def), &ok);
            if (def.type() != Value::Color && !ok)
                color = GableTypes::TriColor();
            const std::string native = attributeText(a.value("native"));
            return GableParameter(Color_t{}, name, color, GableTypes::TriColor::colorSpaceFromString(native.c_str()));
        } else if (word == "mat2x2") {
            const std::vector<float> m = attrNumbers(def, 4);
            return GableParameter(Mat2_t{}, name, GableMath::Mat2<float>(m[0], m[1], m[2], m[3]));
        } else if (word == "mat3x3") {
            const std::vector<float> m = attrNumbers(def, 9);
            return GableParameter(Mat3_t{}, name, GableMath::Mat3<float>::fromRows(m.data()));
        } else if (word == "link") {
            return GableParameter(Link_t{}, name, std::string(), attributeText(a.value("class")));
        } else if (word == "path") {
            return GableParameter(Path_t{}, name, std::string(), GableTypes::split(attributeText(a.value("extensions")), ' '));
        }
        return GableParameter();
    };
    const GableParameter p = make();
    reader->exitXmlElement();
    // An unknown kind gives an undefined parameter without a name.
    return p;
}

GableParameter::ChoiceItem GableParameter::choiceFromGableNodeInfo(GableIO::Reader* reader)
{
    ChoiceItem item;
    item.name = attributeText(reader->attributes().value("name"));
    while (nextEvent(reader)) {
        if (reader->isStartElement()) {
            if (reader->name() == "parameter") {
                item.parameters.append(fromGableNodeInfo(reader));
            } else {
                reader->raiseError("Unexpected element \"%s\"", reader->name().c_str());
                reader->exitXmlElement();
            }
        } else if (reader->isEndElement()) {
            break;
        }
    }
    return item;
}

// ---------------------------------------------------------------------------
// types and classes

bool NodeTypeInfo::parseFixedChildren(GableIO::Reader* reader)
{
    fixedChildren.clear();
    bool failed = false;
    while (nextEvent(reader)) {
        if (reader->isStartElement()) {
            const GableIO::Attributes& a = reader->attributes();
            std::shared_ptr<GableNode> node =
                GableNode::createObject(reader->name(), attributeText(a.value("type")), attributeText(a.value("name")), true);
            if (!node) {
                reader->exitXmlElement();
                failed = true;
            } else if (!node->readFromScene(reader)) {
                failed = true;
            } else {
                fixedChildren.push_back(node);
            }
        } else if (reader->isEndElement()) {
            return !failed && !reader->atEnd();
        }
    }
    return false;
}

bool GableNode::registerGableType(const std::string& cls, GableIO::Reader* reader)
{
    const std::string type = attributeText(reader->attributes().value("name"));
    auto registered = registeredClasses.find(cls);
    if (registered != registeredClasses.end() && registered->second.types.count(type)) {
        reader->exitXmlElement();
        return false;
    }
    NodeTypeInfo record;
    record.className = cls;
    record.typeName = type;
    bool failed = false;
    while (nextEvent(reader)) {
        if (reader->isStartElement()) {
            const std::string element = reader->name();
            if (element == "parameter") {
                GableParameter p = GableParameter::fromGableNodeInfo(reader);
                if (p.type() != GableParameter::Undefined)
                    record.parameters.append(p);
            } else if (element == "fixedchildren") {
                if (!record.parseFixedChildren(reader))
                    failed = true;
            } else if (element == "listchildren") {
                const GableIO::Attributes& a = reader->attributes();
                record.listChildrenClass = attributeText(a.value("class"));
                record.listChildrenPrefix = attributeText(a.value("prefix"));
                reader->exitXmlElement();
            } else if (element == "rawdata") {
                const GableIO::Attributes& a = reader->attributes();
                record.rawData.emplace_back(attributeText(a.value("name")), attributeText(a.value("type")));
                reader->exitXmlElement();
            } else {
                std::cout << "Unknown " << element << std::endl;
                reader->exitXmlElement();
                failed = true;
            }
        } else if (reader->isEndElement()) {
            // A refused registration counts as none, so that the passes end.
            return !failed && registerType(record, true);
        }
    }
    return false;
}

int GableNode::registerGableClass(GableIO::Reader* reader)
{
    const GableIO::Attributes a = reader->attributes();
    const std::string cls = attributeText(a.value("name"));
    if (cls.empty()) {
        reader->exitXmlElement();
        return 0;
    }
    const uint64_t classBits = unsigned64(a.value("mask"));
    if (classBits == 0) {
        reader->exitXmlElement();
        return 0;
    }
    if (!registeredClasses.count(cls)) {
        NodeClassInfo info;
        info.defaultType = attributeText(a.value("defaulttype"));
        info.mask = classBits;
        registeredClasses.emplace(cls, std::move(info));
    }
    int count = 0;
    while (nextEvent(reader)) {
        if (reader->isStartElement()) {
            if (reader->name() == "type") {
                if (registerGableType(cls, reader))
                    ++count;
            } else {
                reader->exitXmlElement();
            }
        } else if (reader->isEndElement()) {
            break;
        }
    }
    return count;
}

void GableNode::registerGableNodes(const std::string& description)
{
    std::istringstream stream(description);
    for (;;) {
        stream.clear();
        stream.seekg(0);
        std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&stream, false);
        if (!reader || (reader->permissive = true, !reader->openScene("lyricroot"))) {
            std::cout << "GableNode::registerGableNodes : Cannot open scene" << std::endl;
            return;
        }
        if (reader->formatVersion != std::vector<int32_t>{12, 2, 8}) {
            std::cout << "GableNode::registerGableNodes : LYXML version does not match" << std::endl;
            return;
        }
        int registered = 0;
        while (!reader->atEnd()) {
            reader->readNext();
            if (reader->hasError())
                return;
            if (!reader->isStartElement())
                continue;
            const std::string element = reader->name();
            if (element == "class") {
                registered += registerGableClass(reader.get());
            } else if (element == "alias") {
                const GableIO::Attributes& a = reader->attributes();
                registeredClassAliases[attributeText(a.value("name"))] = attributeText(a.value("class"));
                reader->exitXmlElement();
            } else {
                reader->exitXmlElement();
            }
            if (reader->hasError())
                return;
        }
        if (registered == 0)
            return;
    }
}

void GableNode::registerGableNodes()
{
    // Instances and geometries reach the nodes through the walker's
    // factory: it is in force from registration on.
    NodeLyricFactory::installed();
    registerGableNodes(GABLE_NODE_SCHEMA);
}
