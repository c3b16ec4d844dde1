/*
 * Writes every registered node class as one scene document under the root "lyricroot", and parses
 * such a document back into a NodeClassDescription. On the way out, a sample node of each listed
 * type is built and asked to describe itself, so the listing shows the values a new node has. On
 * the way in, a recursive parser walks the same element tree over a single forward-only reader,
 * skipping elements it does not know. Element and attribute names are the contract between the two
 * halves, so a change to one needs the matching change in the other.
 */
#include "nodes/scenenode/nodeclassdescription.h"

#include <memory>
#include <sstream>

#include "common/elementmask.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "nodes/scenenode/abstractscenenode.h"

using GableTypes::Value;

// ---------------------------------------------------------------------------
// Writing

namespace
{
// Gives null for a code that has no word; writeMetatype() then leaves that item out of the
// listing.
const char* rawDataWord(AbstractSceneNode::RawDataType type)
{
    switch (type) {
    case AbstractSceneNode::RawFloat: return "float";
    case AbstractSceneNode::RawDouble: return "double";
    case AbstractSceneNode::RawDoublePrecision: return "doublePrecision";
    case AbstractSceneNode::RawInt: return "int";
    case AbstractSceneNode::RawBinary: return "binary";
    case AbstractSceneNode::RawText: return "text";
    default: return nullptr;
    }
}
} // namespace

// Describes this node as it stands now, so the parameters appear as defaults only when the node is
// freshly built, as in writeAllMetatypes().
void AbstractSceneNode::writeMetatype(GableIO::Writer* writer) const
{
    writer->startElement("type");
    writer->addAttribute("name", Value(typeName()));
    for (const ParameterList::Item& p : parameters())
        if (p)
            p->exportListing(writer);
    // Written even when it ends up empty. Children of the list class are left out because the
    // listchildren element below stands for them as a group.
    writer->startElement("fixedchildren");
    for (const ConstPtr& child : children()) {
        if (!child || child->className() == m_listClass)
            continue;
        child->writeToScene(writer, "");
    }
    writer->endElement();
    if (!m_listClass.empty()) {
        writer->startElement("listchildren");
        writer->addAttribute("class", Value(m_listClass));
        writer->addAttribute("prefix", Value(m_listPrefix));
        writer->endElement();
    }
    for (const auto& [name, code] : rawDataTypes()) {
        const char* word = rawDataWord(code);
        if (!word)
            continue;
        writer->startElement("rawdata");
        writer->addAttribute("name", Value(name));
        writer->addAttribute("type", Value(word));
        writer->endElement();
    }
    writer->endElement();
}

// Writes nothing at all when no writer can be made for the format. Each sample node lives for one
// pass of the inner loop only.
void AbstractSceneNode::writeAllMetatypes(std::ostream* stream, bool xml)
{
    std::unique_ptr<GableIO::Writer> writer = GableIO::Writer::createFromFormat(stream, xml ? "lyxml" : "lybin");
    if (!writer)
        return;
    writer->openScene("lyricroot");
    for (const auto& [className, info] : registeredClasses) {
        writer->startElement("class");
        writer->addAttribute("name", Value(className));
        writer->addAttribute("defaulttype", Value(info.defaultType));
        writer->addAttribute("mask",
                             Value(static_cast<unsigned long long>(Gable::ElementMask::byName(className.c_str()))));
        // listedTypes decides which types appear and in what order; a listed name with no entry in
        // info.types is passed over.
        for (const std::string& typeName : info.listedTypes) {
            auto type = info.types.find(typeName);
            if (type == info.types.end())
                continue;
            // The plain factory takes precedence; the argument factory is used only without one
            // and gets the argument stored at registration. With neither, the pointer stays null
            // and the type is not written.
            Ptr node;
            if (type->second.factory)
                node = type->second.factory("dummy");
            else if (type->second.argumentFactory)
                node = type->second.argumentFactory("dummy", type->second.argument);
            if (node)
                node->writeMetatype(writer.get());
        }
        writer->endElement();
    }
    for (const auto& [alias, className] : registeredClassAliases) {
        writer->startElement("alias");
        writer->addAttribute("name", Value(alias));
        writer->addAttribute("class", Value(className));
        writer->endElement();
    }
    writer->closeScene();
}

// ---------------------------------------------------------------------------
// Reading back

namespace
{
// Numbers in the form the XML encoding writes them, so that a number the
// binary encoding holds gives the same text as the XML one.
std::string text(const Value& v)
{
    std::ostringstream out;
    v.writeString(&out, nullptr, 0, "\n", true);
    return out.str();
}

// Words of a text: both encodings separate list items and values by white
// space, so the words are the same.
void appendWords(const std::string& s, std::vector<std::string>& out)
{
    std::istringstream in(s);
    std::string word;
    while (in >> word)
        out.push_back(word);
}

// Splits at white space and rejoins with single blanks, so "0  1\n2" becomes "0 1 2" and
// differences in separators between the encodings disappear.
std::string normalizedText(const Value& v)
{
    std::vector<std::string> words;
    appendWords(text(v), words);
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i)
            out += ' ';
        out += words[i];
    }
    return out;
}

// Each parsing method starts with the reader on the start event of its element and, on success,
// returns once the matching end event is consumed. A branch that does not descend into an element
// must call exitXmlElement(), or the enclosing loop would take that element's children for its
// own.
class DescriptionParser
{
public:
    explicit DescriptionParser(GableIO::Reader* reader) : r(reader) {}

    // Advances to the next start or end event inside the current element;
    // false at the end of the element (or on an error).
    bool nextChild(std::vector<std::string>* data = nullptr)
    {
        for (;;) {
            if (r->atEnd()) {
                // An error already raised is kept, so the first cause is the one reported.
                if (!r->hasError())
                    r->raiseError("Unexpected end of Lyric Format data");
                return false;
            }
            r->readNext();
            if (r->hasError())
                return false;
            if (r->isStartElement())
                return true;
            // The end of the element and an error both give false, so callers check hasError()
            // after their loops.
            if (r->isEndElement())
                return false;
            if (data && r->isData())
                appendWords(text(r->value()), *data);
        }
    }

    // Fills p in place and calls itself for parameters nested in choices and columns.
    bool parameter(NodeClassDescription::ParameterEntry& p, int depth)
    {
        // Bounds the recursion, and so the stack, on deeply nested input: a type's own parameters
        // have depth 0, depth 64 is still read and 65 is an error.
        if (depth > 64) {
            r->raiseError("Parameter listings nested too deeply");
            return false;
        }
        // Attributes belong to the current start event, so they are taken before nextChild() moves
        // the reader on.
        for (const GableIO::Attribute& a : r->attributes()) {
            if (a.name == "name")
                p.name = text(a.value);
            else if (a.name == "type")
                p.type = text(a.value);
            else
                p.attributes[a.name] = normalizedText(a.value);
        }
        while (nextChild()) {
            const std::string element = r->name();
            if (element == "choice") {
                // The entry is added before its content is read, so a choice without parameters
                // keeps its place with an empty list.
                p.choices.emplace_back(text(r->attributes().value("name")),
                                       std::vector<NodeClassDescription::ParameterEntry>());
                while (nextChild()) {
                    if (r->name() != "parameter") {
                        r->exitXmlElement();
                        continue;
                    }
                    // The reference passed down stays valid because the nested call grows only the
                    // vectors inside this new entry.
                    p.choices.back().second.emplace_back();
                    if (!parameter(p.choices.back().second.back(), depth + 1))
                        return false;
                }
            } else if (element == "columns") {
                while (nextChild()) {
                    if (r->name() != "parameter") {
                        r->exitXmlElement();
                        continue;
                    }
                    p.columns.emplace_back();
                    if (!parameter(p.columns.back(), depth + 1))
                        return false;
                }
            } else if (element == "values") {
                // Data directly inside the element is appended word by word: pieces "1 2" and "3"
                // give the values 1, 2, 3, with no mark of where a piece ended. Nested elements
                // are skipped with their content.
                while (nextChild(&p.values))
                    r->exitXmlElement();
            } else {
                r->exitXmlElement();
            }
            if (r->hasError())
                return false;
        }
        return !r->hasError();
    }

    bool type(NodeClassDescription::TypeEntry& t)
    {
        t.name = text(r->attributes().value("name"));
        while (nextChild()) {
            const std::string element = r->name();
            if (element == "parameter") {
                t.parameters.emplace_back();
                if (!parameter(t.parameters.back(), 0))
                    return false;
            } else if (element == "fixedchildren") {
                while (nextChild()) {
                    const GableIO::Attributes& a = r->attributes();
                    // The child's class is the name of its element, while type and name are
                    // attributes. The three are copied out before exitXmlElement() drops the rest
                    // of the child.
                    t.fixedChildren.push_back({r->name(), text(a.value("type")), text(a.value("name"))});
                    r->exitXmlElement();
                }
            } else if (element == "listchildren") {
                t.listClass = text(r->attributes().value("class"));
                t.listPrefix = text(r->attributes().value("prefix"));
                r->exitXmlElement();
            } else if (element == "rawdata") {
                // A repeated item name overwrites the earlier word.
                t.rawData[text(r->attributes().value("name"))] = text(r->attributes().value("type"));
                r->exitXmlElement();
            } else {
                r->exitXmlElement();
            }
            if (r->hasError())
                return false;
        }
        return !r->hasError();
    }

    // The root's children; the document may end without a separate end
    // event for the root.
    bool nextRootChild()
    {
        for (;;) {
            if (r->atEnd())
                return false;
            r->readNext();
            if (r->hasError() || r->isEndElement())
                return false;
            if (r->isStartElement())
                return true;
        }
    }

    // Stops at the first error; classes and aliases stored before it stay in d.
    bool document(NodeClassDescription& d)
    {
        while (nextRootChild()) {
            const std::string element = r->name();
            if (element == "class") {
                NodeClassDescription::ClassEntry c;
                const GableIO::Attributes& a = r->attributes();
                c.name = text(a.value("name"));
                c.defaultType = text(a.value("defaulttype"));
                bool ok = false;
                const Value mask = a.value("mask");
                // A mask that arrives as exactly one 64-bit element is copied directly, so bits
                // above 31 are kept.
                c.mask = mask.type() == Value::Uint64List && mask.size() == 1 ? mask.uint64Data()[0]
                                                                             : mask.toNumber<unsigned int>(&ok);
                while (nextChild()) {
                    if (r->name() != "type") {
                        r->exitXmlElement();
                        continue;
                    }
                    c.types.emplace_back();
                    if (!type(c.types.back()))
                        return false;
                }
                if (r->hasError())
                    return false;
                // Stored only once all its types are read, so a class cut short by an error is not
                // added. A repeated class name replaces the earlier entry. The key is read before
                // the assignment moves the members out of c.
                d.classes[c.name] = std::move(c);
            } else if (element == "alias") {
                d.aliases[text(r->attributes().value("name"))] = text(r->attributes().value("class"));
                r->exitXmlElement();
            } else {
                r->exitXmlElement();
            }
            if (r->hasError())
                return false;
        }
        return !r->hasError();
    }

private:
    // Borrowed from the caller; it must outlive the parser.
    GableIO::Reader* r;
};
} // namespace

// Old content is dropped first, even if reading then fails. After a false result the maps may hold
// part of the document, so use them only on true.
bool NodeClassDescription::read(GableIO::Reader* reader)
{
    classes.clear();
    aliases.clear();
    if (!reader || !reader->openScene("lyricroot"))
        return false;
    DescriptionParser parser(reader);
    return parser.document(*this);
}

bool NodeClassDescription::read(std::istream* stream)
{
    std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(stream, true);
    if (!reader) {
        GABLE_LOG_ERROR("NodeClassDescription::read : not a scene document");
        return false;
    }
    const bool ok = read(reader.get());
    // The message is logged here because the reader that holds it is destroyed on return.
    if (!ok)
        GABLE_LOG_ERROR("NodeClassDescription::read : {}", reader->errorString());
    return ok;
}

// Null when the class or the type is unknown; aliases are not consulted. The pointer refers into
// this description and is invalid after the next read(). If a class lists a type name twice, the
// first entry is returned.
const NodeClassDescription::TypeEntry* NodeClassDescription::findType(const std::string& className,
                                                                      const std::string& typeName) const
{
    auto c = classes.find(className);
    if (c == classes.end())
        return nullptr;
    for (const TypeEntry& t : c->second.types)
        if (t.name == typeName)
            return &t;
    return nullptr;
}
