#pragma once

// How a node class is written and registered
// ==========================================
//
// A family is one base class (its class name, such as "bsdf", and its own
// virtual operations with defaults) plus one registration file. A node
// class is one source pair plus one line in that registration file.
//
//   // nodes/shape/abstractshape.h: the family base
//   class AbstractShape : public SceneNodeFamily<AbstractShape>
//   {
//   public:
//       static constexpr const char* classNameLiteral = "shape";
//       using SceneNodeFamily::SceneNodeFamily;
//       static void registerTypes();          // in shaperegistration.cpp
//       virtual double area() const { return 0.0; }
//   };
//
//   // nodes/shape/discshape.h: one node class
//   class DiscShape : public DeclaredNode<DiscShape, AbstractShape>
//   {
//   public:
//       static constexpr const char* typeNameStatic = "disc";
//       explicit DiscShape(const std::string& name) : DeclaredNode(name)
//       {
//           addChild("spectrum", "tint");        // fixed children, if any
//       }
//       // Each parameter once: name, kind, range, digits, unit and the
//       // field its value lives in. The field's initial value is the
//       // default (a new node is what the node-class description lists).
//       static void declareParameters(Declaration& d)
//       {
//           d.real("radius", &DiscShape::radius).range(0.0, 100.0).decimals(3).unit("m");
//           d.choice("mode", &DiscShape::mode, {"flat", "dome"})
//               .conditional({{}, {"height"}});  // "height" only while "dome"
//           d.real("height", &DiscShape::height).range(0.0, 10.0).decimals(2);
//       }
//       double radius = 1.0;
//       int mode = 0;
//       double height = 0.5;
//   };
//
//   // nodes/shape/shaperegistration.cpp: the family's one list
//   void AbstractShape::registerTypes()
//   {
//       AbstractSceneNode::registerType<DiscShape>();
//       AbstractSceneNode::registerType<LinkedNode<AbstractShape>>();
//   }
//
// That one declaration drives parameters() (the snapshot that writing, the
// node-class description, the C API and the Python accessors read),
// setParameter() (reading documents, hosts) and clone(). Conversions and
// clamping are those of Parameter::setValue; a number that is not finite (a
// vector or colour with such a component too) and a value that does not
// convert leave the field unchanged and setParameter returns false. A family that declares refusesOutOfRangeValues refuses
// numbers outside the declared range too, instead of clamping them. A
// customValue setter sees every value unless the entry is rangeChecked(). A family base
// may declare parameters of its own the same way (SceneNodeFamily has a
// declareParameters hook) and they come before the class's own.
// Parameters that need code (their own conversion, values computed from
// other fields) use Declaration::custom with a getter and a setter of the
// converted parameter (null: read-only), or customValue with a setter of the
// value as given; alias()
// gives a parameter the older names it is still set by.
//
//       d.customValue(Parameter(Parameter::Choice_t{}, "intersector", 1, {"arborfloat", "arbordouble", "embreefloat"}),
//                [](const Setup& n, Parameter& p) { p.assignChoiceIndex(n.intersector); },
//                [](Setup& n, const GableTypes::Value& v) { return n.setIntersector(v); })
//           .alias("meshcollider");

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/parameter.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "nodes/scenenode/linkednode.h"

namespace SceneNodeFactory {
// The factory of node class T: a new T with the given name, the node and its
// reference count in one allocation. Never null.
template <class T>
std::shared_ptr<AbstractSceneNode> builtInFactory(const std::string& name)
{
    return std::make_shared<T>(name);
}
} // namespace SceneNodeFactory

// ---------------------------------------------------------------------------
// Declarations of the parameters of one node class.

template <class Node>
class NodeDeclaration
{
public:
    using Getter = std::function<void(const Node&, Parameter&)>;
    using Setter = std::function<bool(Node&, const Parameter& converted)>;
    using RawSetter = std::function<bool(Node&, const GableTypes::Value& value)>;

    struct Entry
    {
        Parameter prototype;                  // kind, name, range, digits, unit...
        Getter load;                          // field -> current value
        Setter store;                         // converted value -> field
        std::vector<std::string> aliases;     // other names setParameter accepts
        std::vector<std::vector<std::string>> conditional; // Choice: names per entry
        bool isConditional = false;           // listed under a choice only
        RawSetter rawStore;                   // custom: takes the value as given
        bool rangeChecked = false;            // numbers outside the prototype's range are refused
    };

    // Fluent access to the entry just declared.
    class Builder
    {
    public:
        Builder(NodeDeclaration* d, size_t i) : m_d(d), m_i(i) {}
        Builder& range(double min, double max)
        {
            Parameter& p = proto();
            if (p.type() == Parameter::Real)
                p = Parameter(Parameter::Real_t{}, p.name(), p.realValue(), min, max, p.decimals(), p.unit(),
                              p.stepIncrement(), p.stepBase());
            else if (p.type() == Parameter::Integer)
                p = Parameter(Parameter::Integer_t{}, p.name(), p.intValue(), static_cast<int32_t>(min),
                              static_cast<int32_t>(max));
            return *this;
        }
        Builder& decimals(uint32_t n)
        {
            Parameter& p = proto();
            p = Parameter(Parameter::Real_t{}, p.name(), p.realValue(), p.realMin(), p.realMax(), n, p.unit(),
                          p.stepIncrement(), p.stepBase());
            return *this;
        }
        Builder& unit(const std::string& u)
        {
            Parameter& p = proto();
            p = Parameter(Parameter::Real_t{}, p.name(), p.realValue(), p.realMin(), p.realMax(), p.decimals(), u,
                          p.stepIncrement(), p.stepBase());
            return *this;
        }
        Builder& steps(double increment, double base)
        {
            Parameter& p = proto();
            p = Parameter(Parameter::Real_t{}, p.name(), p.realValue(), p.realMin(), p.realMax(), p.decimals(),
                          p.unit(), increment, base);
            return *this;
        }
        // customValue: numbers outside the declared range (or not finite)
        // are refused before the setter sees them.
        Builder& rangeChecked()
        {
            m_d->m_entries[m_i].rangeChecked = true;
            return *this;
        }
        // Other names the parameter is set by (older documents); never listed.
        Builder& alias(const std::string& name)
        {
            m_d->m_entries[m_i].aliases.push_back(name);
            return *this;
        }
        // Choice: for each entry, the names of the declared parameters that
        // exist only while it is selected.
        Builder& conditional(std::vector<std::vector<std::string>> lists)
        {
            m_d->m_entries[m_i].conditional = std::move(lists);
            return *this;
        }

    private:
        Parameter& proto() { return m_d->m_entries[m_i].prototype; }
        NodeDeclaration* m_d;
        size_t m_i;
    };

    template <class T>
    Builder real(const std::string& name, T Node::*field)
    {
        static_assert(std::is_floating_point_v<T>, "a real parameter lives in a float or double field");
        return add(Parameter(Parameter::Real_t{}, name, 0.0, -1e300, 1e300, 3),
                   [field](const Node& n, Parameter& p) { p.assignReal(static_cast<double>(n.*field)); },
                   [field](Node& n, const Parameter& p) {
                       n.*field = static_cast<T>(p.realValue());
                       return true;
                   });
    }
    Builder integer(const std::string& name, int Node::*field)
    {
        return add(Parameter(Parameter::Integer_t{}, name, 0, INT32_MIN, INT32_MAX),
                   [field](const Node& n, Parameter& p) { p.assignInt(n.*field); },
                   [field](Node& n, const Parameter& p) {
                       n.*field = p.intValue();
                       return true;
                   });
    }
    Builder string(const std::string& name, std::string Node::*field)
    {
        return addText(Parameter(Parameter::String_t{}, name, std::string()), field);
    }
    Builder link(const std::string& name, std::string Node::*field, const std::string& linkClass)
    {
        return addText(Parameter(Parameter::Link_t{}, name, std::string(), linkClass), field);
    }
    Builder path(const std::string& name, std::string Node::*field, std::vector<std::string> extensions)
    {
        return addText(Parameter(Parameter::Path_t{}, name, std::string(), std::move(extensions)), field);
    }
    Builder boolean(const std::string& name, bool Node::*field)
    {
        return add(Parameter(Parameter::Bool_t{}, name, false),
                   [field](const Node& n, Parameter& p) { p.assignBool(n.*field); },
                   [field](Node& n, const Parameter& p) {
                       n.*field = p.boolValue();
                       return true;
                   });
    }
    Builder vector(const std::string& name, Parameter::Vec3f Node::*field, bool normalized)
    {
        return addVec(Parameter(Parameter::Vector_t{}, name, Parameter::Vec3f{0.f, 0.f, 0.f}, normalized), field);
    }
    Builder rgb(const std::string& name, Parameter::Vec3f Node::*field)
    {
        return addVec(Parameter(Parameter::Rgb_t{}, name, Parameter::Vec3f{0.f, 0.f, 0.f}), field);
    }
    // The field holds the index of the selected name.
    Builder choice(const std::string& name, int Node::*field, std::vector<std::string> names)
    {
        return add(Parameter(Parameter::Choice_t{}, name, 0, std::move(names)),
                   [field](const Node& n, Parameter& p) { p.assignChoiceIndex(n.*field); },
                   [field](Node& n, const Parameter& p) {
                       n.*field = p.choiceIndex();
                       return true;
                   });
    }
    Builder table(const std::string& name, GableTypes::Value::Table Node::*field, ParameterList columns,
                  bool extensible)
    {
        return add(Parameter(Parameter::TableList_t{}, name, std::move(columns), extensible),
                   [field](const Node& n, Parameter& p) { p.assignTable(n.*field); },
                   [field](Node& n, const Parameter& p) {
                       n.*field = p.table();
                       return true;
                   });
    }
    Builder vector(const std::string& name, GableMath::Vec3<float> Node::*field, bool normalized)
    {
        return add(Parameter(Parameter::Vector_t{}, name, Parameter::Vec3f{0.f, 0.f, 0.f}, normalized),
                   [field](const Node& n, Parameter& p) {
                       p.assignVec({(n.*field).x, (n.*field).y, (n.*field).z});
                   },
                   [field](Node& n, const Parameter& p) {
                       n.*field = p.vec3();
                       return true;
                   });
    }
    Builder rgb(const std::string& name, GableMath::Vec3<float> Node::*field)
    {
        return add(Parameter(Parameter::Rgb_t{}, name, Parameter::Vec3f{0.f, 0.f, 0.f}),
                   [field](const Node& n, Parameter& p) {
                       p.assignVec({(n.*field).x, (n.*field).y, (n.*field).z});
                   },
                   [field](Node& n, const Parameter& p) {
                       n.*field = p.vec3();
                       return true;
                   });
    }
    Builder mat2(const std::string& name, GableMath::Mat2<float> Node::*field)
    {
        return add(Parameter(Parameter::Mat2_t{}, name, Parameter::Mat2f{}),
                   [field](const Node& n, Parameter& p) {
                       const auto& m = (n.*field).m;
                       p.assignMat2({m[0], m[1], m[2], m[3]});
                   },
                   [field](Node& n, const Parameter& p) {
                       n.*field = p.mat2();
                       return true;
                   });
    }
    Builder mat3(const std::string& name, GableMath::Mat3<float> Node::*field)
    {
        return add(Parameter(Parameter::Mat3_t{}, name, Parameter::Mat3f{}),
                   [field](const Node& n, Parameter& p) { p.assignMat3((n.*field).toRows()); },
                   [field](Node& n, const Parameter& p) {
                       n.*field = p.mat3();
                       return true;
                   });
    }
    // Colours live in an AdvColor, which remembers the space it was set in.
    Builder color(const std::string& name, GableTypes::AdvColor Node::*field, GableTypes::TriColor::Space native)
    {
        return add(Parameter(Parameter::Color_t{}, name, GableTypes::AdvColor(), native),
                   [field](const Node& n, Parameter& p) { p.assignColor(n.*field); },
                   [field](Node& n, const Parameter& p) {
                       n.*field = p.colorValue();
                       return true;
                   });
    }
    Builder mat2(const std::string& name, Parameter::Mat2f Node::*field)
    {
        return add(Parameter(Parameter::Mat2_t{}, name, Parameter::Mat2f{}),
                   [field](const Node& n, Parameter& p) { p.assignMat2(n.*field); },
                   [field](Node& n, const Parameter& p) {
                       n.*field = p.mat2Value();
                       return true;
                   });
    }
    Builder mat3(const std::string& name, Parameter::Mat3f Node::*field)
    {
        return add(Parameter(Parameter::Mat3_t{}, name, Parameter::Mat3f{}),
                   [field](const Node& n, Parameter& p) { p.assignMat3(n.*field); },
                   [field](Node& n, const Parameter& p) {
                       n.*field = p.mat3Value();
                       return true;
                   });
    }
    // A label: text shown by editors, no value.
    Builder label(const std::string& name, const std::string& text)
    {
        return add(Parameter(Parameter::Label_t{}, name, text), nullptr, nullptr);
    }
    // A parameter with code of its own: the getter fills the current value
    // into a copy of the prototype, the setter takes the value converted by
    // the prototype's rules. A null setter makes the parameter read-only.
    Builder custom(const Parameter& prototype, Getter getter, Setter setter)
    {
        return add(prototype, std::move(getter), std::move(setter));
    }
    // The same, the setter taking the value as given (its own conversion,
    // for instance several spellings of one choice).
    Builder customValue(const Parameter& prototype, Getter getter, RawSetter setter)
    {
        Builder b = add(prototype, std::move(getter), nullptr);
        m_entries.back().rawStore = std::move(setter);
        // Its own code decides what the value means, unless rangeChecked().
        m_entries.back().rangeChecked = false;
        return b;
    }

    // The snapshot of the node's declared parameters.
    ParameterList build(const Node& node) const
    {
        ParameterList out;
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (!m_entries[i].isConditional)
                out.append(std::make_shared<Parameter>(current(node, i)));
        return out;
    }

    // *handled tells whether the name is declared here.
    bool set(Node& node, const std::string& name, const GableTypes::Value& value, bool* handled) const
    {
        const Entry* e = find(name);
        *handled = e != nullptr;
        // A number that is not finite is never stored (a clamp keeps a NaN),
        // and where the family refuses them, neither is one outside the
        // declared range: the node would hold another value than it was given.
        if (e && ((e->rangeChecked && e->prototype.outOfRange(value)) || (e->store && e->prototype.notFinite(value))))
            return false;
        if (e && e->rawStore)
            return e->rawStore(node, value);
        if (!e || !e->store)
            return false;
        Parameter p = e->prototype;
        if (e->load)
            e->load(node, p);
        if (!p.setValue(value))
            return false;
        return e->store(node, p);
    }

    const std::vector<Entry>& entries() const { return m_entries; }

    // From here on, parameters converted by the declaration refuse numbers
    // outside their range instead of clamping them (families whose nodes
    // measure: instruments, the setup).
    void refuseOutOfRange() { m_refuseOutOfRange = true; }

    // Resolves the conditional names once every parameter is declared.
    void finish()
    {
        for (Entry& e : m_entries)
            for (const auto& list : e.conditional)
                for (const std::string& n : list)
                    if (Entry* sub = findMutable(n))
                        sub->isConditional = true;
    }

private:
    Builder add(Parameter prototype, Getter load, Setter store)
    {
        m_entries.push_back(
            Entry{std::move(prototype), std::move(load), std::move(store), {}, {}, false, {}, m_refuseOutOfRange});
        return Builder(this, m_entries.size() - 1);
    }
    Builder addText(Parameter prototype, std::string Node::*field)
    {
        return add(std::move(prototype), [field](const Node& n, Parameter& p) { p.assignString(n.*field); },
                   [field](Node& n, const Parameter& p) {
                       n.*field = p.text();
                       return true;
                   });
    }
    Builder addVec(Parameter prototype, Parameter::Vec3f Node::*field)
    {
        return add(std::move(prototype), [field](const Node& n, Parameter& p) { p.assignVec(n.*field); },
                   [field](Node& n, const Parameter& p) {
                       n.*field = p.vecValue();
                       return true;
                   });
    }

    Parameter current(const Node& node, size_t i, int depth = 0) const
    {
        const Entry& e = m_entries[i];
        Parameter p = e.prototype;
        if (e.load)
            e.load(node, p);
        if (p.type() == Parameter::Choice && e.conditional.size() == p.choiceNames().size() && depth < 16) {
            std::vector<ParameterList> lists;
            for (const auto& names : e.conditional) {
                ParameterList list;
                for (const std::string& n : names)
                    for (size_t j = 0; j < m_entries.size(); ++j)
                        if (m_entries[j].prototype.name() == n)
                            list.append(std::make_shared<Parameter>(current(node, j, depth + 1)));
                lists.push_back(std::move(list));
            }
            p = Parameter(Parameter::Choice_t{}, p.name(), p.choiceIndex(), p.choiceNames(), std::move(lists));
        }
        return p;
    }

    const Entry* find(const std::string& name) const
    {
        for (const Entry& e : m_entries)
            if (e.prototype.name() == name)
                return &e;
        for (const Entry& e : m_entries)
            for (const std::string& a : e.aliases)
                if (a == name)
                    return &e;
        return nullptr;
    }
    Entry* findMutable(const std::string& name)
    {
        return const_cast<Entry*>(static_cast<const NodeDeclaration*>(this)->find(name));
    }

    std::vector<Entry> m_entries;
    bool m_refuseOutOfRange = false;
};

namespace SceneNodeDetail {
template <class Node>
const NodeDeclaration<Node>& declarationOf()
{
    static const NodeDeclaration<Node> declaration = [] {
        NodeDeclaration<Node> d;
        // A family says so with a static constexpr bool refusesOutOfRangeValues.
        if constexpr (requires { Node::refusesOutOfRangeValues; })
            if (Node::refusesOutOfRangeValues)
                d.refuseOutOfRange();
        if constexpr (requires { Node::declareParameters(d); })
            Node::declareParameters(d);
        d.finish();
        return d;
    }();
    return declaration;
}
} // namespace SceneNodeDetail

// ---------------------------------------------------------------------------
// The base of a family: its class name and, optionally, parameters that
// every class of the family has (a static declareParameters of F).

template <class F, class Base = AbstractSceneNode>
class SceneNodeFamily : public Base
{
public:
    using Base::Base;
    using FamilyDeclaration = NodeDeclaration<F>;

    static const std::string& classNameStatic()
    {
        static const std::string name = F::classNameLiteral;
        return name;
    }
    const std::string& className() const override { return classNameStatic(); }

    ParameterList parameters() const override
    {
        ParameterList list = Base::parameters();
        list.append(SceneNodeDetail::declarationOf<F>().build(static_cast<const F&>(*this)));
        return list;
    }
    bool setParameter(const std::string& name, const GableTypes::Value& value) override
    {
        bool handled = false;
        const bool ok =
            SceneNodeDetail::declarationOf<F>().set(static_cast<F&>(*this), name, value, &handled);
        return handled ? ok : Base::setParameter(name, value);
    }
};

// ---------------------------------------------------------------------------
// The base of a node class: its type name, clone, and the parameters it
// declares in declareParameters.

template <class Node, class Base>
class DeclaredNode : public Base
{
public:
    using Base::Base;
    using Declaration = NodeDeclaration<Node>;

    AbstractSceneNode* clone() const override { return new Node(static_cast<const Node&>(*this)); }
    std::string typeName() const override { return Node::typeNameStatic; }

    ParameterList parameters() const override
    {
        ParameterList list = Base::parameters();
        list.append(declaration().build(static_cast<const Node&>(*this)));
        return list;
    }
    bool setParameter(const std::string& name, const GableTypes::Value& value) override
    {
        bool handled = false;
        const bool ok = declaration().set(static_cast<Node&>(*this), name, value, &handled);
        return handled ? ok : Base::setParameter(name, value);
    }

    static const Declaration& declaration() { return SceneNodeDetail::declarationOf<Node>(); }
};

// ---------------------------------------------------------------------------
// Registration of one node class under its family's class name, with the
// legacy names of older documents.

template <class T>
void AbstractSceneNode::registerType()
{
    std::string typeName;
    {
        T prototype("dummy");
        typeName = prototype.typeName();
    }
    NodeTypeInfo info;
    info.factory = &SceneNodeFactory::builtInFactory<T>;
    const std::string& c = T::classNameStatic();
    registerClassType(c, typeName, info, true);

    struct Legacy
    {
        const char* cls;
        const char* type; // null: any type
        const char* extraClass;
        const char* extraType; // null: the same type
    };
    static const Legacy legacy[] = {
        {"material", "bsdf", "material", "tabulatedbsdf"},
        {"bsdf", "refractive", "bsdf", "roughtransparent"},
        {"spectrum", "square", "spectrum", "peak"},
        {"filtershader", "envmapground", "filtershader", "envgroundmatte"},
        {"intlaw", "artistic", "intlaw", "classic"},
        {"roughness", "flat", "roughness", "zero"},
        {"environment", "preetham", "environment", "skylight"},
        {"output", nullptr, "postprocessing", nullptr},
    };
    for (const Legacy& row : legacy) {
        if (c != row.cls || (row.type && typeName != row.type))
            continue;
        registerClassType(row.extraClass, row.extraType ? std::string(row.extraType) : typeName, info, false);
    }
}
