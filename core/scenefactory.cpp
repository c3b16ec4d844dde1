/*
 * Answers the scene-document walker's requests with the engine's own nodes and importers, mostly
 * by forwarding to them. ensureInstalled offers the one shared object to LyricFactory, whose
 * virtual methods are implemented here. The class adds no fields, so a result depends on just the
 * arguments and the engine code called. Reading methods work on the element the reader stands at,
 * while runImporter hands a whole file to an importer together with the walker.
 */
#include "core/scenefactory.h"
#include "common/common.h"

#include "nodes/misc/basesetup.h"

#include "common/elementmask.h"
#include "files/cad/cadreader.h"
#include "files/lyric/lyricreader.h"
#include "files/sketchup/sketchupreader.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "nodes/misc/basesetup.h"
#include "nodes/scenenode/abstractscenenode.h"

const EngineLyricFactory& EngineLyricFactory::instance()
{
    // Built on the first call and kept until the program ends, so the pointer given to
    // installIfNone does not dangle while scenes are read.
    static const EngineLyricFactory factory;
    return factory;
}

void EngineLyricFactory::ensureInstalled()
{
    LyricFactory::installIfNone(&instance());
}

uint32_t EngineLyricFactory::elementKind(const std::string& name) const
{
    return Gable::ElementMask::byName(name.c_str());
}

bool EngineLyricFactory::isNodeClass(const std::string& name) const
{
    return AbstractSceneNode::isValidClass(name);
}

std::string EngineLyricFactory::workDir() const
{
    return Common::workDir();
}

LyricFactory::NodePtr EngineLyricFactory::readNode(GableIO::Reader* reader) const
{
    return AbstractSceneNode::readNodeFromScene(reader);
}

std::string EngineLyricFactory::className(const AbstractSceneNode& node) const
{
    return node.className();
}

std::string EngineLyricFactory::nodeName(const AbstractSceneNode& node) const
{
    return node.name();
}

bool EngineLyricFactory::setNodeName(AbstractSceneNode& node, const std::string& name) const
{
    return node.setName(name);
}

LyricFactory::NodePtr EngineLyricFactory::renamedCopy(const AbstractSceneNode& node, const std::string& name) const
{
    NodePtr copy(node.clone());
    if (copy)
        copy->setName(name);
    return copy;
}

std::vector<LyricFactory::NodePtr> EngineLyricFactory::legacyCompanions(const NodePtr& node,
                                                                         const GableIO::Reader* reader) const
{
    std::vector<NodePtr> out;
    // Companions are made just for a "medium" node from a scene older than 6.0.4; a null node or
    // reader also gives an empty list.
    if (!node || !reader || !reader->versionIsOlder(6, 0, 4) || node->className() != "medium")
        return out;
    const std::string type = node->typeName();
    if (type == "simple") {
        if (auto child = node->getChild<AbstractSceneNode>("dielectricfunc"))
            out.push_back(child->renamed(node->name()));
    } else if (type == "linked") {
        // The link keeps the medium's own target name. A simple medium "glass" yields a
        // dielectricfunc named "glass", and a medium linked to "glass" yields a dielectricfunc
        // link to "glass", so the two still meet by name.
        out.push_back(AbstractSceneNode::createLinked("dielectricfunc", "dielectricfunc", node->targetParameter()));
    }
    return out;
}

bool EngineLyricFactory::isMaterial(const AbstractSceneNode& node) const
{
    // The "void" placeholder of an empty material slot is of the class but
    // is no material.
    return node.className() == "material" && !node.isVoid();
}

LyricFactory::NodePtr EngineLyricFactory::createMaterialLink(const std::string& target) const
{
    NodePtr link = AbstractSceneNode::createLinked("material", "material", target);
    if (link && !isMaterial(*link))
        return nullptr;
    return link;
}

bool EngineLyricFactory::linkTarget(const AbstractSceneNode& node, std::string* target) const
{
    if (node.typeName() != "linked")
        return false;
    // The target may be null when the caller only asks whether the node is a link; it stays
    // untouched when the answer is false.
    if (target)
        *target = node.targetParameter();
    return true;
}

void EngineLyricFactory::writeNode(GableIO::Writer* writer, const AbstractSceneNode& node) const
{
    node.writeToScene(writer, "");
}

bool EngineLyricFactory::readLegacyElement(const NodePtr& setup, GableIO::Reader* reader, bool layer) const
{
    // A null setup and a node of another class both end up null here. The element is then left
    // before returning, or the walk would go on inside it.
    auto* baseSetup = dynamic_cast<BaseSetup*>(setup.get());
    if (!baseSetup) {
        reader->exitXmlElement();
        return false;
    }
    const bool read = layer ? baseSetup->readLegacyLayer(reader) : baseSetup->readLegacySettings(reader);
    // A layer element the setup's layer set does not take is left unread:
    // pass over it, so that the walk goes on after it and not inside it.
    if (!read && layer && !reader->hasError())
        reader->exitXmlElement();
    return read;
}

bool EngineLyricFactory::runImporter(ImportKind kind, const std::string& path, LyricReader* walker, uint32_t mask,
                                     const std::atomic<bool>* abortFlag, const std::string& prefix) const
{
    if (kind == ImportKind::Sketchup) {
        // The importer lives only for this call, so parse must finish its work with the walker and
        // the abort flag before returning.
        SketchupReader importer(path, walker, Gable::ElementMask(mask), abortFlag, prefix);
        return importer.parse();
    }
    CADReader importer(path, walker, Gable::ElementMask(mask), abortFlag, prefix);
    return importer.parse();
}
