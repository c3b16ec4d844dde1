/*
 * Keeps scene nodes under their class and name, reads them from a ".lylib" file and writes such
 * files. load() indexes the root elements when the stream can seek, and object() then reads a node
 * on its first request. Otherwise readWhole() reads everything at once and the reader is dropped.
 * In both cases m_objects holds the nodes read so far, and resolveNodeLinks sends their links back
 * through object(). create() works apart from this state, on a list of nodes and a target path.
 */
#include "core/library.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/elementmask.h"
#include "core/scenefactory.h"
#include "files/lyric/lyricreader.h"
#include "gableio/filestreams.h"
#include "gableio/gablebinaryreader.h"
#include "gableio/gablebinarywriter.h"
#include "gabletypes/gablelog.h"
#include "nodes/scenenode/abstractscenenode.h"

namespace {

constexpr uint32_t kindGeometry = 0x2;
constexpr uint32_t kindInstance = 0x4;

// The nodes an old document implies beside a medium (its dielectric
// function), added like the walker adds them.
void addLegacyCompanions(Library* library, const Library::NodePtr& node, const GableIO::Reader* reader)
{
    for (const Library::NodePtr& extra : EngineLyricFactory::instance().legacyCompanions(node, reader))
        if (extra)
            library->addObject(extra);
}

} // namespace

Library::Library() = default;

// Goes through clear() so that the reader is gone before its stream, whatever the order of the
// members.
Library::~Library()
{
    clear();
}

void Library::clear()
{
    // The reader works on a raw pointer to the stream, so it has to go first.
    m_reader.reset();
    m_stream.reset();
    m_objects.clear();
    m_name.clear();
}

// Letters, digits, spaces, '-', '_' and bytes from 0x80 pass, and so does an empty name.
// "my-lib_2" is accepted, "a.b" and "a/b" are not, which keeps path separators out of the file
// name load() builds.
bool Library::isValidLibName(const std::string& name)
{
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x80)
            continue; // bytes of UTF-8 letters
        if (std::iscntrl(c))
            return false;
        if (std::ispunct(c) && c != '-' && c != '_')
            return false;
    }
    return true;
}

std::pair<std::string, std::string> Library::splitLibraryQualifiedName(const std::string& q)
{
    if (q.empty())
        return {};
    // Only the first "::" separates. "metals::gold" gives {"metals", "gold"} and "a::b::c" gives
    // {"a", "b::c"}. Without a library part, as in "gold" or "::gold", the whole text comes back
    // as the name. An invalid library part, as in "a.b::c", gives two empty strings.
    for (std::size_t i = 0; i + 1 < q.size(); ++i) {
        if (q[i] != ':' || q[i + 1] != ':')
            continue;
        if (i == 0)
            break;
        std::string library = q.substr(0, i);
        if (!isValidLibName(library))
            return {};
        return {library, q.substr(i + 2)};
    }
    return {std::string(), q};
}

bool Library::resolveNodeLinks(const NodePtr& node)
{
    LinkResolver resolver;
    resolver.library = this;
    // Looking a link up may read the target from the file, which in turn resolves the target's own
    // links.
    resolver.lookup = [this](const std::string& className, const std::string& name) {
        return AbstractSceneNode::ConstPtr(object(className, name));
    };
    return node->resolveLinks(resolver, "");
}

bool Library::load(const std::string& name, const std::vector<std::string>& folders)
{
    if (m_loaded) {
        GABLE_LOG_WARN("Cannot load a library twice");
        return false;
    }
    if (!isValidLibName(name)) {
        GABLE_LOG_WARN("Library name \"{}\" contains invalid characters", name);
        return false;
    }
    EngineLyricFactory::ensureInstalled();

    bool loaded = false;
    for (const std::string& folder : folders) {
        auto stream = std::make_unique<GableIO::FileIStream>(folder + "/" + name + ".lylib");
        // Only a file that does not open moves the search to the next folder. The first one that
        // opens decides the outcome, even if its content then fails to load.
        if (!stream->is_open())
            continue;
        // A reader from before must not outlive the stream it points to, which the next line
        // replaces.
        m_reader.reset();
        m_stream = std::move(stream);
        m_reader = std::make_unique<GableIO::BinaryReader>(m_stream.get());
        // A trial seek that tells whether the stream allows jumping, which reading single nodes on
        // request depends on. A pipe, for example, fails here.
        m_stream->seekg(0);
        if (!m_stream->fail()) {
            loaded = m_reader->openAndIndexRootElements();
        } else {
            // The failed seek left the stream in an error state, which would stop the reading that
            // follows. With everything in memory afterwards, reader and stream are released, and
            // object() answers from m_objects alone.
            m_stream->clear();
            loaded = readWhole();
            m_reader.reset();
            m_stream.reset();
        }
        break;
    }
    if (!loaded) {
        GABLE_LOG_WARN("Library \"{}\" could not be loaded", name);
        clear();
        return false;
    }
    m_loaded = true;
    m_name = name;
    return true;
}

bool Library::readWhole()
{
    GableIO::BinaryReader* r = m_reader.get();
    if (!r->openScene("lyricroot"))
        return false;
    while (!r->atEnd()) {
        r->readNext();
        if (r->hasError() || r->abortRequested())
            return false;
        if (!r->isStartElement())
            continue;
        NodePtr node = AbstractSceneNode::readNodeFromScene(r);
        if (!node)
            return false;
        addObject(node);
        addLegacyCompanions(this, node, r);
    }
    // Links are resolved only after the whole document is read, since a node may refer to one that
    // comes later.
    for (auto& entry : m_objects)
        if (entry.second && !resolveNodeLinks(entry.second))
            return false;
    return true;
}

Library::NodePtr Library::object(const std::string& className, const std::string& name)
{
    // Null means that the node is absent, unreadable or has a link that cannot be resolved. A node
    // already held is returned without touching the file.
    const std::pair<std::string, std::string> key(className, name);
    auto it = m_objects.find(key);
    if (it != m_objects.end())
        return it->second;
    if (!m_reader)
        return nullptr;

    NodePtr node;
    // If the name is missing, a "dielectricfunc" from a document older than 6.0.4 is looked for in
    // the medium of the same name. A "simple" medium yields its child and a "linked" one a link to
    // the same target; other types yield nothing.
    if (m_reader->jumpToRootElement(className, name)) {
        node = AbstractSceneNode::readNodeFromScene(m_reader.get());
        if (!node)
            return nullptr;
    } else if (m_reader->versionIsOlder(6, 0, 4) && className == "dielectricfunc" &&
               m_reader->jumpToRootElement("medium", name)) {
        GABLE_LOG_INFO("Compat mode");
        NodePtr medium = AbstractSceneNode::readNodeFromScene(m_reader.get());
        if (!medium || medium->className() != "medium")
            return nullptr;
        if (medium->typeName() == "simple") {
            auto child = medium->getChild<AbstractSceneNode>("dielectricfunc");
            if (child) {
                // A clone, so that taking the medium's name does not rename the medium's own
                // child.
                node = NodePtr(child->clone());
                node->setName(medium->name());
            }
        } else if (medium->typeName() == "linked") {
            node = AbstractSceneNode::createLinked("dielectricfunc", "dielectricfunc", medium->targetParameter());
        }
        if (!node)
            return nullptr;
    } else {
        return nullptr;
    }
    // Stored before its links are resolved, so that nodes referring to each other find this entry
    // instead of reading one another without end. If a link fails, the entry is taken out again.
    m_objects[key] = node;
    if (!resolveNodeLinks(node)) {
        m_objects.erase(key);
        return nullptr;
    }
    return node;
}

bool Library::addObject(const NodePtr& node)
{
    if (!node) {
        GABLE_LOG_ERROR("Trying to add an invalid library object");
        return false;
    }
    if (node->name().empty()) {
        GABLE_LOG_ERROR("Object name cannot be empty");
        return false;
    }
    const uint32_t kind = Gable::ElementMask::byName(node->className().c_str());
    // Refuses a mask of 0 and one made up of the geometry and instance bits alone: 0x2, 0x4 and
    // 0x6 fail, 0x8 passes.
    if ((kind & ~(kindGeometry | kindInstance)) == 0) {
        GABLE_LOG_ERROR("Wrong object class");
        return false;
    }
    // emplace keeps an existing entry, so for a repeated class and name the first node stays, and
    // the result is still true.
    m_objects.emplace(std::make_pair(node->className(), node->name()), node);
    return true;
}

bool Library::checkCircRefs() const
{
    // Covers only the nodes held at the moment; in an indexed library those are the ones object()
    // has read.
    for (const auto& entry : m_objects)
        if (entry.second && !entry.second->checkCircRefs())
            return false;
    return true;
}

bool Library::create(const std::string& path, std::istream* in, std::function<bool(int)> progress)
{
    EngineLyricFactory::ensureInstalled();
    std::vector<NodeEntry> nodes;
    LyricLibraryReader<std::back_insert_iterator<std::vector<NodeEntry>>> walker(in, std::back_inserter(nodes));
    // A document that yields no nodes counts as a failure, and the target file is not touched.
    if (!walker.parseScene(4294967295u) || nodes.empty())
        return false;
    return create(path, nodes, std::move(progress));
}

bool Library::create(const std::string& path, const std::vector<NodeEntry>& nodes,
                     std::function<bool(int)> progress)
{
    // A sibling of the target, so that the final rename stays on one file system.
    std::string temporary = path + ".XXXXXX";
    // mkostemp replaces the X's in place, so temporary holds the real name from here on. The
    // descriptor serves only to create the file and set its mode, because mkostemp makes it
    // readable by the owner alone; the stream below opens it again by name.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        GABLE_LOG_ERROR("Unable to open library file for writing");
        return false;
    }
    ::fchmod(fd, 0644);
    ::close(fd);
    auto discard = [&temporary]() { std::remove(temporary.c_str()); };

    bool cancelled = false;
    bool written = false;
    {
        // The inner scope ends the writer and the stream before the file is renamed or removed.
        GableIO::FileOStream out(temporary);
        if (!out.is_open()) {
            GABLE_LOG_ERROR("Unable to open library file for writing");
            discard();
            return false;
        }
        GableIO::BinaryWriter writer(&out, true);
        if (!writer.openScene("lyricroot")) {
            GABLE_LOG_ERROR("Library::create : unable to start the library document");
            discard();
            return false;
        }
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // Called with the index before each node is written, null entries included; answering
            // false cancels. An empty function means no reporting.
            if (progress && !progress(static_cast<int>(i))) {
                cancelled = true;
                break;
            }
            if (nodes[i].first)
                nodes[i].first->writeToScene(&writer, nodes[i].second);
        }
        if (!cancelled) {
            written = writer.closeScene();
            // close() stands on the left so that it runs even when closeScene() failed, and either
            // failure keeps the file from being put in place.
            written = out.close() && written;
        }
    }
    if (cancelled) {
        GABLE_LOG_WARN("Library::create : cancelled, \"{}\" left as it was", path);
        discard();
        return false;
    }
    // The rename is tried only for a completely written file and replaces the target in one step,
    // so on any failure before it the old library remains as it was.
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        GABLE_LOG_ERROR("Error while finalizing library file");
        discard();
        return false;
    }
    return true;
}
