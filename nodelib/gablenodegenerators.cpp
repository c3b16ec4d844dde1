// Generated build inputs of the script bindings: one binding source per
// node class with the downcaster header, and the header of typed wrapper
// classes. Both are written from the node-type registry.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "nodelib/gablenode.h"

// The documentation site of this edition; pages follow
// <base>-docs/reference/nodes/<class>/<type>.html.
#ifndef GABLE_NODE_DOCUMENTATION_BASE
#define GABLE_NODE_DOCUMENTATION_BASE "https://docs.gable.invalid/gable-12.2"
#endif

namespace {

std::string cleaned(const std::string& text)
{
    std::string out = text;
    removeIllegalChars(out);
    return out;
}

std::string lowerFirst(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string upperFirst(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

std::string categoryOf(const std::string& className)
{
    return lowerFirst(cleaned(className));
}

std::string typeKeyOf(const std::string& typeName)
{
    return lowerFirst(cleaned(typeName));
}

std::string pythonClassOf(const std::string& typeName)
{
    return upperFirst(cleaned(typeName));
}

// The registry is a hash map: the generators walk its classes by name so
// that the files do not depend on hashing; the types of a class come in
// the order of the node-class description.
std::vector<std::string> classNamesInOrder()
{
    std::vector<std::string> names;
    names.reserve(GableNode::registeredClasses.size());
    for (const auto& [name, info] : GableNode::registeredClasses)
        names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

void writeHypotBlock(std::ostream& out)
{
    out << "#ifdef _WIN32 // fix for python3.6\n";
    out << "#ifndef _hypot\n";
    out << "\t#define _hypot hypot\n";
    out << "\t#include <cmath>\n";
    out << "#endif\n";
    out << "#endif\n\n";
}

// Creates the folder (one level) when it does not exist; false when it is
// not a folder afterwards.
bool prepareFolder(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
        fs::create_directory(folder, error);
    error.clear();
    if (!fs::is_directory(folder, error)) {
        std::cout << "GableNode::generatePythonBindings : cannot create the folder " << folder << std::endl;
        return false;
    }
    return true;
}

const char* const T2 = "\t\t";
const char* const T3 = "\t\t\t";
const char* const T4 = "\t\t\t\t";

// How a typed accessor finds its parameter: a top-level one by name alone
// (getParameter sees no further); one of a choice among the parameters in
// force, or it would read nothing (and a number getter would index an empty
// list).
std::string lookup(const std::string& name, const std::string& mother)
{
    return (mother.empty() ? "getParameter(\"" : "getActiveParameter(\"") + name + "\")";
}

void writeMotherCheck(std::ostream& out, const std::string& name, const std::string& mother,
                      const std::vector<std::string>& choices, const std::string& fallback)
{
    // The mother may itself be a parameter of a choice: looked up among the
    // parameters in force, as the parameter itself is below.
    out << T3 << "GableNode::Parameter mother_p = getActiveParameter(\"" << mother << "\");\n";
    // Entered when the mother's selected choice is none of those that hold
    // the parameter.
    out << T3 << "const std::string mother_choice = mother_p.value().toString();\n";
    out << T3 << "if(";
    if (choices.empty())
        out << "true";
    for (std::size_t i = 0; i < choices.size(); ++i)
        out << (i ? " && " : "") << "mother_choice != \"" << choices[i] << "\"";
    out << ") {\n";
    out << T4 << "std::cout<<\"" << name << " parameter does not exists for the selected " << mother
        << " mode\"<<std::endl;\n";
    out << T4 << fallback;
    out << T3 << "}\n";
}

} // namespace

// ---------------------------------------------------------------------------
// binding sources and downcaster

void GableNode::generatePythonBindings(const std::string& folder)
{
    if (!prepareFolder(folder))
        return;
    const std::vector<std::string> classes = classNamesInOrder();

    std::set<std::pair<std::string, std::string>> written;
    for (const std::string& className : classes) {
        const NodeClassInfo& info = registeredClasses.at(className);
        const std::string category = categoryOf(className);
        std::ofstream out(folder + "/gable_" + category + ".cpp", std::ios::out | std::ios::trunc);
        if (!out)
            continue;
        out << "//Auto-generated by GableNode::" << "generatePythonBindings" << " \n\n";
        writeHypotBlock(out);
        out << "#include <pybind11/pybind11.h>\n";
        out << "#include \"gableNode.hpp\"\n";
        out << "#include \"nodesutils.h\"\n";
        out << "namespace py = pybind11;\n\n";
        out << "py::module_ py_" << category << "(py::module_" << " &py_module, const std::string /*module_name*/) {\n";
        out << "\tauto " << category << " = py_module.def_submodule(\"" << category << "\");\n";
        for (const std::string& typeName : info.visibleTypes) {
            const std::string key = typeKeyOf(typeName);
            if (!written.emplace(category, key).second)
                continue;
            const std::string pyClass = pythonClassOf(typeName);
            const std::string wrapper = "GableNode::nodes::" + category + "::" + pyClass;
            const std::string alias = "py_" + pyClass;
            out << "\ttypedef py::class_<" << wrapper << ", " << "std::shared_ptr<" << wrapper
                << ">, GableNode::nodes::Node, Gable::CHandler<gable_onode>> " << alias << ";\n";
            out << "\tbindNode<" << wrapper << ", " << alias << ">(" << category << ", \"" << pyClass << "\", \""
                << category << "/" << key << "\");\n";
        }
        out << "return " << category << ";\n" << "}\n\n";
    }

    written.clear();
    std::ofstream out(folder + "/nodes_downcaster.hpp", std::ios::out | std::ios::trunc);
    if (!out)
        return;
    out << "//Auto-generated by GableNode::" << "generatePythonBindings" << " \n\n";
    out << "#ifndef NODES_DOWNCASTER_HPP\n" << "#define NODES_DOWNCASTER_HPP\n";
    writeHypotBlock(out);
    out << "#include <pybind11/pybind11.h>\n";
    out << "#include \"nodes.hpp\"\n";
    out << "#include \"typedNode.hpp\"\n";
    out << "namespace PYBIND11_NAMESPACE {\n";
    out << "\ttemplate<> struct polymorphic_type_hook<GableNode::nodes::Node> {\n";
    out << "\t\tstatic const void *get(const GableNode::nodes::Node *src, const std::type_info*& type) {\n";
    for (const std::string& className : classes) {
        const NodeClassInfo& info = registeredClasses.at(className);
        const std::string category = categoryOf(className);
        out << "\t\tif(src && src->className() == \"" << className << "\") {\n";
        for (const std::string& typeName : info.visibleTypes) {
            const std::string pyClass = pythonClassOf(typeName);
            if (!written.emplace(category, pyClass).second)
                continue;
            out << "\t\t\tif(src->typeName() == \"" << typeName << "\") {\n";
            out << "\t\t\t\ttype = &typeid(GableNode::nodes::" << category << "::" << pyClass << ");\n";
            out << "\t\t\t\treturn static_cast<const GableNode::nodes::" << category << "::" << pyClass
                << "*>(src);\n";
            out << "\t\t\t}\n";
        }
        out << "\t\t}\n";
    }
    out << "\t\t\treturn src;\n" << "\t\t}\n" << "\t};\n" << "}\n" << "#endif\n";
}

// ---------------------------------------------------------------------------
// typed wrapper header

void GableNode::generateCppWrapperNodeParameter(std::ostream& out, const GableParameter& parameter,
                                                const std::string& mother,
                                                const std::vector<std::string>& motherChoices)
{
    const std::string& N = parameter.name();
    const std::string n = cleaned(N);
    std::string stem = n;
    if (!stem.empty())
        stem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(N[0])));
    const std::string getter = "get" + stem;
    const std::string setter = "set" + stem;

    if (parameter.type() == GableParameter::Choice) {
        out << T2 << "std::vector<std::string> get" << stem << "Choices(){\n";
        if (!mother.empty()) {
            writeMotherCheck(out, N, mother, motherChoices, "return std::vector<std::string>();\n");
            out << T3 << "return getActiveParameter(\"" << N << "\").choicesNames();\n";
        } else {
            out << T3 << "GableNode::Parameter p = getParameter(\"" << N << "\");\n";
            out << T3 << "return p.choicesNames();\n";
        }
        out << T2 << "};\n";

        out << T2 << "bool " << setter << "(const std::string& " << n << "){\n";
        out << T3 << "GableNode::Value val(" << n << ");\n";
        out << T3 << "return setParameter(\"" << N << "\", val, false);\n";
        out << T2 << "};\n";

        out << T2 << "std::string " << getter << "() {\n";
        out << T3 << "GableNode::Value val = " << lookup(N, mother) << ".value();\n";
        out << T3 << "return val.toString();\n";
        out << T2 << "};\n";

        // One accessor pair per sub-parameter name, whichever choices hold it.
        std::vector<std::string> done;
        for (const GableParameter::ChoiceItem& item : parameter.items()) {
            for (const GableParameter& sub : item.parameters) {
                if (std::find(done.begin(), done.end(), sub.name()) != done.end())
                    continue;
                done.push_back(sub.name());
                std::vector<std::string> holders;
                for (const GableParameter::ChoiceItem& other : parameter.items())
                    for (const GableParameter& p : other.parameters)
                        if (p.name() == sub.name()) {
                            holders.push_back(other.name);
                            break;
                        }
                generateCppWrapperNodeParameter(out, sub, N, holders);
            }
        }
        return;
    }

    std::string R = "GableNode::Value";
    std::string A = "const GableNode::Value&";
    std::string body = std::string(T3) + "return val;";
    std::string value = std::string(T3) + "GableNode::Value val(" + n + ");\n";
    const std::string vectorValue = std::string(T3) + "std::vector<float> v = {" + n + "[0]," + n + "[1]," + n +
                                    "[2]};\n" + T3 + "Value val(v);\n";
    switch (parameter.type()) {
    case GableParameter::Label:
    case GableParameter::String:
    case GableParameter::Link:
    case GableParameter::Path:
        R = "std::string";
        A = "const std::string&";
        body = std::string(T3) + "return val.toString()";
        break;
    case GableParameter::Real:
        R = "double";
        A = "double";
        body = std::string(T3) + "return val.toDouble()[0]";
        break;
    case GableParameter::Integer:
        R = "int32_t";
        A = "int32_t";
        body = std::string(T3) + "return val.toInt32()[0]";
        break;
    case GableParameter::Bool:
        R = "bool";
        A = "bool";
        body = std::string(T3) + "return val.toBool()";
        break;
    case GableParameter::Vector:
        R = "std::array<float, 3>";
        A = "const std::array<float, 3>&";
        body = std::string(T3) + "return p.vectorValue()";
        value = vectorValue;
        break;
    case GableParameter::Rgb:
        R = "std::array<float, 3>";
        A = "const std::array<float, 3>&";
        body = std::string(T3) + "return p.rgbValue()";
        value = vectorValue;
        break;
    case GableParameter::TableList:
        R = "GableNode::Table";
        A = "const GableNode::Table&";
        body = std::string(T3) + "return val.toTable()";
        break;
    case GableParameter::Mat2:
        R = "std::array<std::array<float, 2>, 2>";
        A = "const std::array<std::array<float, 2>, 2>&";
        body = std::string(T3) + "std::vector<float> data = val.toFloat();\n" + T3 + "float* _data = data.data();\n" +
               T3 + "std::array<std::array<float,2>, 2> v = {{\n" + T4 + "{{_data[0], _data[1]}},\n" + T4 +
               "{{_data[2], _data[3]}}\n" + T4 + "}};\n" + T3 + "return v;\n";
        value = std::string(T3) + "std::vector<float> v = {" + n + "[0][0]," + n + "[0][1]," + n + "[1][0]," + n +
                "[1][1]};\n" + "Value val(v);\n";
        break;
    case GableParameter::Mat3: {
        R = "std::array<std::array<float, 3>, 3>";
        A = "const std::array<std::array<float, 3>, 3>&";
        body = std::string(T3) + "std::vector<float> data = val.toFloat();\n" + T3 + "float* _data = data.data();\n" +
               T3 + "std::array<std::array<float,3>, 3> v = {{\n" + T4 + "{{_data[0], _data[1], _data[2]}},\n" + T4 +
               "{{_data[3], _data[4], _data[5]}},\n" + T4 + "{{_data[6], _data[7], _data[8]}}\n" + T4 + "}};\n" + T3 +
               "return v;\n";
        value = std::string(T3) + "std::vector<float> v = {";
        for (const char* cell : {"[0][0],", "[0][1],", "[0][2],", "[1][0],", "[1][1],", "[1][2],", "[2][0],", "[2][1],"})
            value += n + cell;
        value += n + "[2][2]" + "};\n" + T3 + "Value val(v);\n";
        break;
    }
    default:
        break;
    }

    out << T2 << R << " " << getter << "() {\n";
    if (!mother.empty())
        writeMotherCheck(out, N, mother, motherChoices, "return " + R + "();\n");
    out << T3 << "GableNode::Parameter p = " << lookup(N, mother) << ";\n";
    out << T3 << "GableNode::Value val = p.value();\n";
    out << body << ";\n";
    out << T2 << "};\n";

    out << T2 << "bool " << setter << "(" << A << " " << n << "){\n";
    out << value;
    out << T3 << "return setParameter(\"" << N << "\", val, false);\n";
    out << T2 << "};\n";
}

void GableNode::generateCppWrapperNodeRawData(std::ostream& out, const GableNode& prototype)
{
    for (const auto& [N, block] : prototype.rawData()) {
        std::string R;
        std::string A;
        std::string body;
        switch (block.type()) {
        case GableTypes::Value::String:
            R = "std::string", A = "const std::string&", body = "return val.toString();\n";
            break;
        case GableTypes::Value::Int32List:
            R = "std::vector<int32_t>", A = "const std::vector<int32_t>&", body = "return val.toInt32();\n";
            break;
        case GableTypes::Value::Uint64List:
            R = "std::vector<uint64_t>", A = "const std::vector<uint64_t>&", body = "return val.toUint64();\n";
            break;
        case GableTypes::Value::FloatList:
            R = "std::vector<float>", A = "const std::vector<float>&", body = "return val.toFloat();\n";
            break;
        case GableTypes::Value::DoubleList:
            R = "std::vector<double>", A = "const std::vector<double>&", body = "return val.toDouble();\n";
            break;
        case GableTypes::Value::Binary:
            R = "std::vector<char>", A = "const std::vector<char>&", body = "return val.toBinary();\n";
            break;
        default:
            throw std::runtime_error("Please make the rawData " + N + "of node" + prototype.className + ":" +
                                     prototype.typeName + " a parameter");
        }
        const std::string stem = upperFirst(cleaned(N));
        out << T2 << "bool setRaw" << stem << "(" << A << " data) {\n";
        out << T3 << "Value val(data);\n";
        out << T3 << "return setRawDataValue(\"" << N << "\", val);\n";
        out << T2 << "}\n";
        out << T2 << R << " getRaw" << stem << "() {\n";
        out << T3 << "GableNode::Value val = getRawDataValue(\"" << N << "\");\n";
        out << T3 << body;
        out << T2 << "}\n";
    }
}

void GableNode::generateCppWrapperNodeChild(std::ostream& out, const GableNode& child)
{
    const std::string& N = child.name;
    const std::string C = upperFirst(cleaned(N));
    out << T2 << "Node set" << C << "(const Node& " << C << ") {\n";
    out << T3 << "Node toBeReplaced = getChild(\"" << N << "\");\n";
    out << T3 << "if(toBeReplaced.className() != " << C << ".className()) {\n";
    out << T4 << "std::cout<<\"Wrong Node type. Expecting: \"<<toBeReplaced.className()<< \"get: \"<<" << C
        << ".className();\n";
    out << T4 << "return Node(GABLE_INVALID, true);\n";
    out << T3 << "}\n";
    out << T3 << "Node renamed = " << C << ".clone();\n";
    out << T3 << "renamed.setName(toBeReplaced.name());\n";
    out << T3 << "return setChild(renamed);\n";
    out << T2 << "};\n";
    out << T2 << "Node get" << C << "() {\n";
    out << T3 << "return getChild(\"" << N << "\");\n";
    out << T2 << "};\n";
}

void GableNode::generateCppWrapperNodes(const std::string& path)
{
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out)
        return;
    out << "//Auto-generated by GableNode::" << "generateCppWrapperNodes" << " \n\n";
    out << "#ifndef TYPEDNODES_HPP\n" << "#define TYPEDNODES_HPP\n";
    out << "#include <string>\n" << "#include <array>\n";
    out << "#include \"nodes.hpp\"\n\n";
    out << "namespace GableNode {\n" << "namespace nodes {\n";

    std::set<std::pair<std::string, std::string>> written;
    for (const std::string& className : classNamesInOrder()) {
        const NodeClassInfo& info = registeredClasses.at(className);
        const std::string category = categoryOf(className);
        out << "namespace " << category << " {\n";
        for (const std::string& typeName : info.visibleTypes) {
            const std::string pyClass = pythonClassOf(typeName);
            if (!written.emplace(category, pyClass).second)
                continue;
            const std::string page = std::string(GABLE_NODE_DOCUMENTATION_BASE) + "-docs/reference/nodes/" +
                                     className + "/" + typeName + ".html";
            out << "/**\n" << "* @brief " << pyClass << " constructor \n" << "*\n" << "* @htmlonly\n";
            out << "* <iframe id=\"" << className << pyClass << "\" src=\"" << page << "\" loading=lazy alt=\"" << page
                << "\"></iframe>\n";
            out << "* @endhtmlonly\n" << "**/ \n";

            out << "\tclass " << pyClass << ": public GableNode::nodes::Node {\n";
            out << "\t\tprivate:\n";
            out << "\t\t" << pyClass
                << "(gable_onode cnode, bool dontDelete=true): GableNode::nodes::Node(cnode, dontDelete){};\n";
            out << "\t\t" << "friend class GableNode::nodes::Node;\n";
            out << "\t\tpublic:\n";
            out << "\t\t" << pyClass << "(const std::string& name): GableNode::nodes::Node(" << "\"" << className
                << "\", " << "\"" << typeName << "\", name){};\n";

            const Ptr prototype = createObject(className, typeName, "dummy", false);
            if (prototype) {
                for (const GableParameter& p : prototype->parameters())
                    generateCppWrapperNodeParameter(out, p, std::string());
                generateCppWrapperNodeRawData(out, *prototype);
                for (const ConstPtr& child : prototype->children())
                    if (child && child->typeName != "void")
                        generateCppWrapperNodeChild(out, *child);
            }
            out << "\t};\n";
        }
        out << "}\n";
    }
    out << "}\n" << "}\n" << "#endif\n";
}
