/*
 * Provides small node families with known defaults, so that tests can create, configure, copy and
 * prepare nodes whose behaviour is visible here. A family class carries the class name and what
 * its types share, and each concrete class adds a type name and, where it has parameters, a
 * declaration tying their names to fields. Registration ties these together and has to run before
 * a node can be created by name; the first type registered for a class is what an empty type name
 * gives. A stream that lives in memory is included for tests that write and read documents.
 */
#pragma once

// Two small node families written on the pattern of
// nodes/scenenode/noderegistration.h, for the framework's tests:
//   "testpaint": flat (one real), layered (a child list of paints), linked
//   "testshape": disc (choice with a conditional parameter and a paint
//                child), full (every parameter kind), linked

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "gabletypes/gablelog.h"
#include "tests/support/logcapture.h"
#include "nodes/scenenode/noderegistration.h"

// ---------------------------------------------------------------------------
// testpaint

class TestPaint : public SceneNodeFamily<TestPaint>
{
public:
    // The name that createObject finds the family by. Child slots below repeat it as plain text,
    // so a change here has to be made there too.
    static constexpr const char* classNameLiteral = "testpaint";
    using SceneNodeFamily::SceneNodeFamily;
    // Defined further down, after the paints it registers, because their classes must be complete
    // by then.
    static void registerTypes();

    // A family operation with its default.
    virtual float gray() const { return 0.f; }

    // Counts type-level preparations (the concurrency test).
    bool prepareType(const PrepareData&) const override
    {
        // Counted before the result is chosen, so a preparation that is told to fail counts as
        // well.
        prepareCount.fetch_add(1);
        return !failPrepare;
    }
    // Mutable because prepareType is const, and atomic so that preparations on several threads
    // lose no count.
    mutable std::atomic<int> prepareCount{0};
    // Set by a test to make prepareType report failure.
    bool failPrepare = false;

    // An atomic cannot be copied, so without this constructor neither this class nor the paints
    // derived from it could be. The copy starts counting at 0 but keeps failPrepare. A field added
    // to this class must be copied here by hand.
    TestPaint(const TestPaint& other) : SceneNodeFamily(other), failPrepare(other.failPrepare) {}
};

class FlatPaint : public DeclaredNode<FlatPaint, TestPaint>
{
public:
    static constexpr const char* typeNameStatic = "flat";
    using DeclaredNode::DeclaredNode;

    static void declareParameters(Declaration& d)
    {
        d.real("gray", &FlatPaint::m_gray).range(0.0, 1.0).decimals(3);
        // A flag whose setter takes any value, a word it does not know
        // as false (as some nodes' flags do).
        d.customValue(Parameter(Parameter::Bool_t{}, "glossy", false),
                      [](const FlatPaint& n, Parameter& p) { p.assignBool(n.m_glossy); },
                      [](FlatPaint& n, const GableTypes::Value& v) {
                          // The outcome of the conversion is not passed on, so setting this flag
                          // is never reported as refused.
                          n.m_glossy = v.toBool(nullptr);
                          return true;
                      });
    }
    float gray() const override { return m_gray; }

    float m_gray = 0.5f;
    bool m_glossy = false;
};

class LayeredPaint : public DeclaredNode<LayeredPaint, TestPaint>
{
public:
    static constexpr const char* typeNameStatic = "layered";
    explicit LayeredPaint(const std::string& name) : DeclaredNode(name)
    {
        // The list takes nodes of this same family, so a layered paint can hold other layered
        // paints.
        addChildList("testpaint", "layer");
    }

    static void declareParameters(Declaration& d)
    {
        d.integer("count", &LayeredPaint::m_count).range(0, 10);
        // A choice with a conversion of its own: its names, or the older
        // words "light" (0) and "dark" (1); "mixing" is its older name.
        d.customValue(Parameter(Parameter::Choice_t{}, "blend", 0, {"over", "multiply", "add"}),
                 [](const LayeredPaint& n, Parameter& p) { p.assignChoiceIndex(n.m_blend); },
                 [](LayeredPaint& n, const GableTypes::Value& v) {
                     // A temporary choice does the conversion, so m_blend changes only once a
                     // value is accepted. Its entries must match those declared above in order, or
                     // an index would stand for another name.
                     Parameter p(Parameter::Choice_t{}, "blend", 0, {"over", "multiply", "add"});
                     if (p.setValue(v)) {
                         n.m_blend = p.choiceIndex();
                         return true;
                     }
                     // Reached only when the value is no entry of the choice. "dark" is not among
                     // the three names, so it comes here and gives 1, while "nosuch" returns false
                     // with m_blend untouched.
                     const std::string text = v.toString(nullptr, 0, "\n");
                     if (text != "light" && text != "dark")
                         return false;
                     n.m_blend = text == "light" ? 0 : 1;
                     return true;
                 })
            .alias("mixing");
    }

    int m_count = 1;
    // Index into "over", "multiply", "add", so 0 to 2.
    int m_blend = 0;
};

inline void TestPaint::registerTypes()
{
    // First, and so the default: "testpaint" with an empty type gives "flat". The registry test
    // also expects the order flat, layered, linked.
    AbstractSceneNode::registerType<FlatPaint>();
    AbstractSceneNode::registerType<LayeredPaint>();
    AbstractSceneNode::registerType<LinkedNode<TestPaint>>();
}

// ---------------------------------------------------------------------------
// testshape

class TestShape : public SceneNodeFamily<TestShape>
{
public:
    static constexpr const char* classNameLiteral = "testshape";
    using SceneNodeFamily::SceneNodeFamily;
    static void registerTypes();

    virtual double area() const { return 0.0; }
    // A parameter every shape has, declared once by the family.
    static void declareParameters(FamilyDeclaration& d)
    {
        // Family parameters come ahead of those of the concrete class, so "visible" is at index 0
        // of a disc's active parameters.
        d.boolean("visible", &TestShape::m_visible);
    }
    bool m_visible = true;
};

class DiscShape : public DeclaredNode<DiscShape, TestShape>
{
public:
    static constexpr const char* typeNameStatic = "disc";
    explicit DiscShape(const std::string& name) : DeclaredNode(name)
    {
        // One child slot for a paint, found by class name, so the testpaint family should be
        // registered along with this one.
        addChild("testpaint", "tint");
    }

    static void declareParameters(Declaration& d)
    {
        d.real("radius", &DiscShape::m_radius).range(0.0, 100.0).decimals(3).unit("m").steps(0.1, 0.0);
        // The conditional lists run parallel to the entries: "flat" brings in nothing, "dome"
        // brings in "height".
        d.choice("mode", &DiscShape::m_mode, {"flat", "dome"}).conditional({{}, {"height"}});
        d.real("height", &DiscShape::m_height).range(0.0, 10.0).decimals(2);
    }
    // Depends on the radius alone: the default of 1 gives about 3.14159, whatever the mode and
    // height are.
    double area() const override { return 3.14159265358979 * m_radius * m_radius; }

    double m_radius = 1.0;
    int m_mode = 0;
    double m_height = 0.5;
};

class FullShape : public DeclaredNode<FullShape, TestShape>
{
public:
    static constexpr const char* typeNameStatic = "full";
    explicit FullShape(const std::string& name) : DeclaredNode(name)
    {
        addChild("testpaint", "paint");
        // This child is handed over ready made, whereas the slots around it are described by class
        // and name.
        addChild(std::make_shared<FlatPaint>("base"), false);
        addChildList("testshape", "item");
        // These are the columns that the "curve" declaration describes, in the same order. Keep
        // the two in step.
        m_table = GableTypes::Value::Table{"wavelength", "value", "note"};
    }

    static void declareParameters(Declaration& d)
    {
        // A label is text only and has no field behind it.
        d.label("caption", "A shape with every kind");
        // "magnify" is an older name of "scale".
        d.real("scale", &FullShape::m_scale).range(-10.0, 10.0).decimals(4).alias("magnify");
        d.integer("count", &FullShape::m_count).range(-5, 50);
        d.string("title", &FullShape::m_title);
        // The field holds the name of the linked node, not a pointer to it.
        d.link("other", &FullShape::m_other, "testshape");
        d.path("path", &FullShape::m_file, {"png", "exr"});
        d.boolean("enabled", &FullShape::m_enabled);
        d.vector("axis", &FullShape::m_axis, true);
        d.rgb("tone", &FullShape::m_tone);
        // "rings" becomes active only with entry 1, "ringed".
        d.choice("style", &FullShape::m_style, {"plain", "ringed"}).conditional({{}, {"rings"}});
        d.integer("rings", &FullShape::m_rings).range(1, 9);
        d.table("curve", &FullShape::m_table,
                ParameterList{Parameter(Parameter::Real_t{}, "wavelength", 5.5e-7, 0.0, 1.0, 9),
                              Parameter(Parameter::Real_t{}, "value", 1.0, 0.0, 10.0, 3),
                              Parameter(Parameter::Label_t{}, "note", "a label column")},
                true);
        d.color("shade", &FullShape::m_shade, GableTypes::TriColor::Space::sRGB);
        d.mat2("uvmap", &FullShape::m_mat2);
        d.mat3("frame", &FullShape::m_mat3);
    }

    double m_scale = 1.0;
    int m_count = 3;
    std::string m_title = "full";
    std::string m_other;
    std::string m_file;
    bool m_enabled = true;
    GableMath::Vec3<float> m_axis{0.f, 0.f, 1.f};
    Parameter::Vec3f m_tone{0.5f, 0.25f, 0.125f};
    int m_style = 0;
    int m_rings = 2;
    GableTypes::Value::Table m_table;
    GableTypes::AdvColor m_shade{GableTypes::TriColor::Space::sRGB, GableMath::Vec3<float>(255.f, 128.f, 0.f)};
    GableMath::Mat2<float> m_mat2;
    // The identity, which reads the same by rows and by columns.
    Parameter::Mat3f m_mat3{1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f};
};

inline void TestShape::registerTypes()
{
    // Registered first, so an empty type name for "testshape" gives a disc.
    AbstractSceneNode::registerType<DiscShape>();
    AbstractSceneNode::registerType<FullShape>();
    AbstractSceneNode::registerType<LinkedNode<TestShape>>();
}

// ---------------------------------------------------------------------------
// Classes named like engine families, for the legacy registrations.

// Classes whose names carry legacy registrations. Kept in a namespace of
// their own: the engine's real families have classes of these names.
namespace LegacyStandIns {
// Without a registerTypes of its own, unlike the families above; its single type is registered by
// registerTestFamilies.
class LegacyRoughness : public SceneNodeFamily<LegacyRoughness>
{
public:
    static constexpr const char* classNameLiteral = "roughness";
    using SceneNodeFamily::SceneNodeFamily;
};
class FlatRoughness : public DeclaredNode<FlatRoughness, LegacyRoughness>
{
public:
    // Creating the legacy type "zero" gives a node of this type.
    static constexpr const char* typeNameStatic = "flat";
    using DeclaredNode::DeclaredNode;
};
class LegacyOutput : public SceneNodeFamily<LegacyOutput>
{
public:
    static constexpr const char* classNameLiteral = "output";
    using SceneNodeFamily::SceneNodeFamily;
};
class ImageOutput : public DeclaredNode<ImageOutput, LegacyOutput>
{
public:
    static constexpr const char* typeNameStatic = "rgbimage";
    using DeclaredNode::DeclaredNode;
};
class TableOutput : public DeclaredNode<TableOutput, LegacyOutput>
{
public:
    static constexpr const char* typeNameStatic = "table";
    using DeclaredNode::DeclaredNode;
};
class LegacyLayer : public SceneNodeFamily<LegacyLayer>
{
public:
    // The class that the alias "layerset" leads to. Nodes made through the alias report this name.
    static constexpr const char* classNameLiteral = "layer";
    using SceneNodeFamily::SceneNodeFamily;
};
class GenericLayer : public DeclaredNode<GenericLayer, LegacyLayer>
{
public:
    static constexpr const char* typeNameStatic = "generic";
    using DeclaredNode::DeclaredNode;
};
} // namespace LegacyStandIns

// Registration keeps the first of a (class, type) pair, so calling this
// again adds only what a suite's own registry lacks.
inline void registerTestFamilies()
{
    TestPaint::registerTypes();
    TestShape::registerTypes();
    AbstractSceneNode::registerType<LegacyStandIns::FlatRoughness>();
    // Ahead of the table output, which makes "rgbimage" the default of "output".
    AbstractSceneNode::registerType<LegacyStandIns::ImageOutput>();
    AbstractSceneNode::registerType<LegacyStandIns::TableOutput>();
    AbstractSceneNode::registerType<LegacyStandIns::GenericLayer>();
}

// ---------------------------------------------------------------------------
// An in-memory stream for documents.

class MemoryStream : public std::stringstream
{
public:
    MemoryStream() = default;
    // The bytes are copied, zero bytes included, so the vector need not outlive the stream.
    explicit MemoryStream(const std::vector<char>& bytes) : std::stringstream(std::string(bytes.begin(), bytes.end()))
    {
    }
    std::vector<char> getBufferAndClear()
    {
        // Takes the whole content, wherever the read position stands.
        const std::string s = str();
        str(std::string());
        // Replacing the content does not reset the state flags. After a reader has hit the end,
        // writes would keep failing without this.
        clear();
        return std::vector<char>(s.begin(), s.end());
    }
};

