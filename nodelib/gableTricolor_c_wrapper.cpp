// The colour family of the node library's C API: three components and a
// colour space.
#include "nodelib/c_utils.h"

#include "gabletypes/gablelog.h"

using namespace GableCApi;
using GableTypes::TriColor;

namespace
{
// A name none of the spaces has gives linear RGB, as it always did; the host
// hears of it through the library's log ("srgb" is not "sRGB").
void noteUnknownSpace(const char* function, const char* space)
{
    // An empty note means that the name is known, so nothing is logged. The function only reports;
    // the caller converts the name itself.
    if (const std::string note = TriColor::unknownSpaceName(space); !note.empty())
        GABLE_LOG_WARN("{} : {}; the colour is linear RGB", function, note);
}

// A code none of the spaces has is stored as given; the host hears that
// the colour is then written without a space name and read back as linear
// RGB.
void noteUnknownCode(const char* function, int32_t space)
{
    // A code counts as known when it is not negative and has a non-empty name.
    const char* name = TriColor::colorSpaceToString(static_cast<TriColor::Space>(space));
    if (space >= 0 && *name)
        return;
    // Runs only for an unknown code and builds the list of valid ones for the message. It counts
    // up from 0 and stops at the first code without a name, so it relies on the codes having no
    // gaps.
    std::string codes;
    for (int32_t code = 0;; ++code) {
        const char* known = TriColor::colorSpaceToString(static_cast<TriColor::Space>(code));
        if (!*known)
            break;
        // One leading space is dropped from a name, so " abc" at code 1 is listed as "1 abc".
        codes += (codes.empty() ? "" : ", ") + std::to_string(code) + " " + (known[0] == ' ' ? known + 1 : known);
    }
    GABLE_LOG_WARN("{} : {} is no colour space code ({}); the colour has no space name and reads back as linear RGB",
                   function, space, codes);
}
} // namespace

extern "C" {

GABLE_NODE_C_API gable_tricolor_t gableTriColor_create(void) { return ref(new TriColor()); }

GABLE_NODE_C_API gable_tricolor_t gableTriColor_create_enum(int32_t space, float a, float b, float c)
{
    noteUnknownCode("gableTriColor_create_enum", space);
    // The code is stored even after a warning; an unknown one is not replaced.
    return ref(new TriColor(static_cast<TriColor::Space>(space), {a, b, c}));
}

GABLE_NODE_C_API gable_tricolor_t gableTriColor_create_name(const char* space, float a, float b, float c)
{
    noteUnknownSpace("gableTriColor_create_name", space);
    return ref(new TriColor(TriColor::colorSpaceFromString(space ? space : ""), {a, b, c}));
}

GABLE_NODE_C_API gable_tricolor_t gableTriColor_create_fromString(const char* text)
{
    // The warning does not stop the call: the text is parsed below either way, and a colour is
    // always returned for the caller to release.
    if (const std::string note = TriColor::unknownSpaceNote(text ? text : ""); !note.empty())
        GABLE_LOG_WARN("gableTriColor_create_fromString : {}", note);
    return ref(new TriColor(TriColor::fromString(text ? text : "")));
}

GABLE_NODE_C_API gable_tricolor_t gableTriColor_copy(gable_tricolor_t color)
{
    // Null gives a default colour and not null, so the result always has to be released.
    return ref(color ? new TriColor(*cptr(color)) : new TriColor());
}

GABLE_NODE_C_API void gableTriColor_release(gable_tricolor_t* color)
{
    if (!color || !*color)
        return;
    delete ptr(*color);
    *color = nullptr;
}

GABLE_NODE_C_API const float* gableTriColor_coords(gable_tricolor_t color)
{
    // Points at the colour's own components, so it must not be freed or used after the colour is
    // released.
    return color ? cptr(color)->data() : nullptr;
}

GABLE_NODE_C_API void gableTriColor_setCoord(gable_tricolor_t color, float a, float b, float c)
{
    if (color)
        ptr(color)->setComponents({a, b, c});
}

GABLE_NODE_C_API int32_t gableTriColor_space(gable_tricolor_t color)
{
    // A null colour gives 0 as well, so 0 alone does not prove that there is a colour.
    return color ? static_cast<int32_t>(cptr(color)->space()) : 0;
}

GABLE_NODE_C_API void gableTriColor_setSpace_byEnum(gable_tricolor_t color, int32_t space)
{
    // Runs before the null test, so an unknown code is logged even when there is no colour to
    // change.
    noteUnknownCode("gableTriColor_setSpace_byEnum", space);
    if (color)
        ptr(color)->setSpace(static_cast<TriColor::Space>(space));
}

GABLE_NODE_C_API int32_t gableTriColor_setSpace_byName(gable_tricolor_t color, const char* space)
{
    noteUnknownSpace("gableTriColor_setSpace_byName", space);
    const TriColor::Space code = TriColor::colorSpaceFromString(space ? space : "");
    if (color)
        ptr(color)->setSpace(code);
    // The code is returned even for a null colour, so the call also works as a plain lookup that
    // logs unknown names.
    return static_cast<int32_t>(code);
}

GABLE_NODE_C_API const char* gableTriColor_spaceToString(int32_t space)
{
    // The range check relies on XYZ being the first and Luv the last space; one added outside that
    // range would read as an empty string here.
    if (space < static_cast<int32_t>(TriColor::Space::XYZ) || space > static_cast<int32_t>(TriColor::Space::Luv))
        return "";
    return TriColor::colorSpaceToString(static_cast<TriColor::Space>(space));
}

GABLE_NODE_C_API int32_t gableTriColor_spaceFromString(const char* space)
{
    // Silent on unknown names, unlike the setters; gableTriColor_unknownSpaceName lets a host ask
    // for the note itself.
    return static_cast<int32_t>(TriColor::colorSpaceFromString(space ? space : ""));
}

GABLE_NODE_C_API char* gableTriColor_unknownSpaceName(const char* space)
{
    const std::string note = TriColor::unknownSpaceName(space);
    // Null means the name is known. Otherwise the caller receives a newly allocated array to
    // release.
    return note.empty() ? nullptr : newCharArray(note);
}

GABLE_NODE_C_API char* gableTriColor_toString(gable_tricolor_t color)
{
    return newCharArray(color ? cptr(color)->toString() : std::string());
}

} // extern "C"
