// Reading and writing generic nodes in scene documents, with the
// conversions of documents written by older format versions.
#include "nodelib/gablenode.h"

#include <cmath>
#include <cstdlib>
#include <ostream>

#include "files/lyric/oldernodenames.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/lyricstring.h"
#include "gabletypes/tricolor.h"
#include "gableio/gablewriter.h"
#include "nodelib/nodenumbers.h"
#include "nodelib/nodereading.h"

using GableTypes::Value;

namespace {

using NodeLib::attributeText;

// Tells a missing attribute from one that is present but empty: name="" counts as present here,
// which a look at the value alone might not show.
bool hasAttribute(const GableIO::Attributes& attributes, const std::string& name)
{
    for (const GableIO::Attribute& a : attributes)
        if (a.name == name)
            return true;
    return false;
}

// The answer is the reverse of GableNode::isNameValid, so whatever that check refuses is refused
// here, whichever rule it broke.
bool hasControlCharacter(const std::string& s)
{
    return !GableNode::isNameValid(s);
}

using NodeLib::leadingNumbers;

// Looks at the stored type and converts nothing: text that spells n numbers gives false, and so
// does a single number. Callers that accept text test it separately with leadingNumbers.
bool isListOfExactly(const Value& v, std::size_t n)
{
    switch (v.type()) {
    case Value::Int32List:
        return v.int32Data().size() == n;
    case Value::FloatList:
        return v.floatData().size() == n;
    case Value::DoubleList:
        return v.doubleData().size() == n;
    default:
        return false;
    }
}

// A tabulated spectrum written as values over evenly spaced wavelengths
// (attributes "start", "end", "num" and "unit"), as the engine reads it.
bool isEvenlySpacedTabulated(const GableNode& node, const GableIO::Attributes& attributes)
{
    return node.className == "spectrum" && node.typeName == "tabulated" && hasAttribute(attributes, "start") &&
           hasAttribute(attributes, "end") && hasAttribute(attributes, "num");
}

// The values of the unnamed raw-data entry stand at num wavelengths evenly
// spaced from start to end, in the given unit (metres by default): they
// become (wavelength, value) pairs, each wavelength worked out as the
// engine's tabulated spectrum does.
void readEvenlySpacedTable(GableNode& node, const GableIO::Attributes& attributes)
{
    bool ok = false;
    // Missing, unreadable, zero or negative bounds fall back to the default. Writing the test as
    // !(start > 0.0) also catches a NaN, which start <= 0.0 would let through.
    double start = attributes.value("start").toNumber<double>(&ok);
    if (!ok || !(start > 0.0))
        start = 3.8e-7;
    double end = attributes.value("end").toNumber<double>(&ok);
    if (!ok || !(end > 0.0))
        end = 7.8e-7;
    const int num = attributes.value("num").toNumber<int>(&ok);
    const std::vector<float> values = node.getRawValue(std::string()).toFloatList();
    // At least two values are needed because the step below divides by the count less one. The
    // count must match exactly, or the values would stand at wrong wavelengths. On a mismatch the
    // table is left alone, and restoreTabulatedTable later takes the same values as pairs.
    if (!ok || num < 2 || static_cast<std::size_t>(num) != values.size()) {
        GABLE_LOG_WARN("spectrum \"{}\": num=\"{}\" does not count its {} values; they are read as pairs", node.name,
                       attributeText(attributes.value("num")), values.size());
        return;
    }
    const std::string unit = attributeText(attributes.value("unit"));
    // Turns a position in the written unit into a wavelength in metres. For example 500 in "nm",
    // 0.5 in "uM" and 20000 in "cm_1" all give 5e-7. "eV" and "cm_1" divide, so rising positions
    // become falling wavelengths. An unknown or missing unit is taken as metres.
    auto metres = [&unit](double x) {
        if (unit == "eV")
            return 1.2398418743309972e-6 / x;
        if (unit == "uM")
            return x * 1e-6;
        if (unit == "cm_1")
            return 0.01 / x;
        if (unit == "nm")
            return x * 1e-9;
        return x;
    };
    // The table can only be filled if this node declares "data" as a table with two columns or
    // more; otherwise the raw values stay as they were read.
    const GableParameter& data = node.parameters().find("data");
    if (data.type() != GableParameter::TableList || data.tableList().columns.size() < 2)
        return;
    // Column names come from the declared parameter, so the new table matches what setParameter
    // expects for "data".
    Value::Table table{data.tableList().columns[0].name(), data.tableList().columns[1].name()};
    table.resizeRows(values.size());
    // The spacing is even in the written unit, and conversion to metres comes afterwards for each
    // point. With start 400, end 700, num 4 and unit "nm" the step is 100, giving 400, 500, 600
    // and 700, stored as 4e-7 to 7e-7.
    const double step = (end - start) / static_cast<double>(values.size() - 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The first point is start itself, and the others use a fused multiply-add, which rounds
        // once instead of twice. A plain i * step + start could differ in the last bits.
        const double x = i == 0 ? start : std::fma(static_cast<double>(i), step, start);
        table.set(0u, i, Value(static_cast<float>(metres(x))));
        table.set(1u, i, Value(values[i]));
    }
    // Setting the table rebuilds the raw-data pairs from it.
    node.setParameter("data", Value(table));
}

} // namespace

// ---------------------------------------------------------------------------
// reading

GableNode::Ptr GableNode::readNodeFromScene(GableIO::Reader* reader, const char* expectedClass)
{
    std::string element = reader->name();
    // A null expectedClass accepts any element, which is how readChildElement calls this. With a
    // class given, a mismatch leaves the element before the error is raised.
    if (expectedClass && element != expectedClass) {
        reader->exitXmlElement();
        reader->raiseError("Expected class type : %s", expectedClass);
        return nullptr;
    }
    const GableIO::Attributes& attributes = reader->attributes();
    // Type and name are copied into strings of their own, since the renaming step below may
    // rewrite both.
    std::string type = attributeText(attributes.value("type"));
    std::string nodeName;
    if (hasAttribute(attributes, "name")) {
        nodeName = attributeText(attributes.value("name"));
    } else if (element == "globalsettings" && reader->versionIsOlder(5, 0, 1)) {
        nodeName = "default";
    } else {
        reader->raiseError("<%s> element has no 'name' attribute", element.c_str());
        return nullptr;
    }
    if (hasControlCharacter(nodeName)) {
        reader->raiseError("Wrong object name : \"%s\"", nodeName.c_str());
        return nullptr;
    }

    // Must run before createObject, which needs the current type and name. The validity check
    // above has by then seen the name as written, not as renamed.
    LyricNames::renameOlderNode(*reader, element, attributes, &nodeName, &type);

    Ptr node = createObject(element, type, nodeName, false);
    // Documents before 4.0.0 may give a material the type of a BSDF. When no such material type
    // exists, the type is tried as a BSDF and wrapped in a generic material that takes the node's
    // name. The inner node must be called "bsdf", because setIntoBsdf looks it up by that name.
    if (!node && reader->versionIsOlder(4, 0, 0) && element == "material") {
        Ptr bsdf = createObject("bsdf", type, "bsdf", false);
        if (bsdf) {
            Ptr material = createObject("material", "generic", nodeName, false);
            if (material) {
                material->setChild(bsdf);
                node = material;
            }
        }
    }
    if (!node) {
        reader->raiseError("Wrong %s type : \"%s\"", element.c_str(), type.c_str());
        return nullptr;
    }
    // For a wrapped BSDF the content is read into the outer material. Children which that material
    // refuses are then offered to the inner BSDF through setIntoBsdf.
    if (!node->readFromScene(reader)) {
        reader->raiseError("Error reading %s element", element.c_str());
        return nullptr;
    }
    return node;
}

// Expects the reader on this node's start element and returns true on the matching end element.
// Each nested element must be consumed up to its own end inside the loop, or its end would be
// taken for this node's and cut the content short.
bool GableNode::readFromScene(GableIO::Reader* reader)
{
    {
        const GableIO::Attributes& attributes = reader->attributes();
        // Without an "id" attribute the member keeps its value. An unreadable one stops the
        // reading of the node.
        if (hasAttribute(attributes, "id")) {
            bool ok = false;
            const int value = attributes.value("id").toNumber<int>(&ok, 0);
            if (!ok) {
                reader->raiseError("Wrong id");
                return false;
            }
            id = value;
        }
    }
    // These values stand in for what older documents leave unsaid. They are set before
    // readSimpleParameters, so an attribute written in the document still overrides them.
    if (reader->versionIsOlder(6, 0, 5) && className == "environment") {
        if (typeName == "uniform") {
            setParameter("normalize", Value("disabled"));
        } else if (typeName == "envmap") {
            setParameter("normalize", Value("disabled"));
            setParameter("value", Value(1.0));
        }
    }
    // Kept while the content is read: the evenly spaced form's values come
    // after its attributes.
    const GableIO::Attributes ownAttributes = reader->attributes();
    const bool evenlySpaced = isEvenlySpacedTabulated(*this, ownAttributes);
    readSimpleParameters(reader);

    for (;;) {
        if (!NodeLib::readNextToken(reader))
            return false;
        if (reader->isStartElement()) {
            const std::string element = reader->name();
            // Aliases count as well as registered class names, so an element written under an
            // alternative class name is read as a child node and not as a data block.
            if (registeredClasses.count(element) || registeredClassAliases.count(element)) {
                if (!readChildElement(reader))
                    return false;
            } else if (element == "prm") {
                // The attributes of a prm element are parameters of this node, handled like those
                // on the node's own tag; "name", "type" and "id" are skipped there too.
                readSimpleParameters(reader);
                reader->exitXmlElement();
            } else if (element == "param") {
                if (attributeText(reader->attributes().value("type")) != "list") {
                    GABLE_LOG_ERROR("Missing parameter type");
                    reader->raiseError("Unexpected or wrong format <%s>", element.c_str());
                    return false;
                }
                if (!readTableListParameter(reader)) {
                    reader->raiseError("Unexpected or wrong format <%s>", element.c_str());
                    return false;
                }
            } else if (element == "ln") {
                // Each ln element carries one line of text in "v". The line break is added back
                // here, so v="ab" becomes "ab" plus a newline in the unnamed raw-data entry.
                // Without "v" the element is passed over.
                const GableIO::Attributes& attributes = reader->attributes();
                if (hasAttribute(attributes, "v")) {
                    Value line = attributes.value("v");
                    line.append(Value("\n"));
                    if (!setRawData(std::string(), std::move(line)))
                        reader->raiseError("Wrong ln block");
                }
                // Leaves the element whether or not it had a "v", so that its end is not mistaken
                // for the end of this node.
                reader->exitXmlElement();
            } else if (!readDataBlock(reader)) {
                reader->raiseError("Unexpected or wrong format <%s>", element.c_str());
                return false;
            }
            continue;
        }
        // Several comments are joined with line breaks into one string, and writeToScene hands
        // that string back as a single comment near the end of the element.
        if (reader->isComment()) {
            if (!comments.empty())
                comments += '\n';
            comments += reader->comment();
            continue;
        }
        // The order of the two steps matters. The evenly spaced form fills "data" first, and
        // restoreTabulatedTable then finds rows in it and leaves it alone. Run the other way
        // round, the plain values would first be paired up as wavelength and value.
        if (reader->isEndElement()) {
            if (evenlySpaced)
                readEvenlySpacedTable(*this, ownAttributes);
            if (className == "spectrum" && typeName == "tabulated")
                restoreTabulatedTable();
            return true;
        }
        // Text directly inside the element goes to the entry with the empty name, the one both
        // table-building steps read from.
        if (reader->isData()) {
            if (!setRawData(std::string(), reader->peekValue()))
                reader->raiseError("Wrong values block");
        }
    }
}

// Returns false only when the child itself could not be read. A child that was read but fits
// nowhere in this node gives a warning, and reading goes on.
bool GableNode::readChildElement(GableIO::Reader* reader)
{
    const std::string element = reader->name();
    const std::string childType = attributeText(reader->attributes().value("type"));
    if (childType == "xyztorgb" || childType == "smartclamp") {
        // An old inline conversion element: its content belongs to this node.
        readFromScene(reader);
        return true;
    }
    Ptr child = readNodeFromScene(reader, nullptr);
    if (!child) {
        reader->raiseError("Error parsing %s", element.c_str());
        return false;
    }

    // Counted before the new child is stored, so the number is the child's own index: with two
    // list children already held, the next spectrum renamed below becomes "ch2".
    const std::string listCount = std::to_string(m_listChildren.size());
    // The renames up to the "ch" cases map names used by older documents to the ones the parent
    // expects. They depend on parent and child together, so they cannot be done while the child is
    // read alone, and they must come before setChild sees the child.
    if (reader->versionIsOlder(5, 4, 0) && child->className == "scalarshader" && child->name == "blend" &&
        className == "bsdf" && typeName == "switch")
        child->name = "switch";
    if (reader->versionIsOlder(8, 2, 3) && child->className == "image" && child->name == "binarymask" &&
        className == "instrument")
        child->name = "mask";
    if (reader->versionIsOlder(6, 1, 0) && child->className == "intlaw" && child->name == "coatingsurfacelaw" &&
        className == "bsdf" && typeName == "coateddiffuse")
        child->name = "intlaw";
    if (reader->versionIsOlder(10, 0, 0) && child->className == "spectrum" && child->name == "spectrum" &&
        className == "bsdf" && typeName == "rusinkiewicztable")
        child->name = "ch" + listCount;
    if (reader->versionIsOlder(10, 0, 0) && child->className == "spectrum" && child->name.empty() &&
        className == "bsdf" && typeName == "simpleisotable")
        child->name = "ch" + listCount;

    // A void child is dropped only after it was read, so the reader already stands behind its
    // content. writeToScene leaves such children out as well.
    if (child->typeName == "void")
        return true;
    // The name "#" asks for a generated one. If appendName yields nothing valid, "#" stays and
    // setChild decides.
    if (child->name == "#") {
        const std::string generated = appendName();
        if (isNameValid(generated))
            child->name = generated;
    }

    // What gets stored may differ from what was read: the conversions below replace it with a node
    // in the newer layout.
    ConstPtr toSet = child;
    if (reader->versionIsOlder(6, 0, 4)) {
        // Before 6.0.4 a simple medium held its spectra directly; they now belong in its
        // "dielectricfunc" child. Take a medium with "n" and then "k": "n" goes into a copy of the
        // present function, then "k" switches it to type "nk", carrying "n" over. In the reverse
        // order "k" makes the "nk" node first and "n" is then set in a copy of it.
        if (className == "medium" && typeName == "simple" && child->className == "spectrum") {
            ConstPtr d = getChild("dielectricfunc", "dielectricfunc");
            if (d) {
                Ptr converted;
                if (child->name == "k" && d->typeName != "nk") {
                    converted = createObject("dielectricfunc", "nk", "dielectricfunc", false);
                    if (converted)
                        converted->setChild(d->getChild("spectrum", "n"));
                } else if (child->name == "a" && d->typeName != "na") {
                    converted = createObject("dielectricfunc", "na", "dielectricfunc", false);
                    if (converted)
                        converted->setChild(d->getChild("spectrum", "n"));
                } else {
                    // The function already has the right type, or the spectrum asks for no change
                    // of type. It is copied because getChild hands out a const node that others
                    // may hold too.
                    converted = std::make_shared<GableNode>(*d);
                }
                if (converted) {
                    // The medium receives the whole converted function in place of the lone
                    // spectrum. If no function could be made, the spectrum itself is offered to
                    // setChild below.
                    converted->setChild(child);
                    toSet = converted;
                }
            }
        } else if ((className == "intlaw" || typeName == "coateddiffuse") && child->className == "medium") {
            if (child->typeName == "simple") {
                if (ConstPtr d = child->getChild("dielectricfunc", "dielectricfunc"))
                    toSet = std::make_shared<GableNode>(*d);
            } else if (child->typeName == "linked") {
                if (Ptr link = createLinked("dielectricfunc", "dielectricfunc", child->targetParameter()))
                    toSet = link;
            }
        }
    }

    // This node gets the first chance; only when it refuses is the BSDF inside a generic material
    // tried.
    if (!setChild(toSet) && !setIntoBsdf(toSet)) {
        GABLE_LOG_WARN("Child element <{}> named \"{}\" is not assignable to this node of class {} (wrong name or "
                       "type)",
                       element, toSet->name, className);
        reader->setWarning();
    }
    return true;
}

// Lets a generic material accept children meant for its BSDF. It returns false for any other node,
// and when there is no BSDF to change or that BSDF is void.
bool GableNode::setIntoBsdf(const ConstPtr& child)
{
    if (className != "material" || typeName != "generic" || !child)
        return false;
    const ConstPtr bsdf = getChild("bsdf", "bsdf");
    if (!bsdf || bsdf->typeName == "void")
        return false;
    // The BSDF is replaced by a changed copy, never changed in place: it may
    // be held by other nodes as well.
    const Ptr changed = bsdf->deepCopy();
    // The copy must accept the child before it replaces the old BSDF, so a refusal leaves the
    // material as it was.
    return changed->setChild(child) && setChild(changed);
}

// Sets one parameter per attribute of the reader's current element, be it the node's own tag or a
// prm. A refused value is logged and the rest go on, so the result is true even then.
bool GableNode::readSimpleParameters(const GableIO::Reader* reader)
{
    const GableIO::Attributes attributes = reader->attributes();
    for (const GableIO::Attribute& a : attributes) {
        // These three describe the node itself and are read by readNodeFromScene and
        // readFromScene.
        if (a.name == "name" || a.name == "type" || a.name == "id")
            continue;
        // The layout attributes of an evenly spaced spectrum are not parameters. They are used at
        // the end of the element, once the values are known, and setting them here would only
        // bring warnings.
        if (isEvenlySpacedTabulated(*this, attributes) &&
            (a.name == "start" || a.name == "end" || a.name == "num" || a.name == "unit"))
            continue;
        bool ok = false;
        bool toldWhy = false;
        if (a.name == "path") {
            const std::string given = attributeText(a.value);
            // An empty path names no file: it stays empty rather than
            // turning into the document's folder.
            const std::string resolved = given.empty() ? std::string() : reader->absoluteFilePath(given, false);
            if (!resolved.empty()) {
                ok = setParameter("path", Value(resolved));
            } else {
                // A file that cannot be found does not lose its path: after the warning the text
                // is stored as written.
                if (!given.empty())
                    GABLE_LOG_WARN("Cannot locate resource file {}", given);
                ok = setParameter("path", a.value);
            }
        } else if (a.name == "target" && typeName == "linked") {
            // The reader adjusts the target name through prefixedTarget, so that the link follows
            // any prefix it applies to node names.
            ok = setParameter("target", Value(reader->prefixedTarget(attributeText(a.value))));
        } else if (a.name == "matlist" && className == "instrument" && typeName == "materialirrad" &&
                   a.value.type() != Value::TableList) {
            // The engine reads a plain name as a list of one target of
            // weight 1.
            Value::Table table{"mat", "weight"};
            table.resizeRows(1);
            table.set(0u, 0, Value(attributeText(a.value)));
            table.set(1u, 0, Value(1.0));
            ok = setParameter("matlist", Value(table));
        } else if (a.name == "target" && className == "material" && typeName == "clone") {
            // The engine's clone material takes its source's name as an
            // attribute too, into its "target" child.
            const Ptr link = createLinked("material", "target", attributeText(a.value));
            ok = link && setChild(link);
        } else if (a.name == "uvscale" && className == "filtershader" && typeName == "image") {
            // Three numbers, as text or as a list, are kept as given. Anything else is read as one
            // scale for the first two axes, with the third fixed at 1: uvscale="2" becomes 2, 2,
            // 1.
            const bool asIs = (a.value.type() == Value::String && leadingNumbers(a.value.stringData(), 3, nullptr) == 3) ||
                              isListOfExactly(a.value, 3);
            if (asIs) {
                ok = setParameter("uvscale", a.value);
            } else {
                const float s = a.value.toNumber<float>(nullptr, 0.f);
                ok = setParameter("uvscale", Value(std::vector<float>{s, s, 1.f}));
            }
        } else if (a.name == "uvscale" && (className == "filtershader" || className == "scalarshader") &&
                   typeName == "texture") {
            // A texture stores its scale as nine numbers under "uvtran". Nine given values are
            // taken over; a single one goes on the diagonal, so uvscale="2" puts 2 at indices 0, 4
            // and 8 and zero elsewhere.
            std::vector<float> m(9, 0.f);
            // The body is empty because leadingNumbers has already put the nine numbers into m.
            if (a.value.type() == Value::String && leadingNumbers(a.value.stringData(), 9, m.data()) == 9) {
            } else if (a.value.type() == Value::FloatList && a.value.floatData().size() == 9) {
                m = a.value.floatData();
            } else if (a.value.type() == Value::DoubleList && a.value.doubleData().size() == 9) {
                for (int i = 0; i < 9; ++i)
                    m[i] = static_cast<float>(a.value.doubleData()[i]);
            } else {
                const float s = a.value.toNumber<float>(nullptr, 0.f);
                // Cleared again because the failed attempt above was given m to write to and may
                // have left numbers in it.
                m.assign(9, 0.f);
                m[0] = m[4] = m[8] = s;
            }
            ok = setParameter("uvtran", Value(m));
        } else if (a.name == "scale" && className == "avspectrum") {
            ok = setParameter("interp", a.value);
        } else {
            // Through toldWhy the node reports that it has already logged a refusal, which keeps
            // the general warning at the end of the loop from repeating it.
            ok = setParameter(a.name, a.value, &toldWhy);
            const auto declared = parameters().find(a.name.c_str()).type();
            // A number whose text holds more than the number (a decimal
            // comma) loses the rest: say so.
            if (ok && a.value.type() == Value::String &&
                (declared == GableParameter::Real || declared == GableParameter::Integer))
                if (const std::string note =
                        GableTypes::numberTextNote(a.value.stringData(), declared == GableParameter::Integer);
                    !note.empty())
                    GABLE_LOG_WARN("Number {}=\"{}\" ({} \"{}\"): {}", a.name, attributeText(a.value), className,
                                   name, note);
            // An unknown colour space name reads as linear RGB: say so.
            if (ok && a.value.type() == Value::String && declared == GableParameter::Color)
                if (const std::string note = GableTypes::TriColor::unknownSpaceNote(a.value.stringData());
                    !note.empty())
                    GABLE_LOG_WARN("Colour {}=\"{}\" ({} \"{}\"): {}", a.name, attributeText(a.value), className,
                                   name, note);
        }
        // A refusal the node told of already is not told twice.
        if (!ok && !toldWhy)
            GABLE_LOG_WARN("Bad parameter : {}=\"{}\"", a.name, attributeText(a.value));
    }
    return true;
}

// Collects all rows first and sets the parameter once, so a bad row leaves the node's parameter
// untouched. Rows consume their own end elements, which means the end element seen in this loop is
// the param's.
bool GableNode::readTableListParameter(GableIO::Reader* reader)
{
    const GableIO::Attributes& attributes = reader->attributes();
    if (!hasAttribute(attributes, "name")) {
        reader->raiseError("<parameter> element has no 'name' attribute");
        return false;
    }
    // Copied before the loop, as the reader's attributes change once it moves to the next token.
    const std::string parameterName = attributeText(attributes.value("name"));
    Value::Table table;
    for (;;) {
        if (!NodeLib::readNextToken(reader))
            return false;
        if (reader->isStartElement()) {
            if (reader->name() != "row" || !readTableListRow(reader, &table)) {
                GABLE_LOG_ERROR("Bad table parameter values : {}", parameterName);
                return false;
            }
            continue;
        }
        if (reader->isEndElement())
            break;
    }
    if (!setParameter(parameterName, Value(table))) {
        GABLE_LOG_ERROR("Bad table parameter \"{}\"", parameterName);
        return false;
    }
    return true;
}

bool GableNode::readTableListRow(GableIO::Reader* reader, GableTypes::Value::Table* table)
{
    // The index is fixed on entry. The table grows with the first cell inserted, so asking for
    // numRows again would put later cells of the same row one row further down. A row without
    // cells adds nothing, and the next one takes the same index.
    const uint64_t row = table->numRows();
    // A table row count is kept to what a 32-bit row index reaches.
    if (row >= UINT32_MAX) {
        reader->raiseError("Error in row");
        return false;
    }
    // Cells may stand as attributes of the row, in nested prm elements, or both; the attribute
    // name is the column name.
    for (const GableIO::Attribute& a : reader->attributes())
        table->insert(a.name, static_cast<uint32_t>(row), a.value);
    for (;;) {
        if (!NodeLib::readNextToken(reader))
            return false;
        if (reader->isStartElement()) {
            if (reader->name() != "prm") {
                reader->raiseError("Error in row");
                return false;
            }
            for (const GableIO::Attribute& a : reader->attributes())
                table->insert(a.name, static_cast<uint32_t>(row), a.value);
            // Consumes the end of the prm, so that the next end element seen here closes the row.
            reader->exitXmlElement();
            continue;
        }
        if (reader->isEndElement())
            return true;
    }
}

// Reads an element that is neither a child node nor a parameter. A named ilist or flist becomes a
// parameter of that name; other elements become raw data under the element's own name, and an
// unnamed list goes to the unnamed entry.
bool GableNode::readDataBlock(GableIO::Reader* reader)
{
    const std::string element = reader->name();
    const bool listBlock = element == "ilist" || element == "flist";
    const std::string key = listBlock ? attributeText(reader->attributes().value("name")) : element;
    for (;;) {
        if (reader->atEnd()) {
            if (!reader->hasError())
                reader->raiseError("Unexpected end of data block");
            return false;
        }
        reader->readNext();
        if (reader->hasError())
            return false;
        if (reader->isEndElement())
            return true;
        if (!reader->isData())
            continue;
        Value v = reader->peekValue();
        if (listBlock && !key.empty()) {
            // These keys hold one integer, so they are set as plain numbers, with 0 for unreadable
            // text, and not as one-column tables.
            if (key == "num_phi_out" || key == "phi_out_sym" || key == "phi_h_sym") {
                setParameter(key, Value(v.toNumber<int>(nullptr, 0)));
                continue;
            }
            // The list becomes a table with a single column named like the parameter and one row
            // per item: three numbers in an flist called "x" give column "x" with three rows. An
            // ilist keeps its items as integers.
            Value::Table table{key};
            if (element == "ilist") {
                const std::vector<int> items = v.toIntList();
                table.resizeRows(items.size());
                for (std::size_t i = 0; i < items.size(); ++i)
                    table.set(0u, i, Value(items[i]));
            } else {
                const std::vector<float> items = v.toFloatList();
                table.resizeRows(items.size());
                for (std::size_t i = 0; i < items.size(); ++i)
                    table.set(0u, i, Value(items[i]));
            }
            if (!setParameter(key, Value(table))) {
                reader->raiseError("Wrong table param %s", key.c_str());
                reader->exitXmlElement();
                return false;
            }
            continue;
        }
        if (!setRawData(key, std::move(v))) {
            reader->raiseError("Wrong values block");
            reader->exitXmlElement();
            return false;
        }
    }
}

// A tabulated spectrum is written without its "data" table, whose pairs
// stand in the unnamed raw-data entry; reading rebuilds the table from them
// so that the parameter does not come back empty.
void GableNode::restoreTabulatedTable()
{
    // A "data" table that already has rows is kept, whether it came from the document or from
    // readEvenlySpacedTable.
    const GableParameter& data = m_parameters.find("data");
    if (data.type() != GableParameter::TableList || data.tableList().columns.size() < 2 ||
        data.tableList().table.numRows() != 0)
        return;
    const std::vector<float> pairs = getRawValue(std::string()).toFloatList();
    if (pairs.size() < 2)
        return;
    const std::string wl = data.tableList().columns[0].name();
    const std::string val = data.tableList().columns[1].name();
    Value::Table table{wl, val};
    // An odd last value has no partner and is left out: five numbers give two rows, as i takes 0
    // and 2 and the loop ends at 4.
    table.resizeRows(pairs.size() / 2);
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        table.set(0u, i / 2, Value(pairs[i]));
        table.set(1u, i / 2, Value(pairs[i + 1]));
    }
    setParameter("data", Value(table));
}

// ---------------------------------------------------------------------------
// writing

void GableNode::writeToScene(GableIO::Writer* writer, const std::string& prefix) const
{
    writer->startElement(className);
    // An empty or "default" type is not written, so readers of the scene must treat a missing type
    // as the default one.
    if (!typeName.empty() && typeName != "default")
        writer->addAttribute("type", Value(typeName));
    // The prefix applies to this node's name only; the children below are written with an empty
    // one.
    writer->addAttribute("name", Value(prefix + name));
    if (id >= 0)
        writer->addAttribute("id", Value(static_cast<int>(id)));

    // For a tabulated spectrum the parameters are all skipped, and its values go out through
    // writeRawData below. restoreTabulatedTable rebuilds the "data" table from them on reading.
    if (!(className == "spectrum" && typeName == "tabulated")) {
        // Flattening works on a copy, since writing must leave the node's own parameters as they
        // are.
        GableParamList flat = m_parameters;
        flat.flatten();
        // Up to four parameters stay on the node's tag. Tables cannot go there and become
        // elements, in a second pass, because attributes have to be written before any nested
        // element. Four parameters with one table among them give three attributes and one
        // element; five parameters give five elements.
        if (flat.size() <= 4) {
            for (const GableParameter& p : flat)
                if (p.type() != GableParameter::TableList)
                    p.writeAsAttribute(writer);
            for (const GableParameter& p : flat)
                if (p.type() == GableParameter::TableList)
                    p.writeAsElement(writer);
        } else {
            for (const GableParameter& p : flat)
                p.writeAsElement(writer);
        }
    }

    // Fixed children go first, then the list children in their stored order. Empty slots and void
    // children are skipped.
    for (const ConstPtr& child : m_fixedChildren)
        if (child && child->typeName != "void")
            child->writeToScene(writer, std::string());
    for (const ConstPtr& child : m_listChildren)
        if (child && child->typeName != "void")
            child->writeToScene(writer, std::string());

    if (className == "avspectrum")
        writeAngularSpectrum(writer);
    else
        writeRawData(writer);
    writer->addComment(comments);
    writer->endElement();
}

void GableNode::writeRawData(GableIO::Writer* writer) const
{
    // The unnamed entry is written as text directly inside the node, and the others inside an
    // element bearing their name. This mirrors readFromScene and readDataBlock, which put them
    // back under the same keys.
    for (const auto& [rawName, value] : m_rawData) {
        if (rawName.empty()) {
            writer->addValue(value);
        } else {
            writer->startElement(rawName);
            writer->addValue(value);
            writer->endElement();
        }
    }
}

// Expects one flat list: first the wavelengths, then for each angle the angle itself followed by
// one value per wavelength. A list that does not fit this layout is reported and none of it is
// written, though the element is still closed by the caller.
void GableNode::writeAngularSpectrum(GableIO::Writer* writer) const
{
    const std::vector<double> values = getRawValue(std::string()).toDoubleList();
    // numwl is read through a double so that a negative or huge number
    // cannot wrap into a small count.
    const double w = m_parameters.find("numwl").value().toNumber<double>(nullptr, 0.0);
    const uint64_t n = values.size();
    uint64_t wavelengths = 0;
    // The upper bound lies just below 2 to the power 64, which keeps the cast to an unsigned
    // 64-bit number defined. Negative numbers and NaN fail the test and leave the count at zero.
    if (w > 0.0 && w < 1.8e19)
        wavelengths = static_cast<uint64_t>(w);
    // The first comparison must come first: it keeps the unsigned subtraction from wrapping and
    // turns down an empty list. With numwl 3 and 11 values, 8 remain and divide evenly by 4, so
    // there are two angles; with 12 values, 9 remain and the list is refused.
    const bool valid = wavelengths < n && (n - wavelengths) % (wavelengths + 1) == 0;
    if (!valid) {
        GABLE_LOG_ERROR("GableNode avSpectrum : Wrong number of values in angular spectrum");
        return;
    }
    const uint64_t angles = (n - wavelengths) / (wavelengths + 1);
    // The wavelengths go out as one value and each angle with its values as
    // one more, so that every row of the layout is a value block of its own.
    writer->addValue(Value(std::vector<double>(values.begin(), values.begin() + wavelengths)));
    for (uint64_t a = 0; a < angles; ++a) {
        // Each row starts after the wavelengths and is one longer than their count. For numwl 3
        // the rows begin at indices 3 and 7, with four numbers each.
        const auto first = values.begin() + wavelengths + a * (wavelengths + 1);
        writer->addValue(Value(std::vector<double>(first, first + wavelengths + 1)));
    }
}

// Writes this node and its children as a complete scene of its own. If no writer can be made for
// the format, the stream gets nothing and the caller is not told.
void GableNode::serialize(std::ostream* stream) const
{
    std::unique_ptr<GableIO::Writer> writer = GableIO::Writer::createFromFormat(stream, "lybin");
    if (!writer)
        return;
    // The node has to be written between opening and closing the scene, so that it stands inside
    // the root element.
    writer->openScene("lyricroot");
    writeToScene(writer.get(), std::string());
    writer->closeScene();
}
