/*
 * Reads an old "generic" emitter element at the reader's position and returns a node of the type
 * its nested "distribution" names, or "lambertian" when there is none. The node can be created
 * only once the whole element has been read, since the type may come late. Children and parameters
 * are therefore collected on the way and applied afterwards, children first.
 */
#include <string>
#include <utility>
#include <vector>

#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "nodes/emitters/genericemitter.h"

// Older documents wrote every parametric emitter as type "generic", its
// angular kind in a nested "distribution" element and some settings in
// nested "prm" elements. Each kind is a type of its own now; the element's
// attributes reach the new node under their own names.

namespace {
std::string textOf(const GableTypes::Value& v) { return v.toString(nullptr, 0, "\n"); }
} // namespace

std::shared_ptr<AbstractSceneNode> GenericEmitter::readLegacyEmitter(GableIO::Reader* reader)
{
    const std::string element = reader->name();
    const std::string type = textOf(reader->attributes().value("type"));
    const std::string name = textOf(reader->attributes().value("name"));
    // This test comes before the first readNext, so on a null return here the reader still stands
    // on the same element and no error has been raised.
    if (element != AbstractEmitter::classNameStatic() || type != "generic" || !isNameValid(name))
        return nullptr;

    // Kept in document order: the element's own attributes first, then those of each prm. Where
    // both give the same key, the prm value is set last.
    std::vector<std::pair<std::string, GableTypes::Value>> legacyParameters;
    for (const GableIO::Attribute& a : reader->attributes())
        legacyParameters.emplace_back(a.name, a.value);
    std::string newType = "lambertian";
    std::vector<Ptr> children;
    // 1 inside the emitter, 2 inside its "distribution". Child nodes and prm elements are consumed
    // whole by their readers, so their end tags must not reach this count.
    int depth = 1;

    bool complete = false;
    while (!complete) {
        if (reader->atEnd())
            break;
        reader->readNext();
        if (reader->hasError())
            break;
        if (reader->isEndElement()) {
            if (--depth == 0)
                complete = true;
            continue;
        }
        if (!reader->isStartElement())
            continue;
        const std::string child = reader->name();
        if (isValidClass(child)) {
            Ptr node = readNodeFromScene(reader);
            if (!node) {
                reader->raiseError("Error parsing %s", child.c_str());
                break;
            }
            children.push_back(std::move(node));
        } else if (child == "distribution") {
            // A nested distribution is an error; a second one beside the first is accepted and its
            // type replaces the earlier one.
            if (depth != 1) {
                reader->raiseError("Unexpected <%s>", child.c_str());
                break;
            }
            newType = textOf(reader->attributes().value("type"));
            depth = 2;
        } else if (child == "prm") {
            for (const GableIO::Attribute& a : reader->attributes())
                legacyParameters.emplace_back(a.name, a.value);
            reader->exitXmlElement();
        } else {
            reader->raiseError("Unexpected <%s>", child.c_str());
            break;
        }
    }
    if (!complete && !reader->hasError()) {
        reader->raiseError("Unexpected end of Lyric Format data");
        return nullptr;
    }

    Ptr node = createObject(AbstractEmitter::classNameStatic(), newType, name);
    if (!node || !std::dynamic_pointer_cast<AbstractEmitter>(node)) {
        reader->raiseError("Wrong %s type : \"%s\"", element.c_str(), newType.c_str());
        return nullptr;
    }

    // A child that does not fit only costs a warning, unlike a refused parameter below, which
    // fails the whole emitter.
    for (const Ptr& c : children)
        if (!node->setChild(c)) {
            reader->setWarning();
            GABLE_LOG_WARN("{} \"{}\" not assignable to {} (wrong name or type)", c->className(), c->name(),
                           AbstractEmitter::classNameStatic());
        }

    for (const auto& [key, value] : legacyParameters) {
        // Name and type already went into createObject, and the element's own type still reads
        // "generic".
        if (key == "name" || key == "type" || key == "id")
            continue;
        bool ok = false;
        if (key == "path") {
            const std::string written = textOf(value);
            const std::string found = reader->absoluteFilePath(written, false);
            if (!found.empty()) {
                ok = node->setParameter(key, GableTypes::Value(found));
            } else {
                GABLE_LOG_WARN("Cannot locate resource file {}", written);
                ok = node->setParameter(key, value);
            }
        } else {
            ok = node->setParameter(key, value);
        }
        if (!ok) {
            // An error of the document: the emitter would otherwise be lost
            // while the load goes on as if nothing happened.
            reader->raiseError("Bad parameter : %s=\"%s\"", key.c_str(), textOf(value).c_str());
            return nullptr;
        }
    }
    return node;
}
