// Reading node elements of scene documents into nodes.

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "files/lyric/oldernodenames.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/lyricstring.h"
#include "gabletypes/tricolor.h"
#include "nodes/scenenode/abstractscenenode.h"

using GableTypes::Value;

namespace
{
// Nesting of node elements on this thread; a document nested deeper than
// AbstractSceneNode::maxNestingDepth is refused instead of overflowing the
// stack.
thread_local int readingDepth = 0;

// Counts one level for as long as it is in scope. The destructor undoes the increment on whichever
// return path leaves the function, refusals included, so the counter is balanced again for the
// next element read on this thread. Copying is deleted because a copy would decrement without
// having incremented.
struct DepthGuard
{
    DepthGuard() { ++readingDepth; }
    ~DepthGuard() { --readingDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    // Tested after the constructor has counted the current level: with a limit of N, the Nth
    // nested element is still read and the one inside it is refused.
    bool tooDeep() const { return readingDepth > AbstractSceneNode::maxNestingDepth; }
};

// Tells an absent attribute from one that is present with an empty value; a lookup through value()
// alone gives callers no such distinction.
bool hasAttribute(const GableIO::Attributes& attributes, const char* name)
{
    for (const GableIO::Attribute& a : attributes)
        if (a.name == name)
            return true;
    return false;
}

std::string textOf(const Value& v)
{
    return v.toString(nullptr, 0, "\n");
}

// The "id" attribute: a decimal integer in a text (leading blanks, anything
// after the number ignored) or one number (fractions cut). Values outside the
// 32-bit range are refused.
bool parseId(const Value& v, int32_t* out)
{
    double number = 0.0;
    switch (v.type()) {
    case Value::String: {
        const char* text = v.stringData().c_str();
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
        // otherwise refuse a good number.
        errno = 0;
        const long long parsed = std::strtoll(text, &end, 10);
        // When no digits were found, end stays at the start of the text, which covers empty and
        // non-numeric text. "12abc" gives 12.
        if (end == text || errno == ERANGE)
            return false;
        if (parsed < INT32_MIN || parsed > INT32_MAX)
            return false;
        *out = static_cast<int32_t>(parsed);
        return true;
    }
    case Value::Int32List:
        if (v.size() != 1)
            return false;
        *out = v.int32Data()[0];
        return true;
    case Value::Uint64List:
        // The size test comes first so that element 0 exists when it is read. The comparison is
        // made before the narrowing cast; a lower bound is not needed for an unsigned value.
        if (v.size() != 1 || v.uint64Data()[0] > static_cast<unsigned long long>(INT32_MAX))
            return false;
        *out = static_cast<int32_t>(v.uint64Data()[0]);
        return true;
    case Value::FloatList:
        if (v.size() != 1)
            return false;
        number = v.floatData()[0];
        break;
    case Value::DoubleList:
        if (v.size() != 1)
            return false;
        number = v.doubleData()[0];
        break;
    default: return false;
    }
    // Cuts towards zero, so 3.9 gives 3 and -3.9 gives -3. Cutting before the range test lets
    // 2147483647.5 pass as 2147483647.
    number = std::trunc(number);
    // Written as a negated "inside" test because comparisons with NaN are false: NaN is refused
    // here and does not reach the cast, which would be undefined for it.
    if (!(number >= INT32_MIN && number <= INT32_MAX))
        return false;
    *out = static_cast<int32_t>(number);
    return true;
}
} // namespace

// Expects the reader on the start element of a node and builds the node in a fixed order: name and
// type, creation, id, then content through readFromScene. That call comes back here through
// readChildNode for child nodes, so the recursion depth follows the document. Null means failure;
// except for a null reader, the failures detected here also raise an error on the reader.
AbstractSceneNode::Ptr AbstractSceneNode::readNodeFromScene(GableIO::Reader* reader)
{
    if (!reader)
        return nullptr;
    DepthGuard depth;
    if (depth.tooDeep()) {
        reader->raiseError("Node elements nested deeper than %d levels", maxNestingDepth);
        return nullptr;
    }
    // Kept as a copy because readFromScene moves the reader on, and the error message after it
    // still needs the name of this element.
    const std::string element = reader->name();
    const GableIO::Attributes& attributes = reader->attributes();
    std::string className = element;
    std::string type = textOf(attributes.value("type"));

    std::string name;
    if (hasAttribute(attributes, "name")) {
        name = textOf(attributes.value("name"));
    } else if (className == "globalsettings" && reader->versionIsOlder(5, 0, 1)) {
        // Only documents older than 5.0.1 may leave the name out, and only on globalsettings;
        // elsewhere a missing name fails the node.
        name = "default";
    } else {
        reader->raiseError("<%s> element has no 'name' attribute", element.c_str());
        return nullptr;
    }
    if (!isNameValid(name)) {
        reader->raiseError("Wrong object name : \"%s\"", name.c_str());
        return nullptr;
    }

    // Names and types of older documents.
    LyricNames::renameOlderNode(*reader, className, attributes, &name, &type);

    // The older reader takes over the whole element, so the id and content steps below are not run
    // for it. If none is installed, the emitter goes on as an ordinary node.
    if (reader->versionIsOlder(5, 6, 2) && className == "emitter" && type == "generic" && legacyEmitterReader)
        return legacyEmitterReader(reader);

    Ptr node = createObject(className, type, name);
    // Before 4.0.0 a material could carry a bsdf type directly. When no material of that type can
    // be created, the type is tried as a bsdf, which is then placed under a "generic" material
    // bearing the document's name. If that fails too, node stays null and the type error below is
    // raised.
    if (!node && reader->versionIsOlder(4, 0, 0) && className == "material") {
        if (Ptr bsdf = createObject("bsdf", type, "bsdf")) {
            node = createObject("material", "generic", name);
            if (node)
                node->setChild(bsdf);
        }
    }
    if (!node) {
        reader->raiseError("Wrong %s type : \"%s\"", className.c_str(), type.c_str());
        return nullptr;
    }

    // The id is optional, but one that is present and malformed fails the node instead of being
    // dropped.
    if (hasAttribute(attributes, "id")) {
        int32_t id = -1;
        if (!parseId(attributes.value("id"), &id)) {
            reader->raiseError("Wrong id");
            return nullptr;
        }
        node->setId(id);
    }

    if (!node->readFromScene(reader)) {
        reader->raiseError("Error reading %s element", element.c_str());
        return nullptr;
    }
    return node;
}

// Starts on the start element of the node and, on success, returns with the reader on the matching
// end element. Attributes are applied first, then the loop handles the content. It also runs on an
// already filled node, when a legacy child element hands its content to its parent.
bool AbstractSceneNode::readFromScene(GableIO::Reader* reader)
{
    if (!reader)
        return false;
    // These values must be set before the attributes are read, so that a document which gives
    // "normalize" or "value" itself still has the last word.
    if (reader->versionIsOlder(6, 0, 5) && className() == "environment") {
        const std::string type = typeName();
        if (type == "uniform") {
            setParameter("normalize", Value("disabled"));
        } else if (type == "envmap") {
            setParameter("normalize", Value("disabled"));
            setParameter("value", Value(1.0));
        }
    }
    // Has to come before the first readNext(), which leaves the start element whose attributes are
    // wanted.
    if (!readSimpleParameters(reader))
        return false;

    // Each branch that accepts a child element must consume it up to its own end element. An end
    // element met in this loop is therefore taken as the end of this node.
    for (;;) {
        if (reader->atEnd()) {
            if (!reader->hasError())
                reader->raiseError("Unexpected end of Lyric Format data");
            return false;
        }
        reader->readNext();
        if (reader->hasError())
            return false;
        if (reader->isStartElement()) {
            const std::string element = reader->name();
            if (isValidClass(element)) {
                const std::string childType = textOf(reader->attributes().value("type"));
                if (childType == "smartclamp" || childType == "xyztorgb") {
                    // Legacy types no class registers: their content belongs
                    // to this node.
                    DepthGuard nested;
                    // This recursion goes straight to readFromScene and so bypasses the guard in
                    // readNodeFromScene; without a guard of its own, nested legacy elements would
                    // not be counted.
                    if (nested.tooDeep()) {
                        reader->raiseError("Node elements nested deeper than %d levels", maxNestingDepth);
                        return false;
                    }
                    readFromScene(reader);
                    if (reader->hasError())
                        return false;
                    continue;
                }
                if (!readChildNode(reader, element))
                    return false;
            } else if (element == "prm") {
                // The attributes of a "prm" element are treated exactly like attributes written on
                // the node element itself.
                if (!readSimpleParameters(reader))
                    return false;
                // Leaves the "prm" element; otherwise its end element would be mistaken for the
                // end of this node and the remaining content would be lost.
                reader->exitXmlElement();
            } else if (element == "param") {
                if (textOf(reader->attributes().value("type")) == "list") {
                    if (!readTableListParameter(reader)) {
                        reader->raiseError("Unexpected or wrong format <%s>", element.c_str());
                        return false;
                    }
                } else {
                    GABLE_LOG_ERROR("Missing parameter type");
                    reader->raiseError("Unexpected or wrong format <%s>", element.c_str());
                    return false;
                }
            } else if (rawDataTypes().count(element)) {
                // Raw data elements are accepted but skipped here, without being stored in the
                // node.
                reader->exitXmlElement();
            } else {
                reader->raiseError("Unexpected or wrong format <%s>", element.c_str());
                return false;
            }
        } else if (reader->isComment()) {
            // Several comments are joined by line breaks: "a" followed by "b" is kept as "a", a
            // newline, then "b".
            if (!m_comment.empty())
                m_comment += '\n';
            m_comment += reader->comment();
        } else if (reader->isEndElement()) {
            // Runs only once the attributes and children have been read, so it sees the complete
            // node; the failing paths return without it.
            postProcessParameters();
            return true;
        }
    }
}

// Reads one child and attaches it to this node. Renaming and conversion for older documents come
// before setChild, since the child's name and type decide whether it can be assigned. A child that
// cannot be read fails the parent, whereas one that is read but does not fit only causes a
// warning.
bool AbstractSceneNode::readChildNode(GableIO::Reader* reader, const std::string& element)
{
    Ptr child = readNodeFromScene(reader);
    if (!child) {
        reader->raiseError("Error parsing %s", element.c_str());
        return false;
    }
    const std::string& parentClass = className();
    const std::string parentType = typeName();
    // Belongs to the child as it was read. The conversions below may replace child, so this must
    // not be used after them.
    const std::string& childClass = child->className();

    if (reader->versionIsOlder(5, 4, 0) && childClass == "scalarshader" && child->name() == "blend" &&
        parentClass == "bsdf" && parentType == "switch")
        child->setName("switch");
    if (reader->versionIsOlder(8, 2, 3) && childClass == "image" && child->name() == "binarymask" &&
        parentClass == "instrument")
        child->setName("mask");
    if (reader->versionIsOlder(6, 1, 0) && childClass == "intlaw" && child->name() == "coatingsurfacelaw" &&
        parentClass == "bsdf" && parentType == "coateddiffuse")
        child->setName("intlaw");
    if (child->typeName() == "void")
        return true; // an empty slot: the parent keeps what it has
    // The name "#" is a placeholder: the node supplies the actual name, so that several such
    // children do not compete for one slot.
    if (child->name() == "#")
        child->setName(appendName());

    // Before 6.0.4 optical data was attached through media and loose spectra; both cases below
    // replace child by a dielectricfunc node, which then goes through the ordinary setChild.
    if (reader->versionIsOlder(6, 0, 4)) {
        if (parentClass == "medium" && parentType == "simple" && childClass == "spectrum") {
            // The spectrum moves into the medium's dielectric function.
            auto current = getChild<AbstractSceneNode>("dielectricfunc");
            // The function type that can hold the spectrum: "k" needs "nk" and "a" needs "na". For
            // other names it stays empty, meaning that the present function will do whatever its
            // type.
            std::string needed;
            if (child->name() == "k")
                needed = "nk";
            else if (child->name() == "a")
                needed = "na";
            Ptr function;
            // A suitable function is cloned and extended, so spectra read earlier are kept.
            // Otherwise a new one is created and takes over "n". For example, a "k" arriving while
            // the function has another type gives an "nk" function with the old "n" and the new
            // "k".
            if (current && (needed.empty() || current->typeName() == needed)) {
                function.reset(current->clone());
            } else if (!needed.empty()) {
                function = createObject("dielectricfunc", needed, "dielectricfunc");
                if (function && current)
                    if (auto n = current->getChild<AbstractSceneNode>("n"))
                        function->setChild(n);
            }
            // Without a function, as for "n" when the medium has none yet, the spectrum itself is
            // passed on to setChild.
            if (function) {
                function->setChild(child);
                child = function;
            }
        } else if ((parentClass == "intlaw" || parentType == "coateddiffuse") && childClass == "medium") {
            // A simple medium is replaced by a clone of its dielectric function, and a linked one
            // by a link to the same target. When neither yields a function, the medium is passed
            // on unchanged.
            if (child->typeName() == "simple") {
                if (auto function = child->getChild<AbstractSceneNode>("dielectricfunc"))
                    child.reset(function->clone());
            } else if (child->typeName() == "linked") {
                if (Ptr linked = createLinked("dielectricfunc", "dielectricfunc", child->targetParameter()))
                    child = linked;
            }
        }
    }

    if (!setChild(child)) {
        reader->setWarning();
        GABLE_LOG_WARN("{} \"{}\" not assignable to {} (wrong name or type)", element, child->name(), parentClass);
        // The misfit alone does not stop the reading: the child is dropped and the parent goes on,
        // unless the reader already holds an error.
        return !reader->hasError();
    }
    return true;
}

namespace {

// The kind of the parameter of that name among those a node lists, choices'
// conditional lists included; Undefined when it has none.
Parameter::Type declaredType(const ParameterList& list, const std::string& name, int depth)
{
    for (const ParameterList::Item& p : list) {
        if (!p)
            continue;
        // The name is compared before descending, so a choice is found under its own name, and the
        // first match in list order wins.
        if (p->name() == name)
            return p->type();
        // The depth limit ends the recursion even if conditional lists contain one another.
        if (p->type() == Parameter::Choice && depth < 16)
            for (const ParameterList& sub : p->conditionalLists()) {
                const Parameter::Type t = declaredType(sub, name, depth + 1);
                if (t != Parameter::Undefined)
                    return t;
            }
    }
    return Parameter::Undefined;
}

// What is read of a number's text that holds more than the number
// (GableTypes::numberTextNote); empty for other values.
std::string numberNote(const Value& value, Parameter::Type type)
{
    if (value.type() != Value::String || (type != Parameter::Real && type != Parameter::Integer))
        return {};
    return GableTypes::numberTextNote(value.stringData(), type == Parameter::Integer);
}

// Whether a document's value reads as a boolean: true or false, yes or no,
// on or off, 1 or 0 (lower case), or a boolean of a binary document.
bool isBooleanWord(const Value& value)
{
    bool ok = false;
    // Only the ok flag matters here; the converted value is discarded.
    value.toBool(&ok);
    return ok;
}

} // namespace

// Applies the attributes of the current element to this node, for node elements and "prm" elements
// alike. Each attribute ends in one of three ways: set, passed over (with a warning, except for
// labels), or refused with an error that makes the caller fail.
bool AbstractSceneNode::readSimpleParameters(GableIO::Reader* reader)
{
    if (!reader)
        return true;
    // Setting parameters may not touch the reader; take a copy of the list.
    const GableIO::Attributes attributes = reader->attributes();
    const ParameterList declaredList = parameters();
    for (const GableIO::Attribute& a : attributes) {
        // These three are handled by readNodeFromScene and are not parameters to set.
        if (a.name == "name" || a.name == "type" || a.name == "id")
            continue;
        bool ok = false;
        if (a.name == "path") {
            const std::string written = textOf(a.value);
            const std::string found = reader->absoluteFilePath(written, false);
            if (!found.empty()) {
                // The located absolute path is stored. If the file is not found, the text is
                // stored as written and a warning logged, so a missing resource does not by itself
                // fail the node.
                ok = setParameter("path", Value(found));
            } else {
                GABLE_LOG_WARN("Cannot locate resource file {}", written);
                ok = setParameter("path", a.value);
            }
        } else if (a.name == "target" && typeName() == "linked") {
            // Only linked nodes have their target passed through the reader's prefixing; on other
            // nodes "target" is an ordinary parameter.
            ok = setParameter("target", Value(reader->prefixedTarget(textOf(a.value))));
        } else if (declaredType(declaredList, a.name, 0) == Parameter::Bool && !isBooleanWord(a.value)) {
            // Some nodes take any value for a flag and read a word they do
            // not know as false: the document would not say what renders.
            ok = false;
        } else {
            ok = setParameter(a.name, a.value);
            // The value has already been set at this point; the note only adds a warning and
            // leaves ok as it is.
            if (ok)
                if (const std::string note = numberNote(a.value, declaredType(declaredList, a.name, 0));
                    !note.empty())
                    GABLE_LOG_WARN("Number {}=\"{}\" ({} \"{}\"): {}", a.name, textOf(a.value), className(), name(),
                                   note);
            // A colour text whose space name is none of the known ones is
            // read as linear RGB, as documents rely on; "srgb" or "sRGB "
            // would render another colour without a word, so it warns.
            if (ok && a.value.type() == Value::String && declaredType(declaredList, a.name, 0) == Parameter::Color)
                if (const std::string note = GableTypes::TriColor::unknownSpaceNote(a.value.stringData());
                    !note.empty())
                    GABLE_LOG_WARN("Colour {}=\"{}\" ({} \"{}\"): {}", a.name, textOf(a.value), className(), name(),
                                   note);
        }
        if (ok)
            continue;
        // A value refused for a parameter the node has fails the node: it
        // would render with another value than the document gives. Nodes
        // that keep reading (the setup) say so, and so do attributes the node
        // has no parameter for (older documents, typing errors): a warning.
        // A label is written for display and never read.
        const Parameter::Type declared = declaredType(parameters(), a.name, 0);
        if (declared == Parameter::Label)
            continue;
        // An unlisted name that the node says it reads counts as known, so a bad value for it is
        // treated as a refusal and not as a typing error.
        const bool unknown = declared == Parameter::Undefined && !readsUnlistedParameter(a.name);
        if (unknown || !refusedParameterFailsRead()) {
            GABLE_LOG_WARN("Bad parameter : {}=\"{}\" ({} \"{}\" {})", a.name, textOf(a.value), className(), name(),
                           unknown ? "has no such parameter" : "keeps its value");
            continue;
        }
        reader->raiseError("Bad parameter : %s=\"%s\"", a.name.c_str(), textOf(a.value).c_str());
        return false;
    }
    return true;
}

// Reads the rows up to the end element of the list and sets the table as one value. Some failures
// here are only logged; the caller raises the reader error for a false result.
bool AbstractSceneNode::readTableListParameter(GableIO::Reader* reader)
{
    const GableIO::Attributes& attributes = reader->attributes();
    if (!hasAttribute(attributes, "name")) {
        reader->raiseError("<parameter> element has no 'name' attribute");
        return false;
    }
    const std::string name = textOf(attributes.value("name"));
    // The table is filled locally and handed to setParameter only at the closing element, so a
    // failure halfway leaves the parameter untouched. A list without rows passes on an empty
    // table.
    auto table = std::make_shared<GableTypes::Value::Table>();
    for (;;) {
        if (reader->atEnd()) {
            if (!reader->hasError())
                reader->raiseError("Unexpected end of Lyric Format data");
            return false;
        }
        reader->readNext();
        if (reader->hasError())
            return false;
        if (reader->isStartElement()) {
            // readTableListRow consumes its row through the end element, so the next end element
            // seen by this loop closes the list.
            if (reader->name() != "row" || !readTableListRow(reader, *table)) {
                GABLE_LOG_ERROR("Bad table parameter values : {}", name);
                return false;
            }
        } else if (reader->isEndElement()) {
            if (setParameter(name, Value(GableTypes::Value::TablePtr(table))))
                return true;
            GABLE_LOG_ERROR("Bad table parameter \"{}\"", name);
            return false;
        }
    }
}

// Appends one row, whose cells come from the attributes of the row element and from those of its
// "prm" children. On failure the started row stays in the table, which the caller then abandons.
bool AbstractSceneNode::readTableListRow(GableIO::Reader* reader, GableTypes::Value::Table& table)
{
    // Keeps the row index within 32 bits: the last index accepted is 4294967293, and a table
    // already holding 4294967294 rows is refused.
    if (table.numRows() >= UINT32_MAX - 1) {
        reader->raiseError("Error in row");
        return false;
    }
    // The current count is the index of the new row: with two rows present, cells go to row 2 and
    // the table grows to three.
    const uint32_t row = static_cast<uint32_t>(table.numRows());
    // A row without cells still counts as a row.
    table.resizeRows(uint64_t(row) + 1);
    for (const GableIO::Attribute& a : reader->attributes())
        table.insert(a.name, row, a.value);
    for (;;) {
        if (reader->atEnd()) {
            if (!reader->hasError())
                reader->raiseError("Unexpected end of Lyric Format data");
            return false;
        }
        reader->readNext();
        if (reader->hasError())
            return false;
        if (reader->isStartElement()) {
            if (reader->name() != "prm") {
                reader->raiseError("Error in row");
                return false;
            }
            for (const GableIO::Attribute& a : reader->attributes())
                table.insert(a.name, row, a.value);
            // Moves past the end of "prm", which would otherwise be taken as the end of the row.
            reader->exitXmlElement();
        } else if (reader->isEndElement()) {
            return true;
        }
    }
}
