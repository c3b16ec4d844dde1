// Writing nodes as node elements of scene documents.

#include <ostream>

#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "nodes/scenenode/abstractscenenode.h"

using GableTypes::Value;

namespace
{
// Nesting of writeToScene on this thread: the outermost call checks the
// subtree for cycles (a resolved link that leads back would otherwise be
// written forever).
thread_local int writingDepth = 0;

// Counts in on construction and out on destruction, so the depth falls back to its former value
// whichever way writeToScene returns. A copy would count out twice for one count in, hence no
// copying.
struct WriteDepth
{
    WriteDepth() { ++writingDepth; }
    ~WriteDepth() { --writingDepth; }
    WriteDepth(const WriteDepth&) = delete;
    WriteDepth& operator=(const WriteDepth&) = delete;
};

// Set when the outermost writeToScene refused a circular subtree.
thread_local bool refusedCircular = false;
} // namespace

// Writes this node itself and never follows a link, which is why the caller passes the name: a
// link's target appears under the link's name. Attributes come first, then the content from
// writeToSceneInternal, then the comment, all inside the one element.
void AbstractSceneNode::writeElement(GableIO::Writer* writer, const std::string& name) const
{
    writer->startElement(className());
    const std::string type = typeName();
    if (!type.empty() && type != "default")
        writer->addAttribute("type", Value(type));
    writer->addAttribute("name", Value(name));
    if (m_id >= 0)
        writer->addAttribute("id", Value(static_cast<int>(m_id)));
    writeToSceneInternal(writer);
    writer->addComment(m_comment);
    writer->endElement();
}

void AbstractSceneNode::writeToScene(GableIO::Writer* writer, const std::string& prefix) const
{
    if (!writer)
        return;
    // Nested calls skip the check because the outermost one has covered their subtree. The test
    // has to run before WriteDepth raises the count, or no call would ever see depth 0.
    if (writingDepth == 0 && !checkCircRefs()) {
        GABLE_LOG_ERROR("AbstractSceneNode::writeToScene : {} \"{}\" not written (circular reference)", className(),
                        name());
        refusedCircular = true;
        return;
    }
    WriteDepth depth;
    if (ConstPtr target = link()) {
        // A resolved link is written as its target, under the link's name.
        target->writeElement(writer, m_name);
        return;
    }
    writeElement(writer, prefix + m_name);
}

void AbstractSceneNode::writeToSceneInternal(GableIO::Writer* writer) const
{
    ParameterList params = parameters();
    params.flatten();
    // The count is taken after flattening. In a short list the attributes go out before the table
    // lists, which need elements: three parameters with one table list give two attributes, then
    // one element. Five parameters give five elements.
    if (params.size() <= 4) {
        for (const ParameterList::Item& p : params)
            if (p->type() != Parameter::TableList)
                p->writeAsAttribute(writer);
        for (const ParameterList::Item& p : params)
            if (p->type() == Parameter::TableList)
                p->writeAsElement(writer);
    } else {
        for (const ParameterList::Item& p : params)
            p->writeAsElement(writer);
    }
    for (const ConstPtr& child : children()) {
        if (!child || child->typeName() == "void")
            continue;
        child->writeToScene(writer, "");
    }
}

bool AbstractSceneNode::serialize(std::ostream* stream) const
{
    std::unique_ptr<GableIO::Writer> writer = GableIO::Writer::createFromFormat(stream, "lybin");
    if (!writer)
        return false;
    writer->openScene("lyricroot");
    // writeToScene returns nothing, so a refusal comes back through this flag: cleared before the
    // call, read after it, then cleared again for the next caller on this thread.
    refusedCircular = false;
    writeToScene(writer.get(), "");
    const bool refused = refusedCircular;
    refusedCircular = false;
    // The scene is closed even after a refusal. outputFailed is read only afterwards, so it also
    // covers output written while closing.
    const bool closed = writer->closeScene();
    return closed && !refused && !writer->outputFailed;
}

ParameterList AbstractSceneNode::getActiveParameters() const
{
    ParameterList params = parameters();
    params.flatten();
    return params;
}

std::string AbstractSceneNode::targetParameter() const
{
    return parameters().find("target").value().toString(nullptr, 0, "\n");
}
