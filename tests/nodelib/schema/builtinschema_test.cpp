/*
 * Loads the built-in node description once and checks it as a whole: that the types in its text
 * are registered, and that nodes of the visible types survive being written and read back. One
 * round trip uses the default values and stops at failed assertions. The other fills nodes with
 * numbers and text that are hard to carry, writes them in four formats and gathers the losses into
 * one report. For that, filledNode builds a tree, writtenAndReadBack sends it through a document
 * and differences compares the two to the bit.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodelib/gablenode.h"
#include "nodelib/gablenodeschema.h"
#include "tests/nodelib/nodecompare.h"

namespace {

// Totals of the registry, compared before and after a second registration. A type registered twice
// would show up in types even where the number of classes stays the same.
struct Counts
{
    std::size_t classes = 0;
    std::size_t types = 0;
    bool operator==(const Counts&) const = default;
};

Counts registryCounts()
{
    Counts c;
    for (const auto& [name, info] : GableNode::registeredClasses) {
        ++c.classes;
        c.types += info.types.size();
    }
    return c;
}

// The class and type elements of the description text itself.
std::vector<std::pair<std::string, std::string>> describedTypes()
{
    // Reads the description with the plain document reader and not through the registry, so that
    // the test compares two independent readings of the same text.
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(GABLE_NODE_SCHEMA);
    auto reader = GableIO::Reader::createFormatReader(&in, true);
    EXPECT_TRUE(reader && reader->openScene("lyricroot"));
    std::string cls;
    // Depth 1 is a class element and depth 2 a type directly inside it. Elements further down,
    // such as parameters, are counted but not looked at, so one called type there would not be
    // taken for a node type.
    int depth = 0;
    while (reader && !reader->atEnd()) {
        reader->readNext();
        if (reader->isStartElement()) {
            ++depth;
            if (depth == 1 && reader->name() == "class") {
                cls = reader->attributes().value("name").toString();
                // A class with mask 0 leaves cls empty, and the test below then skips its types,
                // so they are not expected in the registry.
                if (reader->attributes().value("mask").toNumber<double>() == 0)
                    cls.clear();
            } else if (depth == 2 && reader->name() == "type" && !cls.empty()) {
                out.emplace_back(cls, reader->attributes().value("name").toString());
            }
        } else if (reader->isEndElement()) {
            // Must match the increment at the start element one for one, or later classes would no
            // longer be seen at depth 1.
            --depth;
        }
    }
    return out;
}

class BuiltInDescription : public ::testing::Test
{
protected:
    // gtest runs this once before the first test of the suite, so the tests share one
    // registration. The output is kept because the capture has ended by the time a test can check
    // it.
    static void SetUpTestSuite()
    {
        testing::internal::CaptureStdout();
        GableNode::registerGableNodes();
        startupOutput = testing::internal::GetCapturedStdout();
    }
    static std::string startupOutput;
};

std::string BuiltInDescription::startupOutput;

} // namespace

TEST_F(BuiltInDescription, EveryDescribedTypeIsRegisteredOnceAndAgainChangesNothing)
{
    EXPECT_EQ(startupOutput, "") << "the engine's listing reads without a message";
    const auto described = describedTypes();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(described.empty());
    for (const auto& [cls, type] : described)
        EXPECT_TRUE(GableNode::isRegistered(cls, type)) << cls << " " << type;

    // The counts are taken after the first registration, so an equal result means that the second
    // one added neither a class nor a type.
    const Counts before = registryCounts();
    GableNode::registerGableNodes();
    EXPECT_EQ(registryCounts(), before);
}

TEST_F(BuiltInDescription, EveryTypeRoundTripsThroughBothEncodings)
{
    for (const std::string& cls : GableNode::allClassesNames()) {
        for (const std::string& type : GableNode::visibleClassTypes(cls)) {
            SCOPED_TRACE(cls + " " + type);
            // The node keeps its default values here; the test with every value set covers the
            // others.
            GableNode::Ptr node = GableNode::createObject(cls, type, "probe", false);
            ASSERT_TRUE(node);
            // Some described defaults lie outside their own range (or are not
            // of unit length); a value set once holds to the rules, and that
            // is what a document carries.
            for (const GableParameter& p : node->getActiveParameters())
                node->setParameter(p.name(), p.value());
            // One text and one binary format; the test further down adds the two whose names end
            // in z.
            for (const char* format : {"lyxml", "lybin"}) {
                // The inner block ends the writer before out.str() is read, so nothing can still
                // be waiting in it.
                std::ostringstream out;
                {
                    auto writer = GableIO::Writer::createFromFormat(&out, format);
                    writer->openScene("lyricroot");
                    node->writeToScene(writer.get(), "");
                    ASSERT_TRUE(writer->closeScene());
                }
                std::istringstream in(out.str());
                auto reader = GableIO::Reader::createFormatReader(&in, true);
                ASSERT_TRUE(reader && reader->openScene("lyricroot"));
                GableNode::Ptr back;
                // Skips events until the first start element that yields a node. If none does, the
                // loop ends with the document and back stays null.
                while (!reader->atEnd() && !back) {
                    reader->readNext();
                    if (reader->isStartElement())
                        back = GableNode::readNodeFromScene(reader.get(), nullptr);
                }
                ASSERT_TRUE(back) << format << ": " << reader->errorString();
                expectSameNode(*node, *back);
            }
        }
    }
}

namespace {

using GableTypes::Value;

// Numbers a text form must carry to the bit: decimal fractions, thirds,
// the extremes of the range, a denormal and the zero of the other sign.
const double hardDoubles[] = {0.1, 1.0 / 3.0, 1e-30, 1e30, 4.9406564584124654e-324, -0.0, 2.0 / 3.0e7};
// These seven entries are picked with k % 7 in otherValue, so that number has to follow the size
// of this array.
const float hardFloats[] = {0.1f, 1.f / 3.f, 1e-30f, 1e30f, 1.4e-45f, -0.f, 2.f / 3.e7f};
// Text with characters outside ASCII and the five that XML escapes.
const std::string awkwardText = "Gr\xC3\xBC\xC3\x9F" "e & <tag> \"q\" 'a' \xE2\x82\xAC";

// Compares memory and not numbers: with == a zero that lost its sign would pass, and a NaN would
// differ from itself.
template <typename T> bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0)
            return false;
    return true;
}

// Exact equality of two values: kind, and every item to the bit.
bool sameValue(const Value& a, const Value& b)
{
    // The kind is checked first because the conversions below would otherwise make, say, a float
    // list and a double list look alike.
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Value::FloatList: return sameBits(a.toFloatList(), b.toFloatList());
    case Value::DoubleList: return sameBits(a.toDoubleList(), b.toDoubleList());
    case Value::Color:
        return a.toColor().space() == b.toColor().space() &&
               std::memcmp(a.toColor().data(), b.toColor().data(), 3 * sizeof(float)) == 0;
    case Value::TableList: {
        const Value::TablePtr ta = a.toTableList(), tb = b.toTableList();
        // Equal dimensions are needed before the cells are read, as the loops take their limits
        // from ta alone.
        if (ta->numColumns() != tb->numColumns() || ta->numRows() != tb->numRows())
            return false;
        for (uint32_t c = 0; c < ta->numColumns(); ++c) {
            if (ta->columnName(c) != tb->columnName(c))
                return false;
            for (uint64_t r = 0; r < ta->numRows(); ++r)
                if (!sameValue(ta->at(c, r), tb->at(c, r)))
                    return false;
        }
        return true;
    }
    // The remaining kinds, such as integers, strings and booleans, are compared by their text.
    default: return a.toString() == b.toString();
    }
}

// A value as text, every number to its last bit.
std::string shown(const Value& v)
{
    std::ostringstream out;
    // A value that is no table is written directly. A table calls this function for its cells and
    // gives rows such as wl=0.5 n=3; with the column names included.
    if (v.type() != Value::TableList) {
        v.writeString(&out, nullptr, 0, " ", true);
        return out.str();
    }
    const Value::TablePtr t = v.toTableList();
    for (uint64_t r = 0; r < t->numRows(); ++r)
        for (uint32_t c = 0; c < t->numColumns(); ++c)
            out << t->columnName(c) << "=" << shown(t->at(c, r)) << (c + 1 < t->numColumns() ? " " : "; ");
    return out.str();
}

// Every difference between two nodes, all the way down, one line each.
void differences(const GableNode& a, const GableNode& b, const std::string& at, std::vector<std::string>& out)
{
    // The path grows with the depth and starts with the format the caller passes as at, so a line
    // names the document form and the whole way down to the node.
    const std::string here = at + "/" + a.className + ":" + a.typeName + ":" + a.name;
    if (a.className != b.className || a.typeName != b.typeName || a.name != b.name || a.id != b.id) {
        out.push_back(here + " reads back as " + b.className + ":" + b.typeName + ":" + b.name + " id " +
                      std::to_string(b.id));
        // Nodes of different types have different parameters, so going on would bury this one line
        // under many that follow from it.
        return;
    }
    if (a.comments != b.comments)
        out.push_back(here + " comments '" + a.comments + "' read back as '" + b.comments + "'");
    const GableParamList pa = a.getActiveParameters(), pb = b.getActiveParameters();
    for (const GableParameter& p : pa) {
        // Looked up by name, so the order of the parameters plays no part. A name that is absent
        // gives type Undefined, which differs from p and is reported as lost.
        const GableParameter& q = pb.find(p.name().c_str());
        if (q.type() != p.type())
            out.push_back(here + " parameter " + p.name() + " is lost");
        else if (!sameValue(p.value(), q.value()))
            out.push_back(here + " parameter " + p.name() + ": " + shown(p.value()) + " reads back as " +
                          shown(q.value()));
    }
    for (const auto& [name, value] : a.rawData())
        if (!sameValue(value, b.getRawValue(name)))
            out.push_back(here + " raw data '" + name + "': " + shown(value) + " reads back as " +
                          shown(b.getRawValue(name)));
    const auto ca = a.children(), cb = b.children();
    if (ca.size() != cb.size()) {
        out.push_back(here + " has " + std::to_string(ca.size()) + " children, reads back with " +
                      std::to_string(cb.size()));
        // Without equal counts the children can't be paired by position.
        return;
    }
    // Empty slots are passed over, and the others are compared in pairs.
    for (std::size_t i = 0; i < ca.size(); ++i)
        if (ca[i] && cb[i])
            differences(*ca[i], *cb[i], here, out);
}

// A value of a parameter's kind other than the one it holds, within its
// range; `k` picks among the hard numbers.
Value otherValue(const GableParameter& p, std::size_t k, const std::string& folder)
{
    switch (p.type()) {
    case GableParameter::Real: {
        // Starts at number k and goes round the list until one fits the range and differs in its
        // bits from the held value. With a range of 0 to 10 and k = 3, 1e30 is too large and the
        // denormal after it is taken.
        for (std::size_t i = 0; i < std::size(hardDoubles); ++i) {
            const double d = hardDoubles[(k + i) % std::size(hardDoubles)];
            if (d >= p.realMin() && d <= p.realMax() && std::bit_cast<uint64_t>(d) != std::bit_cast<uint64_t>(p.real()))
                return Value(d);
        }
        // Reached when no hard number fits: a range of 2 to 5 gives 2 + 3 / 3 = 3.
        return Value(p.realMin() + (p.realMax() - p.realMin()) / 3.0);
    }
    case GableParameter::Integer: {
        // Steps up by one, or down when the value is at its maximum, so the addition can't
        // overflow.
        const int v = p.integer() < p.intMax() ? p.integer() + 1 : p.integer() - 1;
        // A default may lie below the range: with -1 and a range from 1 to 65536 the step gives 0,
        // which is raised to 1.
        return Value(std::max(p.intMin(), v));
    }
    case GableParameter::String: return Value(awkwardText + " " + p.name());
    case GableParameter::Link: return Value("target " + awkwardText);
    // The test that sets every value creates a file of this name in the folder first.
    case GableParameter::Path: return Value(folder + "/file with spaces & \xC3\xBC.dat");
    case GableParameter::Bool: return Value(!p.boolean());
    case GableParameter::Vector:
    // The last two components are never zero, so a direction accepts the vector whichever first
    // component is picked.
    case GableParameter::Rgb: return Value(std::array<float, 3>{hardFloats[k % 7], 1.f / 3.f, 2.5f});
    case GableParameter::Choice: {
        const int n = static_cast<int>(p.items().size());
        // Takes the item after the selected one and wraps round: with three items, index 2 leads
        // to index 0.
        return Value(p.items()[static_cast<std::size_t>((p.selectedIndex() + 1) % std::max(n, 1))].name);
    }
    case GableParameter::Color:
        return Value(GableTypes::TriColor(GableTypes::TriColor::Space::xyY, {0.1f, 1.f / 3.f, 7.25e-3f}));
    case GableParameter::Mat2: return Value(std::array<float, 4>{0.1f, 1.f / 3.f, -0.f, 1e30f});
    case GableParameter::Mat3:
        return Value(std::array<float, 9>{0.1f, 1.f / 3.f, 1e-30f, 1e30f, 1.4e-45f, -0.f, 2.f / 3.e7f, 5.f, -7.5f});
    case GableParameter::TableList: {
        // Two rows are built, with cells made by this same function from the kinds of the columns.
        Value::Table t;
        for (const GableParameter& column : p.tableList().columns)
            t.addColumn(column.name());
        t.resizeRows(2);
        for (uint32_t c = 0; c < p.tableList().columns.size(); ++c) {
            // A copy, since the columns of p must stay as they are. It carries its value from row
            // 0 to row 1, so the second cell is chosen to differ from the first and not just from
            // the default.
            GableParameter column = p.tableList().columns[c];
            for (uint64_t r = 0; r < 2; ++r) {
                column.setValue(otherValue(column, k + c + r, folder));
                // Stores what the column made of the value, already converted and clamped, and not
                // the value that was offered to it.
                t.set(c, r, column.value());
            }
        }
        return Value(t);
    }
    default: return Value();
    }
}

// Every parameter of a node given another value: choices first (so that
// their sub-parameters come into force and are set in turn), then the rest.
void setEveryParameter(GableNode& node, const std::string& folder)
{
    // Names of the choices already handled. Without them the loop below would switch the same
    // choices round and round and not end.
    std::set<std::string> chosen;
    // Setting a choice can bring new choices into force, so the parameters are gone through again
    // until a pass finds no new one.
    for (bool more = true; more;) {
        more = false;
        for (const GableParameter& p : node.getActiveParameters())
            if (p.type() == GableParameter::Choice && p.items().size() > 1 && chosen.insert(p.name()).second) {
                node.setParameter(p.name(), otherValue(p, 0, folder));
                more = true;
            }
    }
    // Counts on with each parameter set, so neighbouring parameters of the same kind start from
    // different hard numbers.
    std::size_t k = 0;
    // By now the choices are settled and the active parameters are the final ones. Labels are left
    // out because their text can't be changed.
    for (const GableParameter& p : node.getActiveParameters())
        if (p.type() != GableParameter::Choice && p.type() != GableParameter::Label)
            node.setParameter(p.name(), otherValue(p, k++, folder));
}

// Raw data of every declared kind, with hard numbers.
void setEveryRawData(GableNode& node)
{
    // The names are copied out first, so that setRawValue does not write to the raw data while a
    // loop walks it.
    const std::vector<std::string> names = [&] {
        std::vector<std::string> n;
        for (const auto& [name, value] : node.rawData())
            n.push_back(name);
        return n;
    }();
    for (const std::string& name : names) {
        const Value& held = node.getRawValue(name);
        Value v;
        // The kind already held decides the kind of the new value, so a node is not given data of
        // a kind it did not declare.
        switch (held.type()) {
        case Value::FloatList: v = Value(std::vector<float>(std::begin(hardFloats), std::end(hardFloats))); break;
        case Value::DoubleList: v = Value(std::vector<double>(std::begin(hardDoubles), std::end(hardDoubles))); break;
        // The smallest int is written as a subtraction because 2147483648 by itself does not fit
        // an int.
        case Value::Int32List: v = Value(std::vector<int>{-2147483647 - 1, -1, 0, 7, 2147483647}); break;
        // A zero byte, two characters that are markup in XML and two bytes above 127, all of which
        // a text form has to encode to keep.
        case Value::Binary: v = Value(std::vector<char>{0, 1, '<', '&', char(0xFF), char(0x80)}); break;
        case Value::String: v = Value(awkwardText + "\nsecond line"); break;
        // Raw data of other kinds keeps the value it has.
        default: continue;
        }
        node.setRawValue(std::move(v), name);
    }
}

// A node of that type with every parameter and raw datum set to something
// other than its default, its optional slots filled, two list children and
// its fixed children of another type (each filled the same way, to `depth`).
GableNode::Ptr filledNode(const std::string& cls, const std::string& type, const std::string& name,
                          const std::string& folder, int depth)
{
    GableNode::Ptr node = GableNode::createObject(cls, type, name, true);
    if (!node)
        return node;
    node->id = 7;
    // The XML form keeps only the printable ASCII of a comment.
    node->comments = "comment & <tag> \"q\" 'a'\nsecond line";
    // Runs before the raw data and the children are set, so the special cases below can overwrite
    // single parameters.
    setEveryParameter(*node, folder);
    if (cls == "spectrum" && type == "tabulated") {
        // Its pairs are kept as floats, the form its document carries.
        Value::Table pairs = *node->parameters().find("data").value().toTableList();
        // Each cell goes to float and back to double. Without that, 0.1 as a double would differ
        // in its last bits from what the document returns and be reported as a loss.
        for (uint32_t c = 0; c < pairs.numColumns(); ++c)
            for (uint64_t r = 0; r < pairs.numRows(); ++r)
                pairs.set(c, r, Value(double(pairs.at(c, r).toNumber<float>())));
        node->setParameter("data", Value(pairs));
    } else if (cls == "avspectrum")
        node->setParameter("numwl", Value(2));
    else
        setEveryRawData(*node);
    // An avspectrum does not go through setEveryRawData: it gets this list of eight numbers, which
    // goes with the numwl of 2 set above.
    if (cls == "avspectrum")
        node->setRawValue(Value(std::vector<double>{4e-7, 7e-7, 0.1, 1.0 / 3.0, 1e-30, 0.5, 1e30, -0.0}), "");
    // The depth limits the recursion. The test starts with 2, so the node's children are filled
    // with 1 and their children with 0, which keep the children they were created with.
    if (depth > 0) {
        // Loops over a copy because setChild replaces entries of the list while the loop runs.
        for (const GableNode::ConstPtr& child : std::vector<GableNode::ConstPtr>(node->fixedChildren())) {
            if (!child)
                continue;
            std::string childType = child->typeName;
            // Takes the first visible type that is neither the present one nor linked. If there is
            // none, the child keeps its type.
            for (const std::string& t : GableNode::visibleClassTypes(child->className))
                if (t != child->typeName && t != "linked") {
                    childType = t;
                    break;
                }
            // A void child for which no other type was found gets the default type of its class
            // instead.
            if (childType == "void")
                childType = GableNode::registeredClasses[child->className].defaultType;
            // The new child has the class and the name of the old one, which is how it comes to
            // take its place.
            if (GableNode::Ptr other = filledNode(child->className, childType, child->name, folder, depth - 1))
                node->setChild(other);
        }
        if (node->isListType())
            for (int i = 0; i < 2; ++i) {
                // List items are of the default type of the class the list holds, and with depth 0
                // they do not get children filled in turn.
                const std::string listType = GableNode::registeredClasses[node->listClass].defaultType;
                // appendName is asked again for the second item, after the first one has been
                // added to the node.
                if (GableNode::Ptr item = filledNode(node->listClass, listType, node->appendName(), folder, 0))
                    node->setChild(item);
            }
    }
    return node;
}

// Returns the node read from the document, or null with the reason in error. The caller passes in
// an empty error, as success leaves it untouched.
GableNode::Ptr writtenAndReadBack(const GableNode& node, const char* format, std::string* error)
{
    std::ostringstream out;
    {
        // The writer ends with this block, before the text is taken from the stream. A failure to
        // close is noted, and the reading is tried all the same.
        auto writer = GableIO::Writer::createFromFormat(&out, format);
        writer->openScene("lyricroot");
        node.writeToScene(writer.get(), "");
        if (!writer->closeScene())
            *error = "the writer failed";
    }
    std::istringstream in(out.str());
    auto reader = GableIO::Reader::createFormatReader(&in, true);
    if (!reader || !reader->openScene("lyricroot")) {
        *error = "the document does not open";
        return nullptr;
    }
    GableNode::Ptr back;
    while (!reader->atEnd() && !back) {
        reader->readNext();
        if (reader->isStartElement())
            back = GableNode::readNodeFromScene(reader.get(), nullptr);
    }
    // This may replace the message of a failed writer, so the reader's account is the one reported
    // when both fail.
    if (!back)
        *error = reader->errorString();
    return back;
}

} // namespace

TEST_F(BuiltInDescription, EveryTypeWithEveryValueSetRoundTripsInEveryForm)
{
    // The folder name has a space and a character outside ASCII, so the path values test both.
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "round trip \xC3\xA9";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "file with spaces & \xC3\xBC.dat") << "x";
    // Losses are collected and not asserted one by one, so a single run shows all the types and
    // formats that lose something.
    std::vector<std::string> lost;
    std::size_t types = 0;
    // Keeps messages printed while nodes are made and read out of the test output. The loops must
    // not return early, for instance through an ASSERT, or this capture would stay open for the
    // next test.
    testing::internal::CaptureStdout();
    for (const std::string& cls : GableNode::allClassesNames()) {
        for (const std::string& type : GableNode::visibleClassTypes(cls)) {
            // Filled once per type and written in each format, so the four results are compared
            // with the same node.
            GableNode::Ptr node = filledNode(cls, type, "probe " + awkwardText, folder.string(), 2);
            if (!node) {
                lost.push_back(cls + " " + type + " cannot be made");
                continue;
            }
            ++types;
            for (const char* format : {"lyxml", "lybin", "lyxmlz", "lybinz"}) {
                // Declared inside the loop so that the message of one format can't appear under
                // the next.
                std::string error;
                GableNode::Ptr back = writtenAndReadBack(*node, format, &error);
                if (!back) {
                    lost.push_back(std::string(format) + ": " + cls + " " + type + " does not read back: " + error);
                    continue;
                }
                std::vector<std::string> found;
                differences(*node, *back, format, found);
                lost.insert(lost.end(), found.begin(), found.end());
            }
        }
    }
    testing::internal::GetCapturedStdout();
    // Guards against a pass with an empty or nearly empty registry, where no losses would be found
    // either.
    EXPECT_GT(types, 150u);
    std::string all;
    for (const std::string& line : lost)
        all += line + "\n";
    EXPECT_TRUE(lost.empty()) << lost.size() << " losses:\n" << all;
}

TEST_F(BuiltInDescription, ClassesOfTheEngineListingBehaveAsDescribed)
{
    EXPECT_EQ(GableNode::classMask("postprocessing"), GableNode::classMask("output"));
    EXPECT_TRUE(GableNode::isValidClass("postprocessing"));
    // The class name is valid and shares its mask with output, but this type is not registered
    // under it.
    EXPECT_FALSE(GableNode::isRegistered("postprocessing", "rgbimage"));
    EXPECT_EQ(GableNode::classMask("geometry"), 2u);

    // A spectrum set where a material is expected becomes a generic material
    // holding a Lambertian BSDF whose diffuse filter shader holds the spectrum.
    GableNode::Ptr spectrum = GableNode::createObject("spectrum", "", "red", false);
    ASSERT_TRUE(spectrum);
    // The mask says which class is wanted. The checks below follow the chain that the conversion
    // builds around the spectrum, and each ASSERT comes before the pointer is used.
    GableNode::ConstPtr material = GableNode::smartConversion(spectrum, GableNode::classMask("material"));
    ASSERT_TRUE(material);
    EXPECT_EQ(material->typeName, "generic");
    GableNode::ConstPtr bsdf = material->getChild("bsdf", "bsdf");
    ASSERT_TRUE(bsdf);
    EXPECT_EQ(bsdf->typeName, "lambertian");
    GableNode::ConstPtr diffuse = bsdf->getChild("filtershader", "diffuse");
    ASSERT_TRUE(diffuse);
    GableNode::ConstPtr inner = diffuse->getChild("spectrum", "spectrum");
    ASSERT_TRUE(inner);
    // Only the type is compared, so the test leaves open whether the chain holds the same object
    // or a copy.
    EXPECT_EQ(inner->typeName, spectrum->typeName);
}
