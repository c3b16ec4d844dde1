#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace GableIO {
class Reader;
}

// The node-class description read back from its scene document (XML or
// binary, as AbstractSceneNode::writeAllMetatypes writes it): every class
// with its default type, mask and types, every type with its parameters,
// fixed children, list class and raw data, and the class aliases. Values
// are kept as their text forms, so both encodings give the same listing.
struct NodeClassDescription
{
    struct ParameterEntry
    {
        std::string name;
        std::string type;
        std::map<std::string, std::string> attributes; // every attribute but name and type
        std::vector<std::pair<std::string, std::vector<ParameterEntry>>> choices;
        std::vector<ParameterEntry> columns;
        std::vector<std::string> values; // table cells, as blank-separated words
        bool operator==(const ParameterEntry&) const = default;
    };
    struct ChildEntry
    {
        std::string className;
        std::string type;
        std::string name;
        bool operator==(const ChildEntry&) const = default;
    };
    struct TypeEntry
    {
        std::string name;
        std::vector<ParameterEntry> parameters;
        std::vector<ChildEntry> fixedChildren;
        std::string listClass;
        std::string listPrefix;
        std::map<std::string, std::string> rawData; // item name -> word
        bool operator==(const TypeEntry&) const = default;
    };
    struct ClassEntry
    {
        std::string name;
        std::string defaultType;
        uint64_t mask = 0;
        std::vector<TypeEntry> types;
        bool operator==(const ClassEntry&) const = default;
    };

    std::map<std::string, ClassEntry> classes;
    std::map<std::string, std::string> aliases; // alias -> class

    bool operator==(const NodeClassDescription&) const = default;

    // Reads a whole description; false with the reader's error (or
    // "NodeClassDescription::read ..." logged) when it is not one.
    bool read(GableIO::Reader* reader);
    bool read(std::istream* stream);

    const TypeEntry* findType(const std::string& className, const std::string& typeName) const;
};
