// The CAD-import bridge through its exports alone, as the engine's CAD reader
// uses it.
#include "xcad/xcad.h"

#include "tests/common/testtmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{

// The trailing slash lets a test append a bare file name. The macro has to expand to a string
// literal, because it is turned straight into a std::string.
const std::string fixtures = std::string(GABLE_TEST_SOURCE_DIR) + "/fixtures/";

// Turns each char into one wchar_t with no decoding, so it suits ASCII paths. A two-byte UTF-8
// letter would come out as two wide characters, which is why the test with a non-ASCII name builds
// its wide string itself.
std::wstring wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// The buffer has exactly the capacity the bridge may fill and starts full of '#', so the text ends
// where the bridge wrote its terminator and not at a zero that was there before. The checks are
// EXPECT, since a gtest ASSERT cannot stand in a function that returns a value.
std::wstring errorText(int status)
{
    std::vector<wchar_t> buffer(XCAD_ERROR_TEXT_CAPACITY, L'#');
    EXPECT_EQ(xcad_typeError(status, buffer.data()), 0);
    return std::wstring(buffer.data());
}

// The kit for one test; stopped at the end.
struct Kit
{
    Kit()
    {
        // Starts at -1 so that the 0 expected below proves the start call wrote the status.
        int status = -1;
        api = xcad_StartAPIW(L".", &status);
        EXPECT_NE(api, nullptr);
        EXPECT_EQ(status, 0);
    }
    // The running kit is shared by the whole process, as xcad_GetAPI shows, so it has to be
    // stopped before the next test begins. Tests that also use a TempFolder declare it before the
    // Kit; locals are destroyed in reverse order, so the kit stops while the folder still exists.
    ~Kit() { xcad_StopAPI(api, 1); }
    xcad_API api = nullptr;
};

// Owns a folder for one test and removes it with everything in it at scope end. Files written here
// must not be needed after the object is gone.
struct TempFolder
{
    TempFolder() : path(makeTestFolder("xcad")) {}
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string file = path + "/" + name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before its path is returned. Binary mode and the string's own length
        // keep zero bytes and line ends as given, which the binary STL test needs.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    std::string path;
};

// Opens a file; the document cell is returned in any case.
xcad_MainDocPtr open(xcad_API api, const std::string& path, int& status)
{
    // The cell exists before the outcome is known, so the caller must pass it to
    // xcad_deleteDocument after a failed open too. BadFilesGiveStatusAndEmptyDocument relies on
    // getting it back to see that it stayed empty.
    xcad_MainDocPtr doc = xcad_createDocument();
    status = xcad_OpenDocumentW(api, wide(path).c_str(), doc);
    return doc;
}

// The handle returned is a reference of its own, which the caller gives back with
// xcad_deleteComponent. A null child marks the test as failed but does not stop it.
xcad_ComponentPtr child(xcad_ComponentPtr c, int index)
{
    xcad_ComponentPtr r = xcad_Component_GetChild(c, index);
    EXPECT_NE(r, nullptr) << "child " << index;
    return r;
}

}  // namespace

// Runs the exports on null handles through one table: functions that return a status are expected
// to give -1003, and value getters give 0. Pointer getters and functions with out parameters do
// not fit the table and are checked one by one after it.
TEST(XcadBridge, NullHandlesGiveNeutralValuesAndStatus)
{
    struct Case
    {
        const char* name;
        // Returning double lets int, float and double results share one table. The conversion of
        // small integers such as -1003 is exact, so the comparison with == holds.
        std::function<double()> call;
        double expected;
    };
    const Case cases[] = {
        {"SetSchemaDir", [] { return xcad_SetSchemaDir(nullptr, "Schema"); }, -1003},
        {"SetLogFile", [] { return xcad_SetLogFile(nullptr, "log"); }, -1003},
        {"OpenDocumentW api", [] {
             // A real cell is passed so that the missing api is the sole reason for the status.
             // The result is kept in s because the cell must be deleted before returning.
             xcad_MainDocPtr d = xcad_createDocument();
             const int s = xcad_OpenDocumentW(nullptr, L"x.json", d);
             xcad_deleteDocument(d);
             return s; }, -1003},
        {"OpenDocumentW cell", [] {
             // The reverse case: a real kit and no cell. The kit is stopped inside the lambda so
             // that it does not stay running for the table's later entries or for the next test.
             int st = 0;
             xcad_API api = xcad_StartAPIW(L".", &st);
             const int s = xcad_OpenDocumentW(api, L"x.json", nullptr);
             xcad_StopAPI(api, 1);
             return s; }, -1003},
        {"OpenDocument api", [] {
             xcad_MainDocPtr d = xcad_createDocument();
             const int s = xcad_OpenDocument(nullptr, "x.json", d);
             xcad_deleteDocument(d);
             return s; }, -1003},
        {"GetColorInTable", [] { return xcad_GetColorInTable(nullptr, 0, nullptr, nullptr, nullptr, nullptr); }, -1003},
        {"get_normal", [] { return xcad_get_normal(nullptr, 0, nullptr, nullptr, nullptr, 1); }, -1003},
        {"get_color", [] { return xcad_get_color(nullptr, 0, nullptr, nullptr, nullptr, nullptr); }, -1003},
        {"GetNumColorInTable", [] { return xcad_GetNumColorInTable(nullptr); }, 0},
        {"GetCurrentLayer", [] { return xcad_GetCurrentLayer(nullptr); }, 0},
        {"get_nb_vertices", [] { return xcad_get_nb_vertices(nullptr); }, 0},
        {"has_colors", [] { return xcad_has_colors(nullptr); }, 0},
        {"has_normals", [] { return xcad_has_normals(nullptr); }, 0},
        {"has_texcoords", [] { return xcad_has_texcoords(nullptr); }, 0},
        {"GetUTexture", [] { return xcad_GetUTexture(nullptr, 0); }, 0},
        {"GetVTexture", [] { return xcad_GetVTexture(nullptr, 0); }, 0},
        {"int32Tabsize", [] { return xcad_int32Tabsize(nullptr); }, 0},
        {"getInt32TabElement", [] { return xcad_getInt32TabElement(nullptr, 0); }, 0},
        {"texture_u_offset", [] { return xcad_get_texture_u_offset(nullptr); }, 0},
        {"texture_u_scale", [] { return xcad_get_texture_u_scale(nullptr); }, 0},
        {"texture_v_offset", [] { return xcad_get_texture_v_offset(nullptr); }, 0},
        {"texture_v_scale", [] { return xcad_get_texture_v_scale(nullptr); }, 0},
        {"GetSemiAngleY", [] { return xcad_GetSemiAngleY(nullptr); }, 0},
        {"EnableXmtReader", [] { return xcad_EnableXmtReader(); }, 0},
        {"EndDocument", [] { return xcad_EndDocument(nullptr, nullptr); }, -1003},
        {"ReadComponent", [] { return xcad_ReadComponent(nullptr, nullptr, nullptr); }, -1003},
        {"EndComponent", [] { return xcad_EndComponent(nullptr, nullptr); }, -1003},
        {"tess_BodyToMeshes", [] { return xcad_tess_BodyToMeshes(nullptr, nullptr, nullptr); }, -1003},
        {"get_vertex", [] { return xcad_get_vertex(nullptr, 0, nullptr, nullptr, nullptr); }, -1003},
        {"get_textcoords", [] { return xcad_get_textcoords(nullptr, 0, nullptr, nullptr); }, -1003},
        {"compute_bb", [] { return xcad_compute_bb(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, -1003},
        {"ComponentType", [] { return xcad_ComponentType(nullptr); }, 0},
        {"ComponentAvailability", [] { return xcad_ComponentAvailability(nullptr); }, 0},
        {"Component_GetID", [] { return xcad_Component_GetID(nullptr); }, 0},
        {"Component_GetNumChildren", [] { return xcad_Component_GetNumChildren(nullptr); }, 0},
        {"GetDefaultChildInCatalog", [] { return xcad_GetDefaultChildInCatalog(nullptr); }, 0},
        {"GetConceptionUnitScale", [] { return xcad_GetConceptionUnitScale(nullptr); }, 0},
        {"GetNodeType", [] { return xcad_GetNodeType(nullptr); }, 0},
        {"Node_GetID", [] { return xcad_Node_GetID(nullptr); }, 0},
        {"Node_GetNumChildren", [] { return xcad_Node_GetNumChildren(nullptr); }, 0},
        {"GetBlankedStatus", [] { return xcad_GetBlankedStatus(nullptr); }, 0},
        {"GetColorId", [] { return xcad_GetColorId(nullptr); }, 0},
        {"GetInfiniteGeometryFlag", [] { return xcad_GetInfiniteGeometryFlag(nullptr); }, 0},
        {"get_nb_mesh_face", [] { return xcad_get_nb_mesh_face(nullptr); }, 0},
        {"get_nbtriangles", [] { return xcad_get_nbtriangles(nullptr); }, 0},
        {"get_face_icolor", [] { return xcad_get_face_icolor(nullptr); }, 0},
        {"meshTabsize", [] { return xcad_meshTabsize(nullptr); }, 0},
        {"getXcomponent", [] { return xcad_getXcomponent(nullptr, 0); }, 0},
        {"transform_get", [] { return xcad_transform_get(nullptr, 0, 0); }, 0},
        {"GetSemiWidth", [] { return xcad_GetSemiWidth(nullptr); }, 0},
        {"GetSemiAngleX", [] { return xcad_GetSemiAngleX(nullptr); }, 0},
        {"ProjectionType", [] { return xcad_ProjectionType(nullptr); }, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.name;

    // Empty cells behave as null handles.
    xcad_MainDocPtr doc = xcad_createDocument();
    EXPECT_EQ(xcad_RootComponent(doc), nullptr);
    xcad_ComponentPtr emptyComponent = reinterpret_cast<xcad_ComponentPtr>(xcad_createNode());
    // Kind 1 has a text when the handle holds a component, as ReaderNamesAndComponentKindTexts
    // shows. Null here comes from the cell being empty, not from the kind.
    EXPECT_EQ(xcad_ComponentTypeEnumToString(emptyComponent, 1), nullptr);
    xcad_deleteComponent(emptyComponent);
    xcad_NodePtr node = xcad_createNode();
    EXPECT_EQ(xcad_GetNodeType(node), 0);
    EXPECT_EQ(xcad_Node_GetChild(node, 0), nullptr);
    EXPECT_EQ(xcad_GetDtk_MeshPtr(node), nullptr);
    EXPECT_EQ(xcad_Node_Name(node), nullptr);
    xcad_deleteNode(node);
    xcad_deleteDocument(doc);

    // Handle getters and out-parameter functions: null, and outs untouched.
    EXPECT_EQ(xcad_Component_GetChild(nullptr, 0), nullptr);
    EXPECT_EQ(xcad_Component_Name(nullptr), nullptr);
    EXPECT_EQ(xcad_Component_GetInfos(nullptr), nullptr);
    EXPECT_EQ(xcad_TransformationMatrix(nullptr), nullptr);
    EXPECT_EQ(xcad_GetRenderInfosName(nullptr), nullptr);
    EXPECT_EQ(xcad_GetTexture(nullptr), nullptr);
    EXPECT_EQ(xcad_get_texture_path(nullptr), nullptr);
    EXPECT_EQ(xcad_get_texture_transform(nullptr), nullptr);
    EXPECT_EQ(xcad_get_mesh_face(nullptr, 0), nullptr);
    EXPECT_EQ(xcad_get_triangle_indices(nullptr, 0), nullptr);
    EXPECT_EQ(xcad_explode(nullptr), nullptr);
    EXPECT_EQ(xcad_mult(nullptr, nullptr), nullptr);
    EXPECT_EQ(xcad_ComponentTypeEnumToString(nullptr, 0), nullptr);
    EXPECT_EQ(xcad_get_face_name(nullptr), nullptr);
    // Four calls in a row get the same variables. If one of them wrote zeros, the sum would drop
    // below 3 * 7 = 21. This differs from an index out of range on a live mesh, where
    // xcad_get_vertex does set its outs to 0.
    double x = 7, y = 7, z = 7;
    xcad_getOrigin(nullptr, &x, &y, &z);
    xcad_OriginPoint(nullptr, &x, &y, &z);
    xcad_get_triangle_normal(nullptr, 0, &x, &y, &z);
    xcad_get_triangle_vertex(nullptr, 0, 0, &x, &y, &z);
    EXPECT_EQ(x + y + z, 21);
    int r = 7, g = 7, b = 7;
    xcad_GetColor(nullptr, &r, &g, &b);
    xcad_get_face_color(nullptr, &r, &g, &b);
    EXPECT_EQ(r + g + b, 21);
    // These calls return nothing to compare; the test passes if they come back without a crash.
    xcad_StopAPI(nullptr, 1);
    xcad_ActivateNewFdtRead(nullptr);
    // Releases accept null.
    xcad_deleteDocument(nullptr);
    xcad_deleteComponent(nullptr);
    xcad_deleteMeshTab(nullptr);
    xcad_deleteInt32Tab(nullptr);
    xcad_deleteTransfo(nullptr);
}

// xcad_mult(a, b) must equal applying b and then a. The product is checked against points mapped
// by hand, where a placement sends p to origin + scale * (x * p0 + y * p1 + z * p2).
TEST(XcadBridge, MultComposesSecondFirstThenFirst)
{
    // Both transforms built through the kit's own placements: a fixture with
    // two placed components.
    TempFolder tmp;
    // The first placement is a quarter turn about Z, the second a quarter turn about X. Turns
    // about different axes do not commute, so a swapped order would show. The scales 2 and 0.5
    // multiply to 1, which the comparison below uses.
    const std::string file = tmp.write("t.json", R"({"root": {"kind": 3, "children": [
      {"kind": 0, "placement": {"x": [0, 1, 0], "y": [-1, 0, 0], "z": [0, 0, 1],
                                "origin": [1, 2, 3], "scale": 2}},
      {"kind": 0, "placement": {"x": [1, 0, 0], "y": [0, 0, 1], "z": [0, -1, 0],
                                "origin": [-4, 5, 0.5], "scale": 0.5}}]}})");
    Kit kit;
    int status = -1;
    xcad_MainDocPtr doc = open(kit.api, file, status);
    ASSERT_EQ(status, 0);
    xcad_ComponentPtr root = xcad_RootComponent(doc);
    xcad_ComponentPtr ca = child(root, 0);
    xcad_ComponentPtr cb = child(root, 1);
    xcad_transfo a = xcad_TransformationMatrix(ca);
    xcad_transfo b = xcad_TransformationMatrix(cb);

    // Sums over the axes for each coordinate r, since A is indexed by axis first. out must not be
    // the same array as p, because out[r] is written while p is still being read.
    auto apply = [](const double A[3][3], const double o[3], double s, const double p[3], double out[3]) {
        for (int r = 0; r < 3; ++r)
            out[r] = o[r] + s * (A[0][r] * p[0] + A[1][r] * p[1] + A[2][r] * p[2]);
    };
    // Axes by hand: A[axis][coordinate].
    const double Aa[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, oa[3] = {1, 2, 3};
    const double Ab[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, ob[3] = {-4, 5, 0.5};

    // The product is a new transform that belongs to the test; the loop near the end releases it
    // together with the others.
    xcad_transfo ab = xcad_mult(a, b);
    ASSERT_NE(ab, nullptr);
    double A[3][3], o[3];
    for (int k = 0; k < 3; ++k)
    {
        A[0][k] = xcad_getXcomponent(ab, k);
        A[1][k] = xcad_getYcomponent(ab, k);
        A[2][k] = xcad_getZcomponent(ab, k);
    }
    xcad_getOrigin(ab, &o[0], &o[1], &o[2]);
    // The zero point shows the origin alone, the three unit points show one axis at a time, and
    // the last point mixes all of them.
    const double points[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, -2, 7}};
    for (const auto& p : points)
    {
        double viaB[3], expected[3], got[3];
        // For p = (3, -2, 7), b gives (-4 + 1.5, 5 - 3.5, 0.5 - 1) = (-2.5, 1.5, -0.5), and a then
        // gives (1 - 3, 2 - 5, 3 - 1) = (-2, -3, 2). The composed transform must reach the same
        // point in one step.
        apply(Ab, ob, 0.5, p, viaB);
        apply(Aa, oa, 2.0, viaB, expected);
        apply(A, o, 1.0, p, got);
        // The composed scale is 2 * 0.5 = 1, so the axes alone map the point.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(got[k], expected[k], 1e-12) << "point " << p[0] << "," << p[1] << "," << p[2];
    }

    // Order matters: b after a is another transform.
    xcad_transfo ba = xcad_mult(b, a);
    // Here a's origin (1, 2, 3) goes through b: its turn gives (1, -3, 2), and with scale 0.5 and
    // origin (-4, 5, 0.5) the result is (-3.5, 3.5, 1.5). In the other order the origin is (-9,
    // -6, 4).
    double obaX = 0, obaY = 0, obaZ = 0;
    xcad_getOrigin(ba, &obaX, &obaY, &obaZ);
    EXPECT_NEAR(obaX, -4 + 0.5 * 1, 1e-12);
    EXPECT_NEAR(obaY, 5 + 0.5 * -3, 1e-12);
    EXPECT_NEAR(obaZ, 0.5 + 0.5 * 2, 1e-12);

    // Identity on the left keeps the transform; scales multiply.
    xcad_transfo id = xcad_createTransfo();
    xcad_transfo ia = xcad_mult(id, a);
    xcad_transfo aa = xcad_mult(a, a);
    // Compared with == and not with a tolerance, since multiplying by 1 and adding 0 leaves these
    // values exact.
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(xcad_getXcomponent(ia, k), Aa[0][k]);
        EXPECT_EQ(xcad_getYcomponent(ia, k), Aa[1][k]);
        EXPECT_EQ(xcad_getZcomponent(ia, k), Aa[2][k]);
    }
    xcad_getOrigin(aa, &o[0], &o[1], &o[2]);
    // origin a + 2 * R(1, 2, 3) with R the quarter turn: (1, 2, 3) + 2 * (-2, 1, 3)
    EXPECT_NEAR(o[0], -3, 1e-12);
    EXPECT_NEAR(o[1], 4, 1e-12);
    EXPECT_NEAR(o[2], 9, 1e-12);
    // One missing operand is enough for a null result, on either side, so these two calls leave
    // nothing to release.
    EXPECT_EQ(xcad_mult(a, nullptr), nullptr);
    EXPECT_EQ(xcad_mult(nullptr, a), nullptr);

    // These five came from xcad_mult and xcad_createTransfo. The transforms a and b were taken
    // from components and are not released here; they are used while ca and cb are still held, so
    // the components are deleted afterwards.
    for (xcad_transfo t : {ab, ba, id, ia, aa})
        xcad_deleteTransfo(t);
    xcad_deleteComponent(ca);
    xcad_deleteComponent(cb);
    xcad_deleteComponent(root);
    EXPECT_EQ(xcad_EndDocument(kit.api, doc), 0);
    xcad_deleteDocument(doc);
}

// Builds one camera node per case, reads them back in the same order and compares the angles.
// Half-sizes 2 and 1 with focus 2 give atan(2 / 2) = pi/4 and atan(1 / 2).
TEST(XcadBridge, SemiAnglesAreAtanOfHalfSizesOverFocusAndZeroWhenDegenerate)
{
    struct Case
    {
        double w, h, f, expectedX, expectedY;
    };
    // One degenerate value makes both angles 0: a zero width clears the Y angle as well, although
    // its height and focus are usable. A negative focus counts as degenerate too and does not give
    // a negative angle. The last case, 9e-9, lies just under the limit that the third case meets
    // exactly.
    const Case cases[] = {
        {2, 1, 2, M_PI / 4, std::atan(0.5)},
        {200, 150, 1000, std::atan(0.2), std::atan(0.15)},
        {1e-8, 1e-8, 1e-8, M_PI / 4, M_PI / 4},  // "below 1e-8" is degenerate, 1e-8 is not
        {2, 1, 0, 0, 0},
        {0, 1, 2, 0, 0},
        {2, 0, 2, 0, 0},
        {2, 1, -5, 0, 0},
        {2, 1, 9e-9, 0, 0},
    };
    std::string nodes;
    for (const Case& c : cases)
    {
        char buf[256];
        // Seventeen significant digits carry a double through text and back unchanged. With fewer,
        // 1e-8 might be read as a slightly different number and land on the wrong side of the
        // limit, and the exact focus comparison below could fail. The comma goes before every
        // object except the first, when nodes is still empty.
        std::snprintf(buf, sizeof buf,
                      R"(%s{"kind": "camera", "camera": {"semiWidth": %.17g, "semiHeight": %.17g, "focus": %.17g}})",
                      nodes.empty() ? "" : ",", c.w, c.h, c.f);
        nodes += buf;
    }
    TempFolder tmp;
    const std::string file = tmp.write("cams.json", R"({"root": {"kind": 1, "nodes": {"kind": "group", "children": [)" +
                                                        nodes + "]}}}");
    Kit kit;
    int status = -1;
    xcad_MainDocPtr doc = open(kit.api, file, status);
    ASSERT_EQ(status, 0) << std::string(errorText(status).begin(), errorText(status).end());
    xcad_ComponentPtr root = xcad_RootComponent(doc);
    xcad_NodePtr top = xcad_createNode();
    // Fills the cell with the component's construction tree. The children can be asked for only
    // after this, and the asserted count protects the index loop that follows.
    ASSERT_EQ(xcad_ReadComponent(kit.api, root, top), 0);
    ASSERT_EQ(xcad_Node_GetNumChildren(top), static_cast<int>(std::size(cases)));
    for (size_t k = 0; k < std::size(cases); ++k)
    {
        xcad_NodePtr n = xcad_Node_GetChild(top, static_cast<int>(k));
        EXPECT_EQ(xcad_GetNodeType(n), 11);
        xcad_CameraPtr cam = xcad_GetDtk_CameraPtr(n);
        ASSERT_NE(cam, nullptr);
        // The angles are computed, so a few units in the last place are allowed. The focus is
        // handed back as stored and is compared exactly.
        EXPECT_DOUBLE_EQ(xcad_GetSemiAngleX(cam), cases[k].expectedX) << "case " << k;
        EXPECT_DOUBLE_EQ(xcad_GetSemiAngleY(cam), cases[k].expectedY) << "case " << k;
        EXPECT_EQ(xcad_GetFocusDistance(cam), cases[k].f);
        xcad_deleteCamera(cam);
        xcad_deleteNode(n);
    }
    EXPECT_EQ(xcad_EndComponent(kit.api, root), 0);
    xcad_deleteNode(top);
    xcad_deleteComponent(root);
    xcad_deleteDocument(doc);
}

// Follows the path a reader takes: root, instance, prototype, construction tree, then mesh or
// body. The expected values mirror assembly.json, so a change to that fixture has to be made here
// as well.
TEST(XcadBridge, FixtureWalksFromRootComponentToMeshes)
{
    Kit kit;
    // Settings are made before the document is opened. The tessellator is started here too,
    // because the body further down is turned into meshes with it, and it is ended on the test's
    // last line.
    EXPECT_EQ(xcad_SetSchemaDir(kit.api, "./Schema"), 0);
    EXPECT_EQ(xcad_SetLogFile(kit.api, "kit.log"), 0);
    xcad_ActivateNewFdtRead(kit.api);
    ASSERT_EQ(xcad_tess_InitTesselation("tess_tmp", 0.05), 0);
    int status = -1;
    xcad_MainDocPtr doc = open(kit.api, fixtures + "assembly.json", status);
    ASSERT_EQ(status, 0);

    xcad_ComponentPtr root = xcad_RootComponent(doc);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(xcad_ComponentType(root), 3);
    EXPECT_STREQ(xcad_Component_Name(root), "Assembly");
    // Five children have indexes 0 to 4, so index 5 is the first one out of range and must give
    // null.
    ASSERT_EQ(xcad_Component_GetNumChildren(root), 5);
    EXPECT_EQ(xcad_Component_GetChild(root, 5), nullptr);

    // Two instances share one prototype object.
    xcad_ComponentPtr i1 = child(root, 0), i2 = child(root, 1);
    // An instance has the prototype as its child 0. The two instances yield the same ID, 10,
    // through separate handles, and both handles must be released.
    EXPECT_EQ(xcad_ComponentType(i1), 0);
    xcad_ComponentPtr p1 = child(i1, 0), p2 = child(i2, 0);
    EXPECT_EQ(xcad_Component_GetID(p1), 10);
    EXPECT_EQ(xcad_Component_GetID(p2), 10);
    EXPECT_EQ(xcad_ComponentType(p1), 1);
    EXPECT_DOUBLE_EQ(xcad_GetConceptionUnitScale(p1), 25.4);
    EXPECT_NE(xcad_ComponentAvailability(p1), 0);
    // The second instance is turned a quarter about Z: its X axis points along +Y and its Y axis
    // along -X. The second argument of the component getters picks the coordinate.
    xcad_transfo t2 = xcad_TransformationMatrix(i2);
    EXPECT_EQ(xcad_getXcomponent(t2, 1), 1);
    EXPECT_EQ(xcad_getYcomponent(t2, 0), -1);
    double ox = 0, oy = 0, oz = 0;
    xcad_getOrigin(t2, &ox, &oy, &oz);
    EXPECT_EQ(oy, 50);

    // The prototype's record: colour, material, texture.
    xcad_InfoPtr pinfo = xcad_Component_GetInfos(p1);
    EXPECT_EQ(xcad_GetColorId(pinfo), 3);
    EXPECT_STREQ(xcad_GetRenderInfosName(pinfo), "Steel");
    xcad_TextureInfosPtr tex = xcad_GetTexture(pinfo);
    xcad_deleteInfo(pinfo);  // the texture holds its own reference
    ASSERT_NE(tex, nullptr);
    const std::string texPath = xcad_get_texture_path(tex);
    // Written relative to the document, read from its folder.
    EXPECT_EQ(texPath, (std::filesystem::path(fixtures) / "textures/steel.png").lexically_normal().string());
    xcad_TextureTransform tt = xcad_get_texture_transform(tex);
    // The arguments are column, then row. This texture transform was given as rows, so its shift
    // of 0.5 and 0.25 sits in column 2 and column 3 stays 0. A transform given as a placement has
    // its origin in column 3 instead.
    EXPECT_EQ(xcad_transform_get(tt, 0, 0), 2);
    EXPECT_EQ(xcad_transform_get(tt, 2, 0), 0.5);  // element 2 of row 0
    EXPECT_EQ(xcad_transform_get(tt, 2, 1), 0.25);
    EXPECT_EQ(xcad_transform_get(tt, 3, 3), 1);
    EXPECT_EQ(xcad_transform_get(tt, 0, 3), 0);
    EXPECT_EQ(xcad_transform_get(tt, 3, 0), 0);  // given as rows: origin 0
    EXPECT_EQ(xcad_get_texture_u_scale(tex), 1);  // defaults
    EXPECT_EQ(xcad_get_texture_v_offset(tex), 0);
    xcad_DeleteTexture(tex);

    // Construction tree of the prototype.
    xcad_NodePtr top = xcad_createNode();
    // Opening the document is not enough to see the geometry: the prototype is read into the cell
    // here, and xcad_EndComponent closes the reading further down. The four children are the
    // plate, the boss, the hidden node and the datum.
    ASSERT_EQ(xcad_ReadComponent(kit.api, p1, top), 0);
    EXPECT_EQ(xcad_Node_GetID(top), 100);
    ASSERT_EQ(xcad_Node_GetNumChildren(top), 4);

    // Ready-made mesh.
    xcad_NodePtr plate = xcad_Node_GetChild(top, 0);
    // Node kinds as this test sees them: 2 holds a mesh and 1 holds a body. The getter for the
    // other kind returns null, so a caller can ask for both and use the one that answers.
    EXPECT_EQ(xcad_GetNodeType(plate), 2);
    EXPECT_STREQ(xcad_Node_Name(plate), "Plate");
    xcad_InfoPtr plateInfo = xcad_Node_GetInfos(plate);
    EXPECT_EQ(xcad_GetColorId(plateInfo), 5);
    EXPECT_EQ(xcad_GetBlankedStatus(plateInfo), 0);
    EXPECT_STREQ(xcad_GetRenderInfosName(plateInfo), "Paint");
    // A record can name a material and have no texture; null is then the normal answer and not an
    // error.
    EXPECT_EQ(xcad_GetTexture(plateInfo), nullptr);
    xcad_deleteInfo(plateInfo);
    xcad_MeshPtr mesh = xcad_GetDtk_MeshPtr(plate);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(xcad_GetDtk_BodyPtr(plate), nullptr);
    ASSERT_EQ(xcad_get_nb_mesh_face(mesh), 2);
    EXPECT_EQ(xcad_get_mesh_face(mesh, 2), nullptr);
    // Faces belong to the mesh and are not released on their own, so they must not be used after
    // xcad_deleteMesh.
    xcad_mesh_face top0 = xcad_get_mesh_face(mesh, 0), side = xcad_get_mesh_face(mesh, 1);
    EXPECT_EQ(xcad_get_nbtriangles(top0), 2);
    EXPECT_EQ(xcad_get_nbtriangles(side), 1);
    EXPECT_EQ(xcad_get_face_icolor(top0), 1);
    // -1 means the face has no colour index, which keeps it apart from index 0.
    EXPECT_EQ(xcad_get_face_icolor(side), -1);
    // Points at three vertex indexes. Triangle 1 is (0, 2, 3), the second half of a quad that
    // reuses two corners of the first half; the exploded count below depends on this sharing.
    const uint32_t* tri = xcad_get_triangle_indices(top0, 1);
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(tri[0], 0u);
    EXPECT_EQ(tri[1], 2u);
    EXPECT_EQ(tri[2], 3u);
    double nx = 0, ny = 0, nz = 0;
    xcad_get_triangle_normal(top0, 0, &nx, &ny, &nz);
    EXPECT_EQ(nx, 0);
    EXPECT_EQ(ny, 0);
    EXPECT_EQ(nz, 2);  // twice the area: not of unit length
    double x = 0, y = 0, z = 0;
    EXPECT_EQ(xcad_get_vertex(mesh, 2, &x, &y, &z), 0);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 1);
    float u = -1, v = -1;
    EXPECT_EQ(xcad_get_textcoords(mesh, 4, &u, &v), 0);
    EXPECT_EQ(u, 0.5f);
    EXPECT_EQ(v, 0.5f);
    // Index 5 is one past the last vertex. The outs start at 9, so the sum of 0 shows that a
    // failed lookup on a live mesh clears them.
    x = y = z = 9;
    EXPECT_NE(xcad_get_vertex(mesh, 5, &x, &y, &z), 0);
    EXPECT_EQ(x + y + z, 0);
    EXPECT_NE(xcad_get_textcoords(mesh, 5, &u, &v), 0);
    // The three smallest coordinates come first, then the three largest: slot 3 is the largest x
    // and slot 5 the largest z.
    double bb[6];
    EXPECT_EQ(xcad_compute_bb(mesh, &bb[0], &bb[1], &bb[2], &bb[3], &bb[4], &bb[5]), 0);
    EXPECT_EQ(bb[3], 2);
    EXPECT_EQ(bb[5], 1);

    // Exploded, no vertex is shared between faces and every index is in range.
    EXPECT_NE(xcad_explode(mesh), nullptr);
    // xcad_explode changed the mesh in place. The five shared vertices became seven: four for the
    // top face, whose two triangles still share corners, and three for the side. Counting stops at
    // the first failed lookup, which works because indexes run without gaps.
    int vertexCount = 0;
    while (xcad_get_vertex(mesh, vertexCount, &x, &y, &z) == 0)
        ++vertexCount;
    EXPECT_EQ(vertexCount, 4 + 3);
    // Remembers the first face that used a vertex, with -1 for none yet. A second face claiming
    // the same vertex fails the check.
    std::vector<int> faceOf(vertexCount, -1);
    for (int f = 0; f < xcad_get_nb_mesh_face(mesh); ++f)
    {
        // Faces and their index pointers are fetched again after the explode, since the mesh's
        // indexes have changed.
        xcad_mesh_face face = xcad_get_mesh_face(mesh, f);
        for (int t = 0; t < xcad_get_nbtriangles(face); ++t)
        {
            const uint32_t* ids = xcad_get_triangle_indices(face, t);
            for (int k = 0; k < 3; ++k)
            {
                // Has to come first and has to be an ASSERT: the index is used on faceOf in the
                // next line, and a value out of range would read past the vector.
                ASSERT_LT(ids[k], static_cast<uint32_t>(vertexCount));
                EXPECT_TRUE(faceOf[ids[k]] == -1 || faceOf[ids[k]] == f);
                faceOf[ids[k]] = f;
            }
        }
    }
    // The side face's second corner is the vertex (0, 0, 1) with uv (0.5, 0.5).
    const uint32_t* sideTri = xcad_get_triangle_indices(xcad_get_mesh_face(mesh, 1), 0);
    EXPECT_EQ(xcad_get_vertex(mesh, static_cast<int>(sideTri[1]), &x, &y, &z), 0);
    EXPECT_EQ(z, 1);
    EXPECT_EQ(xcad_get_textcoords(mesh, static_cast<int>(sideTri[1]), &u, &v), 0);
    EXPECT_EQ(u, 0.5f);
    xcad_deleteMesh(mesh);
    xcad_deleteNode(plate);

    // A body tessellates into meshes held by the table.
    xcad_NodePtr boss = xcad_Node_GetChild(top, 1);
    EXPECT_EQ(xcad_GetNodeType(boss), 1);
    EXPECT_EQ(xcad_GetDtk_MeshPtr(boss), nullptr);
    xcad_BodyPtr body = xcad_GetDtk_BodyPtr(boss);
    ASSERT_NE(body, nullptr);
    xcad_MeshTab tab = xcad_createMeshTab();
    xcad_Int32Tab ints = xcad_createInt32Tab();
    // Without the integer table the call is refused before any mesh is added, so the table is
    // still empty and can be used for the real call.
    EXPECT_EQ(xcad_tess_BodyToMeshes(body, tab, nullptr), -1003);
    EXPECT_EQ(xcad_meshTabsize(tab), 0);
    // Must be set before tessellating, because the normals are made along with the mesh. The
    // has_normals check below depends on it.
    xcad_tess_ComputeNormalesFromSurface(1);
    ASSERT_EQ(xcad_tess_BodyToMeshes(body, tab, ints), 0);
    ASSERT_EQ(xcad_meshTabsize(tab), 1);
    EXPECT_EQ(xcad_int32Tabsize(ints), 1);
    // One integer is added beside the one mesh. Since 0 is also the answer beyond the table, a
    // caller has to compare the index with xcad_int32Tabsize to tell the two apart.
    EXPECT_EQ(xcad_getInt32TabElement(ints, 0), 0);
    EXPECT_EQ(xcad_getInt32TabElement(ints, 1), 0);  // beyond the table
    // The piece is held by the table and is not released by itself. Everything read from it comes
    // before xcad_deleteMeshTab.
    xcad_MeshPtr piece = xcad_getMeshTabElement(tab, 0);
    EXPECT_EQ(xcad_get_nb_mesh_face(piece), 1);
    // Normals from the surface: the flat triangle's unit normal at every vertex.
    ASSERT_TRUE(xcad_has_normals(piece));
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(xcad_get_normal(piece, k, &x, &y, &z, 0), 0);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
        EXPECT_EQ(z, 1);
    }
    EXPECT_EQ(xcad_get_face_icolor(xcad_get_mesh_face(piece, 0)), 2);
    EXPECT_EQ(xcad_get_vertex(piece, 1, &x, &y, &z), 0);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(z, 2);
    EXPECT_NE(xcad_get_textcoords(piece, 0, &u, &v), 0);  // no uvs in this mesh
    xcad_deleteMeshTab(tab);
    xcad_deleteInt32Tab(ints);
    xcad_deleteBody(body);
    xcad_deleteNode(boss);

    // Blanked and infinite records.
    xcad_NodePtr hidden = xcad_Node_GetChild(top, 2), datum = xcad_Node_GetChild(top, 3);
    xcad_InfoPtr hi = xcad_Node_GetInfos(hidden), di = xcad_Node_GetInfos(datum);
    EXPECT_EQ(xcad_GetBlankedStatus(hi), 1);
    EXPECT_EQ(xcad_GetInfiniteGeometryFlag(di), 1);
    // A record without a colour index gives -1, and one without a material gives a null name,
    // whereas a null handle gives 0 for the index.
    EXPECT_EQ(xcad_GetColorId(hi), -1);
    EXPECT_EQ(xcad_GetRenderInfosName(hi), nullptr);
    for (xcad_InfoPtr i : {hi, di})
        xcad_deleteInfo(i);
    for (xcad_NodePtr n : {hidden, datum})
        xcad_deleteNode(n);
    EXPECT_EQ(xcad_EndComponent(kit.api, p1), 0);
    xcad_deleteNode(top);

    // Catalog, unavailable prototype, camera.
    xcad_ComponentPtr cat = child(root, 2);
    EXPECT_EQ(xcad_ComponentType(cat), 2);
    // The default is a child index, so 1 refers to the child fetched below as "Large". A component
    // that is not a catalog answers -1, because 0 would name a real child.
    EXPECT_EQ(xcad_GetDefaultChildInCatalog(cat), 1);
    EXPECT_EQ(xcad_GetDefaultChildInCatalog(root), -1);
    xcad_ComponentPtr large = child(cat, 1);
    EXPECT_STREQ(xcad_Component_Name(large), "Large");
    xcad_ComponentPtr missing = child(root, 3);
    // Availability can be checked before reading. Reading such a component returns a nonzero
    // status and leaves the cell empty, with node type 0, but the cell still has to be deleted.
    EXPECT_EQ(xcad_ComponentAvailability(missing), 0);
    xcad_NodePtr none = xcad_createNode();
    EXPECT_NE(xcad_ReadComponent(kit.api, missing, none), 0);
    EXPECT_EQ(xcad_GetNodeType(none), 0);
    xcad_deleteNode(none);
    xcad_ComponentPtr views = child(root, 4);
    xcad_NodePtr camNode = xcad_createNode();
    // Here the component's top node is itself the camera, with no group around it, so the camera
    // is taken straight from the cell.
    ASSERT_EQ(xcad_ReadComponent(kit.api, views, camNode), 0);
    xcad_CameraPtr cam = xcad_GetDtk_CameraPtr(camNode);
    EXPECT_EQ(xcad_ProjectionType(cam), 2);
    xcad_OriginPoint(cam, &x, &y, &z);
    EXPECT_EQ(y, -1000);
    xcad_UpVector(cam, &x, &y, &z);
    EXPECT_EQ(z, 1);
    EXPECT_EQ(xcad_GetSemiHeight(cam), 150);
    xcad_deleteCamera(cam);
    EXPECT_EQ(xcad_EndComponent(kit.api, views), 0);
    xcad_deleteNode(camNode);

    // Every handle counts as one reference, so p1 and p2 are both released although they stand for
    // the same prototype.
    for (xcad_ComponentPtr c : {i1, i2, p1, p2, cat, large, missing, views, root})
        xcad_deleteComponent(c);
    EXPECT_EQ(xcad_EndDocument(kit.api, doc), 0);
    // Ending the document empties the cell but does not free it; xcad_deleteDocument is still
    // needed.
    EXPECT_EQ(xcad_RootComponent(doc), nullptr);
    xcad_deleteDocument(doc);
    xcad_tess_EndTesselation();
}

// Releases parents before their parts, the reverse of the usual order, and then reads through the
// handles that remain. It fails if a handle merely points into its parent without holding a
// reference.
TEST(XcadBridge, HandlesKeepTheirObjectsAliveUntilReleased)
{
    Kit kit;
    int status = -1;
    xcad_MainDocPtr doc = open(kit.api, fixtures + "assembly.json", status);
    ASSERT_EQ(status, 0);
    xcad_ComponentPtr a = xcad_RootComponent(doc);
    // A second handle to the same root. Releasing a must not affect b, whose name is read near the
    // end.
    xcad_ComponentPtr b = xcad_RootComponent(doc);
    xcad_ComponentPtr inst = child(a, 0);
    xcad_ComponentPtr proto = child(inst, 0);
    xcad_NodePtr top = xcad_createNode();
    ASSERT_EQ(xcad_ReadComponent(kit.api, proto, top), 0);
    xcad_NodePtr plate = xcad_Node_GetChild(top, 0);
    xcad_MeshPtr mesh = xcad_GetDtk_MeshPtr(plate);
    xcad_InfoPtr info = xcad_Node_GetInfos(plate);
    // The text belongs to the record, so it stays readable after the node is gone and until info
    // is released below. The check on it must stay before that release.
    const char* material = xcad_GetRenderInfosName(info);
    // The document and every parent go first; what is still held stays valid
    // (under the address sanitizer a freed object would be reported here).
    xcad_EndDocument(kit.api, doc);
    xcad_deleteDocument(doc);
    xcad_deleteComponent(a);
    xcad_deleteNode(top);
    // The mesh and the record taken from this node outlive it, which the two checks further down
    // confirm.
    xcad_deleteNode(plate);
    xcad_deleteComponent(inst);
    xcad_deleteComponent(proto);
    EXPECT_STREQ(xcad_Component_Name(b), "Assembly");
    EXPECT_EQ(xcad_get_nb_mesh_face(mesh), 2);
    EXPECT_STREQ(material, "Paint");
    xcad_deleteInfo(info);
    xcad_deleteMesh(mesh);
    xcad_deleteComponent(b);
    // Nothing is left: the leak checker reports any reference not dropped.
}

// Shows that the process has one kit at a time: further starts join it, and a stop ends it for
// everyone who holds the handle.
TEST(XcadBridge, SecondStartReturnsTheRunningKitAndWritesItsStatus)
{
    // Holds only if the tests before this one stopped their kits, which the Kit destructor does
    // for them.
    EXPECT_EQ(xcad_GetAPI(), nullptr);
    int status = -1;
    xcad_API api = xcad_StartAPIW(L"/tmp", &status);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(xcad_GetAPI(), api);
    // Every further start, wide or narrow, answers the running kit and its status.
    int again = 77;
    // The different folder is accepted but starts nothing new. The value 77 is set before each
    // call so that reading 0 afterwards proves the status was written again.
    EXPECT_EQ(xcad_StartAPIW(L"/elsewhere", &again), api);
    EXPECT_EQ(again, 0);
    again = 77;
    EXPECT_EQ(xcad_StartAPI("/elsewhere", &again), api);
    EXPECT_EQ(again, 0);
    xcad_StopAPI(api, 1);
    EXPECT_EQ(xcad_GetAPI(), nullptr);
    again = 77;
    // After a stop, a new start must work. The handle is checked against null alone and not
    // against the old one, since a new kit might reuse the same address.
    xcad_API next = xcad_StartAPI(".", &again);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(again, 0);
    xcad_StopAPI(next, 1);
}

TEST(XcadBridge, ErrorTextNeverPassesTheBufferCapacity)
{
    Kit kit;
    // A missing file with a long, non-ASCII name: its text holds the path.
    std::wstring path = L"/nonexistent/\u00e9\U0001F600";
    // Six hundred extra letters make the message longer than the buffer and force it to be cut.
    // The two special characters take two and four bytes in UTF-8, so both longer encodings are
    // covered, and they stand early enough in the path to survive the cut.
    path.append(600, L'a');
    path += L".json";
    xcad_MainDocPtr doc = xcad_createDocument();
    const int status = xcad_OpenDocumentW(kit.api, path.c_str(), doc);
    EXPECT_NE(status, 0);
    EXPECT_EQ(xcad_RootComponent(doc), nullptr);
    xcad_deleteDocument(doc);

    // The 64 extra places are a guard zone. They start as '#', and one changed character there
    // means the bridge wrote past its capacity.
    std::vector<wchar_t> buffer(XCAD_ERROR_TEXT_CAPACITY + 64, L'#');
    EXPECT_EQ(xcad_typeError(status, buffer.data()), 0);
    EXPECT_EQ(buffer[XCAD_ERROR_TEXT_CAPACITY - 1], L'\0');
    for (size_t k = XCAD_ERROR_TEXT_CAPACITY; k < buffer.size(); ++k)
        ASSERT_EQ(buffer[k], L'#') << "written past the capacity at " << k;
    const std::wstring text(buffer.data());
    // The cut text uses the whole buffer: capacity minus one characters and then the terminator. A
    // shorter result would mean the path was not long enough to test the cut.
    EXPECT_EQ(text.size(), XCAD_ERROR_TEXT_CAPACITY - 1u);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the phrase.
    EXPECT_EQ(text.rfind(L"File not found", 0), 0u);
    // The wide path came through UTF-8 and back unchanged.
    EXPECT_NE(text.find(L"\u00e9\U0001F600aaa"), std::wstring::npos);

    // A short text ends with its terminator; a null buffer is ignored.
    EXPECT_EQ(errorText(0), L"No error");
    EXPECT_EQ(xcad_typeError(0, nullptr), 0);
}

// Each bad input must give a nonzero status with a readable text and leave the cell without a
// root. One kit serves the whole loop, so a failed open must not spoil the next.
TEST(XcadBridge, BadFilesGiveStatusAndEmptyDocument)
{
    TempFolder tmp;
    struct Case
    {
        const char* name;
        std::string path;
    };
    // The files are written while this table is built, so tmp has to be declared first. Per-vertex
    // arrays must match the vertex count: one vertex with no uvs, or with two normals, is
    // rejected. In the cycle, x has itself as a child and would expand without end. A colour
    // component may not exceed 255. The OBJ face names vertices 2 and 3 when one exists, and the
    // STL stops after its first vertex.
    const Case cases[] = {
        {"malformed fixture", fixtures + "malformed.json"},
        {"not JSON", tmp.write("bad.json", "{ \"root\": ")},
        {"no root", tmp.write("noroot.json", "{ \"format\": \"cadkit\" }")},
        {"wrong type", tmp.write("type.json", R"({"root": {"kind": "one"}})")},
        {"unknown reference", tmp.write("ref.json", R"({"root": {"kind": 0, "children": [{"ref": "x"}]}})")},
        {"cyclic reference", tmp.write("cycle.json", R"({"prototypes": {"x": {"kind": 0, "children": [{"ref": "x"}]}},
                                                         "root": {"ref": "x"}})")},
        {"uvs per vertex", tmp.write("uv.json", R"({"root": {"nodes": {"kind": "mesh", "mesh":
                                                   {"vertices": [[0,0,0]], "uvs": []}}}})")},
        {"normals per vertex", tmp.write("n.json", R"({"root": {"nodes": {"kind": "mesh", "mesh":
                                                   {"vertices": [[0,0,0]], "normals": [[0,0,1],[0,0,1]]}}}})")},
        {"colour component", tmp.write("c.json", R"({"colors": [[0, 0, 256]], "root": {}})")},
        {"texture placement", tmp.write("p.json", R"({"root": {"infos": {"renderInfos": {"texture":
                                                   {"transform": [[1, 0, 0], [0, 1, 0]]}}}}})")},
        {"unknown format", tmp.write("part.step", "ISO-10303-21;")},
        {"missing file", tmp.path + "/none.json"},
        {"folder", tmp.path},
        {"bad OBJ", tmp.write("bad.obj", "v 0 0 0\nf 1 2 3\n")},
        {"truncated STL", tmp.write("bad.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n")},
    };
    // Both readers are turned on before the kit starts, so the OBJ and STL cases test broken
    // content and not a reader that is off.
    xcad_EnableObjReader();
    xcad_EnableStlReader();
    Kit kit;
    for (const Case& c : cases)
    {
        // Starts at 0, unlike in the other tests, because a nonzero status is expected here and
        // must come from the open call.
        int status = 0;
        xcad_MainDocPtr doc = open(kit.api, c.path, status);
        EXPECT_NE(status, 0) << c.name;
        EXPECT_EQ(xcad_RootComponent(doc), nullptr) << c.name;
        EXPECT_FALSE(errorText(status).empty()) << c.name;
        // Ending a document that never opened is no error, so a caller can use the same cleanup
        // after success and failure.
        EXPECT_EQ(xcad_EndDocument(kit.api, doc), 0);
        xcad_deleteDocument(doc);
    }
    const std::wstring text = errorText(13);
    EXPECT_NE(text.find(L"malformed"), std::wstring::npos);
}

// Opens small files made on the spot. An OBJ becomes a component with one node per object, while
// an STL has its mesh directly in the top node.
TEST(XcadBridge, ObjAndStlOpenThroughTheirReaders)
{
    TempFolder tmp;
    // Has to sit beside the OBJ, which names it without a folder. The -s option and its three
    // numbers stand before the image name, so the reader must skip them to find the path.
    tmp.write("parts.mtl", "newmtl Red\nKd 1 0 0\nnewmtl Wood\nmap_Kd -s 1 1 1 maps/wood.png\n");
    // The quad's corners pair each position with a uv. The second face counts back from the last
    // vertex: with four vertices, -4, -3 and -1 are the first, second and fourth.
    const std::string obj = tmp.write("parts.obj",
                                      "mtllib parts.mtl\n"
                                      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                      "o Panel\nusemtl Wood\nf 1/1 2/2 3/3 4/4\n"
                                      "o Edge\nusemtl Red\nf -4 -3 -1\n");
    // Binary STL: two triangles.
    std::string stl(80, ' ');
    // A binary STL is an 80-byte header, a 4-byte count and 50 bytes per triangle, here 184 bytes
    // in all. The numbers are copied in the machine's own byte order, which matches the format on
    // little-endian machines.
    const uint32_t count = 2;
    stl.append(reinterpret_cast<const char*>(&count), 4);
    for (uint32_t t = 0; t < count; ++t)
    {
        // Normal first, then three corners. The last number is the z of the third corner, so the
        // two triangles differ. The two zero bytes added after it are the attribute field, without
        // which the next record would be read from the wrong place.
        const float rec[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, static_cast<float>(t)};
        stl.append(reinterpret_cast<const char*>(rec), sizeof rec);
        stl.append(2, '\0');
    }
    const std::string binStl = tmp.write("b.stl", stl);
    const std::string asciiStl = tmp.write("a.stl",
                                           "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 2 0 0\n"
                                           "vertex 0 2 0\nendloop\nendfacet\nendsolid a\n");
    EXPECT_TRUE(xcad_EnableObjReader());
    EXPECT_TRUE(xcad_EnableStlReader());
    // The result tells whether the reader can be turned on: OBJ and STL can here, STEP and glTF
    // cannot.
    EXPECT_FALSE(xcad_EnableStepReader());
    EXPECT_FALSE(xcad_EnableGltfReader());
    Kit kit;

    int status = -1;
    xcad_MainDocPtr doc = open(kit.api, obj, status);
    ASSERT_EQ(status, 0);
    xcad_ComponentPtr root = xcad_RootComponent(doc);
    EXPECT_EQ(xcad_ComponentType(root), 1);
    xcad_NodePtr top = xcad_createNode();
    ASSERT_EQ(xcad_ReadComponent(kit.api, root, top), 0);
    ASSERT_EQ(xcad_Node_GetNumChildren(top), 2);
    xcad_NodePtr panel = xcad_Node_GetChild(top, 0);
    EXPECT_STREQ(xcad_Node_Name(panel), "Panel");
    xcad_InfoPtr info = xcad_Node_GetInfos(panel);
    EXPECT_STREQ(xcad_GetRenderInfosName(info), "Wood");
    xcad_TextureInfosPtr tex = xcad_GetTexture(info);
    ASSERT_NE(tex, nullptr);
    // The image path is resolved against the folder of the opened file, not the current folder.
    EXPECT_EQ(std::string(xcad_get_texture_path(tex)), tmp.path + "/maps/wood.png");
    xcad_MeshPtr mesh = xcad_GetDtk_MeshPtr(panel);
    xcad_mesh_face face = xcad_get_mesh_face(mesh, 0);
    EXPECT_EQ(xcad_get_nbtriangles(face), 2);  // the quad as a fan
    float u = 0, v = 0;
    EXPECT_EQ(xcad_get_textcoords(mesh, 2, &u, &v), 0);
    EXPECT_EQ(u, 1.f);
    EXPECT_EQ(v, 1.f);
    xcad_NodePtr edge = xcad_Node_GetChild(top, 1);
    xcad_InfoPtr edgeInfo = xcad_Node_GetInfos(edge);
    EXPECT_STREQ(xcad_GetRenderInfosName(edgeInfo), "Red");
    EXPECT_EQ(xcad_GetTexture(edgeInfo), nullptr);
    xcad_MeshPtr edgeMesh = xcad_GetDtk_MeshPtr(edge);
    double x = 0, y = 0, z = 0;
    // The third corner is the one written as -1. It is looked up through the face's indexes,
    // because the node's mesh need not number its vertices as the file does.
    const uint32_t* ids = xcad_get_triangle_indices(xcad_get_mesh_face(edgeMesh, 0), 0);
    EXPECT_EQ(xcad_get_vertex(edgeMesh, static_cast<int>(ids[2]), &x, &y, &z), 0);
    EXPECT_EQ(y, 1);  // -1: the last vertex, (0, 1, 0)
    EXPECT_EQ(x, 0);
    xcad_deleteMesh(edgeMesh);
    xcad_deleteInfo(edgeInfo);
    xcad_deleteNode(edge);
    xcad_deleteMesh(mesh);
    xcad_DeleteTexture(tex);
    xcad_deleteInfo(info);
    xcad_deleteNode(panel);
    xcad_deleteNode(top);
    xcad_deleteComponent(root);
    xcad_deleteDocument(doc);

    // The handles from the OBJ part are reused as plain variables. Each pass releases what it
    // opened, so the assignments at the top overwrite nothing that is still held.
    for (const auto& [path, triangles] : {std::pair{binStl, 2}, std::pair{asciiStl, 1}})
    {
        doc = open(kit.api, path, status);
        ASSERT_EQ(status, 0) << path;
        root = xcad_RootComponent(doc);
        top = xcad_createNode();
        ASSERT_EQ(xcad_ReadComponent(kit.api, root, top), 0);
        EXPECT_EQ(xcad_GetNodeType(top), 2);
        mesh = xcad_GetDtk_MeshPtr(top);
        EXPECT_EQ(xcad_get_nbtriangles(xcad_get_mesh_face(mesh, 0)), triangles);
        double bb[6];
        EXPECT_EQ(xcad_compute_bb(mesh, &bb[0], &bb[1], &bb[2], &bb[3], &bb[4], &bb[5]), 0);
        // The largest x tells the files apart: the binary triangles reach 1 and the ASCII one
        // reaches 2.
        EXPECT_EQ(bb[3], triangles == 2 ? 1 : 2);
        xcad_deleteMesh(mesh);
        xcad_deleteNode(top);
        xcad_deleteComponent(root);
        xcad_deleteDocument(doc);
    }

    // A path written with backslash separators still opens.
    std::string backslashed = asciiStl;
    // The leading slash is replaced too, so the bridge must convert the path before it decides
    // whether it is absolute.
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    doc = open(kit.api, backslashed, status);
    EXPECT_EQ(status, 0);
    root = xcad_RootComponent(doc);
    EXPECT_NE(root, nullptr);
    xcad_deleteComponent(root);
    xcad_deleteDocument(doc);
}

TEST(XcadBridge, TessellatorSettingsLiveWhileItRuns)
{
    // The settings are global, so whatever an earlier test left running is ended first. Ending a
    // tessellator that is not running is allowed.
    xcad_tess_EndTesselation();
    EXPECT_EQ(xcad_tess_get_linear(), 0);
    EXPECT_EQ(xcad_tess_get_angular(), 0);
    EXPECT_EQ(xcad_tess_get_Ratio(), 0);
    ASSERT_EQ(xcad_tess_InitTesselation("tess_tmp", 0.05), 0);
    EXPECT_EQ(xcad_tess_get_linear(), 0.05);
    xcad_tess_set_linear(0.1);
    // The setters return the value they were given. That does not show whether it was accepted:
    // setting 1e-9 returns 1e-9 while the ratio stays 3, so a caller who needs to know must read
    // it back.
    EXPECT_EQ(xcad_tess_set_angular(0.174533), 0.174533);
    EXPECT_EQ(xcad_tess_set_Ratio(3), 3);
    EXPECT_EQ(xcad_tess_set_Ratio(1e-9), 1e-9);  // too small: the old ratio stays
    EXPECT_EQ(xcad_tess_get_linear(), 0.1);
    EXPECT_EQ(xcad_tess_get_angular(), 0.174533);
    EXPECT_EQ(xcad_tess_get_Ratio(), 3);
    xcad_tess_EndTesselation();
    EXPECT_EQ(xcad_tess_get_Ratio(), 0);
    ASSERT_EQ(xcad_tess_InitTesselation("tess_tmp", 0), 0);
    // -1 says the tessellator runs without a linear tolerance, whereas the getter gives 0 when it
    // is not running at all.
    EXPECT_EQ(xcad_tess_get_linear(), -1);  // no linear tolerance
    xcad_tess_EndTesselation();
}

TEST(XcadBridge, ReaderNamesAndComponentKindTexts)
{
    // Must be asserted first, as the names are read at fixed positions up to 26, the last of 27.
    // Adding or moving a reader shifts these positions.
    ASSERT_EQ(xcad_EnabledReadersCount(), 27);
    const char* const* names = xcad_EnabledReaders();
    EXPECT_STREQ(names[0], "CatiaV4Reader");
    EXPECT_STREQ(names[8], "FbxReader");
    EXPECT_STREQ(names[21], "_3dmReader");
    EXPECT_STREQ(names[26], "StlReader");
    EXPECT_FALSE(xcad_EnableXmtReader());

    TempFolder tmp;
    const std::string file = tmp.write("k.json", R"({"root": {"kind": 3, "currentLayer": 12}})");
    Kit kit;
    xcad_MainDocPtr doc = xcad_createDocument();
    ASSERT_EQ(xcad_OpenDocument(kit.api, file.c_str(), doc), 0);  // the narrow form
    xcad_ComponentPtr root = xcad_RootComponent(doc);
    EXPECT_EQ(xcad_GetCurrentLayer(root), 12);
    struct Case
    {
        int kind;
        const char* text;
    };
    // Kinds 0 to 3 have a text. One value above the range and one below it must both give
    // "Unknown" and not null, which is kept for a missing component.
    for (const Case& c : {Case{0, "InstanceComponentType"}, Case{1, "PrototypeComponentType"},
                          Case{2, "CatalogComponentType"}, Case{3, "VirtualComponentType"}, Case{7, "Unknown"},
                          Case{-1, "Unknown"}})
        EXPECT_STREQ(xcad_ComponentTypeEnumToString(root, c.kind), c.text) << c.kind;
    const char* text = xcad_ComponentTypeEnumToString(root, 2);
    xcad_deleteComponent(root);
    xcad_deleteDocument(doc);
    EXPECT_STREQ(text, "CatalogComponentType");  // constant: outlives the handle
}

// One small mesh carries every kind of vertex data, with different values at each vertex, so
// mixed-up indexes would show.
TEST(XcadBridge, VertexDataColoursAndFaceRecords)
{
    TempFolder tmp;
    const std::string file = tmp.write("v.json", R"({
      "colors": [[255, 0, 0], [10, 20, 30, 40]],
      "root": {"kind": 1, "nodes": {"kind": "mesh", "infos": {"colorId": 1, "color": [10, 20, 30]},
        "mesh": {
          "vertices": [[0, 0, 0], [2, 0, 0], [0, 2, 0]],
          "uvs": [[0, 0.25], [1, 0.5], [0, 1]],
          "normals": [[0, 0, 2], [0, 3, 4], [1, 0, 0]],
          "colors": [[1, 2, 3], [4, 5, 6, 7], [8, 9, 10]],
          "faces": [{"name": "lid", "color": [100, 110, 120], "triangles": [[0, 1, 2]]},
                    {"triangles": [[2, 1, 0]]}]}}}})");
    Kit kit;
    // Before a document is opened the kit's colour table is empty; opening the file below fills
    // it.
    EXPECT_EQ(xcad_GetNumColorInTable(kit.api), 0);
    int status = -1;
    xcad_MainDocPtr doc = open(kit.api, file, status);
    ASSERT_EQ(status, 0) << std::string(errorText(status).begin(), errorText(status).end());

    // The document's colour table is the kit's.
    ASSERT_EQ(xcad_GetNumColorInTable(kit.api), 2);
    int r = -9, g = -9, b = -9, a = -9;
    EXPECT_EQ(xcad_GetColorInTable(kit.api, 1, &r, &g, &b, &a), 0);
    EXPECT_EQ(std::vector<int>({r, g, b, a}), std::vector<int>({10, 20, 30, 40}));
    EXPECT_EQ(xcad_GetColorInTable(kit.api, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ(a, 255);  // alpha defaults to opaque
    r = g = b = a = -9;
    EXPECT_NE(xcad_GetColorInTable(kit.api, 2, &r, &g, &b, &a), 0);
    // An index beyond the colour table leaves the outs alone: four times -9 is -36. The mesh
    // getters behave differently and do write to theirs.
    EXPECT_EQ(r + g + b + a, -36);

    xcad_ComponentPtr root = xcad_RootComponent(doc);
    xcad_NodePtr node = xcad_createNode();
    ASSERT_EQ(xcad_ReadComponent(kit.api, root, node), 0);
    xcad_InfoPtr info = xcad_Node_GetInfos(node);
    xcad_GetColor(info, &r, &g, &b);
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({10, 20, 30}));
    xcad_deleteInfo(info);
    xcad_MeshPtr mesh = xcad_GetDtk_MeshPtr(node);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(xcad_get_nb_vertices(mesh), 3);
    EXPECT_TRUE(xcad_has_colors(mesh));
    EXPECT_TRUE(xcad_has_normals(mesh));
    EXPECT_TRUE(xcad_has_texcoords(mesh));

    // Normals as stored or scaled to unit length; out of range: status and zeros.
    struct NormalCase
    {
        // status serves as a yes or no: the loop compares whether it is nonzero, not its exact
        // value.
        int index, normalize, status;
        double x, y, z;
    };
    // The normal (0, 3, 4) has length 5, so it scales to (0, 0.6, 0.8), while (0, 0, 2) comes back
    // unchanged when normalize is 0. Indexes 3 and -1 lie just outside the three vertices on
    // either side.
    for (const NormalCase& c : {NormalCase{0, 0, 0, 0, 0, 2}, NormalCase{0, 1, 0, 0, 0, 1},
                                NormalCase{1, 1, 0, 0, 0.6, 0.8}, NormalCase{3, 1, 1, 0, 0, 0},
                                NormalCase{-1, 0, 1, 0, 0, 0}})
    {
        double x = 9, y = 9, z = 9;
        EXPECT_EQ(xcad_get_normal(mesh, c.index, &x, &y, &z, c.normalize) != 0, c.status != 0) << c.index;
        EXPECT_NEAR(x, c.x, 1e-15);
        EXPECT_NEAR(y, c.y, 1e-15);
        EXPECT_NEAR(z, c.z, 1e-15);
    }
    EXPECT_EQ(xcad_get_color(mesh, 1, &r, &g, &b, &a), 0);
    EXPECT_EQ(std::vector<int>({r, g, b, a}), std::vector<int>({4, 5, 6, 7}));
    EXPECT_EQ(xcad_get_color(mesh, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ(a, 255);
    EXPECT_NE(xcad_get_color(mesh, 3, &r, &g, &b, &a), 0);
    // A failed vertex colour lookup sets the four outs to -1, which no real component can be,
    // since 0 would look like black.
    EXPECT_EQ(r + g + b + a, -4);
    EXPECT_EQ(xcad_GetUTexture(mesh, 1), 1.f);
    EXPECT_EQ(xcad_GetVTexture(mesh, 1), 0.5f);
    // This getter has no status, so an index out of range gives the same 0 as a real coordinate
    // might; the caller must check the index against the vertex count.
    EXPECT_EQ(xcad_GetVTexture(mesh, 3), 0.f);

    // Faces: corner positions, the record's colour and name.
    xcad_mesh_face lid = xcad_get_mesh_face(mesh, 0), plain = xcad_get_mesh_face(mesh, 1);
    double x = 9, y = 9, z = 9;
    xcad_get_triangle_vertex(lid, 0, 1, &x, &y, &z);
    EXPECT_EQ(std::vector<double>({x, y, z}), std::vector<double>({2, 0, 0}));
    // The second face lists its corners in reverse, so its corner 0 is vertex 2 at (0, 2, 0).
    xcad_get_triangle_vertex(plain, 0, 0, &x, &y, &z);
    EXPECT_EQ(y, 2);
    // The lid has one triangle with corners 0 to 2, so triangle 1 and corner 3 are each the first
    // value out of range.
    for (const auto& [triangle, corner] : {std::pair{1, 0}, std::pair{0, 3}})
    {
        x = y = z = 9;
        xcad_get_triangle_vertex(lid, triangle, corner, &x, &y, &z);
        EXPECT_EQ(x + y + z, 0) << triangle << " " << corner;
    }
    xcad_get_face_color(lid, &r, &g, &b);
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({100, 110, 120}));
    EXPECT_EQ(xcad_get_face_icolor(lid), -1);  // a record with a colour but no index
    xcad_get_face_color(plain, &r, &g, &b);
    // A face without a colour gives -1 for each of the three components. Its missing name comes
    // back as an empty string, while a null face handle gives a null name.
    EXPECT_EQ(r + g + b, -3);
    EXPECT_STREQ(xcad_get_face_name(lid), "lid");
    EXPECT_STREQ(xcad_get_face_name(plain), "");

    // Exploding keeps each vertex's data with it.
    xcad_explode(mesh);
    // Both faces used the same three vertices, so splitting them gives 3 + 3.
    ASSERT_EQ(xcad_get_nb_vertices(mesh), 6);
    // The second face keeps its corner order 2, 1, 0 with new indexes. Its corner 1 must still
    // carry the colour of old vertex 1, and its corner 0 the normal (1, 0, 0) of old vertex 2.
    const uint32_t* second = xcad_get_triangle_indices(xcad_get_mesh_face(mesh, 1), 0);
    EXPECT_EQ(xcad_get_color(mesh, static_cast<int>(second[1]), &r, &g, &b, &a), 0);
    EXPECT_EQ(std::vector<int>({r, g, b, a}), std::vector<int>({4, 5, 6, 7}));
    EXPECT_EQ(xcad_get_normal(mesh, static_cast<int>(second[0]), &x, &y, &z, 0), 0);
    EXPECT_EQ(x, 1);
    xcad_deleteMesh(mesh);
    EXPECT_EQ(xcad_EndComponent(kit.api, root), 0);
    xcad_deleteNode(node);
    xcad_deleteComponent(root);
    xcad_deleteDocument(doc);
}

// Checks the sixteen elements of a texture transform given as axes, origin and scale. The scale
// applies to the axes but not to the origin.
TEST(XcadBridge, TexturePlacementIsAFourByFourWithTheOriginInColumnThree)
{
    TempFolder tmp;
    const std::string file = tmp.write("t.json", R"({"root": {"kind": 1, "infos": {"renderInfos": {"name": "m",
      "texture": {"path": "a.png", "uOffset": 0.25, "uScale": 2, "vOffset": -1, "vScale": 0.5,
                  "transform": {"x": [0, 1, 0], "y": [-1, 0, 0], "z": [0, 0, 1],
                                "origin": [3, 4, 5], "scale": 2}}}}}})");
    Kit kit;
    int status = -1;
    xcad_MainDocPtr doc = open(kit.api, file, status);
    ASSERT_EQ(status, 0);
    xcad_ComponentPtr root = xcad_RootComponent(doc);
    xcad_InfoPtr info = xcad_Component_GetInfos(root);
    xcad_TextureInfosPtr tex = xcad_GetTexture(info);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(xcad_get_texture_u_offset(tex), 0.25);
    EXPECT_EQ(xcad_get_texture_u_scale(tex), 2);
    EXPECT_EQ(xcad_get_texture_v_offset(tex), -1);
    EXPECT_EQ(xcad_get_texture_v_scale(tex), 0.5);
    xcad_TextureTransform t = xcad_get_texture_transform(tex);
    // Row r: (s X[r], s Y[r], s Z[r], O[r]); row 3: (0, 0, 0, 1).
    const double expected[4][4] = {{0, -2, 0, 3}, {2, 0, 0, 4}, {0, 0, 2, 5}, {0, 0, 0, 1}};
    // Row 0 takes the first coordinate of each axis: 2 * 0, 2 * -1, 2 * 0 and then the origin's 3.
    // Note that the getter takes the column first and the expected table the row first.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(xcad_transform_get(t, column, row), expected[row][column]) << row << " " << column;
    // An index outside 0 to 3, above or below, gives 0 and reads nothing beyond the matrix.
    EXPECT_EQ(xcad_transform_get(t, 4, 0), 0);
    EXPECT_EQ(xcad_transform_get(t, 0, -1), 0);
    // The matrix is a temporary of each call: many calls make nothing that
    // lasts (the leak checker of the sanitizer build would report it).
    double sum = 0;
    // The row cycles through 0, 1 and 2, so column 3 yields 3, 4 and 5 in turn. 99999 calls make
    // 33333 full rounds, and the sum 399996 is a whole number that a double holds exactly.
    for (int k = 0; k < 99999; ++k)
        sum += xcad_transform_get(t, 3, k % 3);
    EXPECT_EQ(sum, 33333 * (3 + 4 + 5));
    xcad_DeleteTexture(tex);
    xcad_deleteInfo(info);
    xcad_deleteComponent(root);
    xcad_deleteDocument(doc);
}
