/* A host that builds a scene through the node library's C API alone, as a
 * tool that makes scenes in code does, and writes it in each encoding the
 * library writes.
 *
 *   c_scene_host build FOLDER RHO L    writes FOLDER/scene.{lyxml,lybin,lyxmlz,lybinz}
 *   c_scene_host mistakes FOLDER       tries the mistakes such a host makes
 *
 * The scene: a floor of a Lambertian material of albedo RHO (a 2 x 2
 * square, placed by its instance's matrix) under a uniform sky of radiance
 * L, with two setups: "meter", an irradiance view of the floor, and
 * "camera", an orthographic camera looking down on it.
 *
 * Every line it prints is "word rest": "wrote FORMAT 0|1", "same FORMAT
 * 0|1" (the file read back and written as XML gives the first XML
 * document), "case NAME RESULT" for a mistake, and "log TYPE TEXT" for
 * each message of the library's log heard since the last case line. */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "floor_square.h"
#include "gablenode_c.h"

/* Puts each message on a single line, since the caller reads the output line by line. A null text
   becomes an empty one, and what goes past 2047 characters is cut. */
static void on_log(uint64_t user, const char* text, int type)
{
    (void)user;
    char line[2048];
    snprintf(line, sizeof line, "%s", text ? text : "");
    for (char* c = line; *c; ++c)
        if (*c == '\n' || *c == '\r' || *c == '\t')
            *c = ' ';
    printf("log %d %s\n", type, line);
}

/* Like the three setters below, it reports a refused value and carries on, so the output shows
   every refusal of a run. The value is made inside the call and not released here. */
static void set_double(gable_onode_t node, const char* name, double v)
{
    if (!gableNode_setParameter(node, name, gableValue_create_double(v), true))
        printf("refused %s %s\n", gableNode_name(node), name);
}

static void set_int(gable_onode_t node, const char* name, int32_t v)
{
    if (!gableNode_setParameter(node, name, gableValue_create_int32(v), true))
        printf("refused %s %s\n", gableNode_name(node), name);
}

static void set_text(gable_onode_t node, const char* name, const char* v)
{
    if (!gableNode_setParameter(node, name, gableValue_create_c_str(v), true))
        printf("refused %s %s\n", gableNode_name(node), name);
}

/* The components go in as an array with its length, 3. */
static void set_vector(gable_onode_t node, const char* name, float x, float y, float z)
{
    const float v[3] = {x, y, z};
    if (!gableNode_setParameter(node, name, gableValue_create_vec_float(v, 3), true))
        printf("refused %s %s\n", gableNode_name(node), name);
}

/* Sets `child` into `parent` (a copy) and releases the caller's node. */
static void adopt(gable_onode_t parent, gable_onode_t child)
{
    if (!gableNode_setChild(parent, child))
        printf("refused child %s of %s\n", gableNode_name(child), gableNode_name(parent));
    /* Done whether or not the child was taken, because the parent keeps its own copy. The child
       must not be used after this call. */
    gableNode_release(&child);
}

/* Makes a node that refers to another by name. The target has to match the name of a node in the
   scene, as "sky" does in build. The caller owns the result. */
static gable_onode_t linked(const char* className, const char* name, const char* target)
{
    gable_onode_t link = gableNode_create(className, "linked", name);
    set_text(link, "target", target);
    return link;
}

/* Both instruments share this placement: 1 above the origin, looking straight down, with a window
   of 1 x 1. Only the type and the name differ. The caller owns the result. */
static gable_onode_t view(const char* type, const char* name)
{
    gable_onode_t v = gableNode_create("instrument", type, name);
    set_vector(v, "pos", 0.f, 0.f, 1.f);
    set_vector(v, "forwards", 0.f, 0.f, -1.f);
    set_vector(v, "up", 0.f, 1.f, 0.f);
    set_double(v, "width", 1.0);
    set_double(v, "height", 1.0);
    adopt(v, gableNode_create("sensor", "energy", "sensor"));
    return v;
}

/* Joins an instrument and the sky by links, so it holds only their names. The caller adds the
   nodes themselves to the scene. */
static gable_onode_t setup(const char* name, const char* instrument)
{
    gable_onode_t s = gableNode_create("setup", "default", name);
    set_int(s, "xresolution", 4);
    set_int(s, "yresolution", 4);
    set_int(s, "lightpathdepth", 1);
    set_double(s, "halttime", 600.0);
    adopt(s, linked("instrument", "instrument", instrument));
    adopt(s, linked("environment", "environment", "sky"));
    return s;
}

/* Passes the node's address and does not release the node afterwards, unlike adopt. */
static void add(gable_scene_t scene, gable_onode_t node)
{
    if (!gableScene_addNode(scene, &node, 0))
        printf("refused node %s\n", gableNode_name(node));
}

static gable_scene_t build(double rho, double radiance)
{
    gable_scene_t scene = gableScene_create("floor under a sky");

    /* Built from the inside out: shader, then bsdf, then material. Since adopt copies the child, a
       parameter set on it after adoption would not reach the parent. */
    gable_onode_t diffuse = gableNode_create("filtershader", "constant", "diffuse");
    set_double(diffuse, "value", rho);
    gable_onode_t bsdf = gableNode_create("bsdf", "lambertian", "bsdf");
    adopt(bsdf, diffuse);
    gable_onode_t floor = gableNode_create("material", "generic", "floor");
    adopt(floor, bsdf);
    add(scene, floor);

    gable_onode_t sky = gableNode_create("environment", "uniform", "sky");
    set_text(sky, "normalize", "avgrad"); /* a choice, by its name */
    set_double(sky, "value", radiance);
    gable_onode_t shape = tabulated_sky_spectrum();
    /* Without the spectrum the sky is still added, and the printed line is the only sign of it. */
    if (!shape)
        printf("refused sky spectrum\n");
    else
        adopt(sky, shape);
    add(scene, sky);

    add(scene, view("irradorthoview", "meter"));
    add(scene, view("orthocam", "cam"));
    /* The second name must be that of an instrument above, so the setup "camera" links to "cam". */
    add(scene, setup("meter", "meter"));
    add(scene, setup("camera", "cam"));
    gableScene_setActiveSetupName(scene, "meter");

    /* The square gets its material by a link to "floor". The link is released afterwards, whether
       or not the square was added. */
    gable_onode_t material = linked("material", "material", "floor");
    if (!add_floor_square(scene, material))
        printf("refused floor\n");
    gableNode_release(&material);
    return scene;
}

/* Writes in encoding 0, which is the plain XML of the formats list. The caller frees the text with
   freeCharArray. */
static char* xml_of(gable_scene_t scene, int32_t* length)
{
    return gableScene_writeToChar(scene, 0, length);
}

static int build_all(const char* folder, double rho, double radiance)
{
    static const char* formats[4] = {"lyxml", "lybin", "lyxmlz", "lybinz"};
    gable_scene_t scene = build(rho, radiance);
    int32_t length = 0;
    /* The reference that each file is compared with after it has been read back. */
    char* first = xml_of(scene, &length);
    /* The number is both the index into formats and the encoding passed to the writer, so the
       order of that list matters. */
    for (uint32_t code = 0; code < 4; ++code) {
        char path[4096];
        snprintf(path, sizeof path, "%s/scene.%s", folder, formats[code]);
        printf("wrote %s %d\n", formats[code], gableScene_writeToFile(scene, path, code) ? 1 : 0);
        gable_scene_t back = gableScene_create("read back");
        int32_t again = 0;
        char* text = gableScene_readFromFile(back, path) ? xml_of(back, &again) : NULL;
        /* The lengths are compared first, so memcmp does not read past the end of a shorter text.
           A file that cannot be read leaves text null and prints 0. */
        printf("same %s %d\n", formats[code], text && again == length && memcmp(text, first, (size_t)length) == 0);
        freeCharArray(text);
        gableScene_release(&back);
    }
    freeCharArray(first);
    gableScene_release(&scene);
    return 0;
}

/* --- mistakes ------------------------------------------------------------ */

static void result(const char* name, int value)
{
    /* Flushing on both sides puts the line out before the next mistake is tried, so after a crash
       the last case line shows how far the run came. */
    fflush(stdout);
    printf("case %s %d\n", name, value);
    fflush(stdout);
}

/* Tries one mistake after another on valid nodes and prints what each call returned, without
   judging it. Messages logged by a call come before its case line. */
static int mistakes(const char* folder)
{
    gable_onode_t sun = gableNode_create("environment", "directsun", "sun");
    gable_onode_t cam = gableNode_create("instrument", "orthocam", "cam");
    gable_onode_t sky = gableNode_create("environment", "uniform", "sky");
    gable_onode_t material = gableNode_create("material", "generic", "m");
    gable_onode_t s = gableNode_create("setup", "default", "s");
    /* Separates messages from making the valid nodes from those of the first mistake. */
    result("start", 1);

    gable_onode_t none = gableNode_create("nosuchclass", "generic", "x");
    result("unknown_class", none != NULL);
    none = gableNode_create("material", "nosuchtype", "x");
    result("unknown_type", none != NULL);
    result("unknown_parameter", gableNode_setParameter(sky, "nosuchparameter", gableValue_create_double(1), true));
    result("wrong_type", gableNode_setParameter(sky, "value", gableValue_create_c_str("bright"), true));
    result("out_of_range", gableNode_setParameter(s, "xresolution", gableValue_create_int32(-5), true));
    result("no_such_choice", gableNode_setParameter(sky, "normalize", gableValue_create_c_str("nosuch"), true));
    gable_parameter_t* ps = NULL;
    uint32_t count = 0;
    /* Reads the parameter back after the refused choice, to show which value the sky holds now.
       Both the text and the value are released after printing. */
    ps = gableNode_getParameters(sky, &count);
    for (uint32_t i = 0; i < count; ++i)
        if (strcmp(gableParameter_name(ps[i]), "normalize") == 0) {
            gable_value_t v = gableParameter_value(ps[i]);
            char* text = gableValue_toString(v);
            printf("normalize %s\n", text);
            freeCharArray(text);
            gableValue_release(&v);
        }
    const float zero[3] = {0.f, 0.f, 0.f};
    result("sun_zero", gableNode_setParameter(sun, "sunpos", gableValue_create_vec_float(zero, 3), true));
    ps = gableNode_getParameters(sun, &count);
    /* Stays 0 if no parameter of that name is listed, so 1 means that it was found and holds (0,
       0, 1). */
    int kept = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (strcmp(gableParameter_name(ps[i]), "sunpos") == 0) {
            const float* v = gableParameter_vectorValue(ps[i]);
            kept = v[0] == 0.f && v[1] == 0.f && v[2] == 1.f;
        }
    result("sun_kept", kept);
    result("camera_zero", gableNode_setParameter(cam, "forwards", gableValue_create_vec_float(zero, 3), true));
    /* Offers an instrument to a material. The camera still belongs to this function and is
       released at the end. */
    gable_onode_t wrong = gableNode_setChild(material, cam);
    result("wrong_child", wrong != NULL);
    /* Twelve numbers make 4 vertices, so the valid indices are 0 to 3. The second triangle, 0 2 7,
       points past them. */
    const double vertices[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const float normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const int32_t past[6] = {0, 1, 2, 0, 2, 7};
    gable_geom_t mesh = gableMesh_create("past", vertices, normals, NULL, 12, past, NULL, 6);
    /* Prints how many triangles the mesh ended up with. The 6 indices describe 2. */
    result("index_past_vertices", gableGeometry_numPrimitives(mesh));
    gableGeometry_release(&mesh);
    char path[4096];
    snprintf(path, sizeof path, "%s/no-such-folder/scene.lyxml", folder);
    gable_scene_t scene = gableScene_create("x");
    result("unwritable", gableScene_writeToFile(scene, path, 0));
    gableScene_release(&scene);
    result("end", 1);

    gableNode_release(&sun);
    gableNode_release(&cam);
    gableNode_release(&sky);
    gableNode_release(&material);
    gableNode_release(&s);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s build FOLDER RHO L | mistakes FOLDER\n", argv[0]);
        return 2;
    }
    /* Sends each line out as it ends, also when the output is a pipe, which would otherwise be
       buffered in blocks. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    /* Installed before the registration, so that messages logged during it are printed too. */
    gableNode_addLogMessageCallbackSink(on_log, 0, "%v");
    gableNode_register();
    /* Needs exactly three values after the command. With any other number it falls through to exit
       code 2. */
    if (strcmp(argv[1], "build") == 0 && argc == 5)
        return build_all(argv[2], strtod(argv[3], NULL), strtod(argv[4], NULL));
    if (strcmp(argv[1], "mistakes") == 0)
        return mistakes(argv[2]);
    return 2;
}
