#pragma once

#include <memory>
#include <string>

#include "gabletypes/gablelog.h"
#include "nodes/scenenode/abstractscenenode.h"

// The link node of family F (type "linked"): it stands for another node of
// the family, named by its "target" parameter and found when links are
// resolved against a scene or a library. A link node has no children; code
// reaches the target through link(), never through the link node's own
// family operations.
template <class F>
class LinkedNode : public F
{
public:
    static constexpr const char* typeNameStatic = "linked";

    explicit LinkedNode(const std::string& name) : F(name)
    {
        this->clearChildStructure();
    }
    LinkedNode(const LinkedNode& other) = default;

    AbstractSceneNode* clone() const override { return new LinkedNode(*this); }
    std::string typeName() const override { return typeNameStatic; }

    ParameterList parameters() const override
    {
        return ParameterList{Parameter(Parameter::Link_t{}, "target", m_targetName, F::classNameStatic())};
    }

    bool setParameter(const std::string& name, const GableTypes::Value& value) override
    {
        if (name != "target")
            return false;
        m_targetName = value.toString(nullptr, 0, "\n");
        return true;
    }

    bool resolveLinksType(const LinkResolver& resolver, const std::string& prefix) override
    {
        const std::string lookupName = prefix.empty() ? m_targetName : prefix + "::" + m_targetName;
        m_target = std::dynamic_pointer_cast<F const>(resolver.object(F::classNameStatic(), lookupName));
        return m_target != nullptr;
    }

    bool prepareType(const PrepareData&) const override
    {
        if (m_target)
            return true;
        GABLE_LOG_ERROR("Linked {} has no valid target \"{}\"", F::classNameStatic(), m_targetName);
        return false;
    }

    AbstractSceneNode::ConstPtr link() const override { return m_target; }

    // A link is written and read as any node is, its target as an
    // attribute, even where its family writes and reads its elements its own
    // way (a text node its lines).
    bool readFromScene(GableIO::Reader* reader) override { return AbstractSceneNode::readFromScene(reader); }
    void writeToSceneInternal(GableIO::Writer* writer) const override
    {
        AbstractSceneNode::writeToSceneInternal(writer);
    }

    const std::string& targetName() const { return m_targetName; }
    // Sets the resolved node directly (libraries, tests).
    void setTarget(const std::shared_ptr<F const>& target) { m_target = target; }

private:
    std::shared_ptr<F const> m_target;
    std::string m_targetName;
};
