/*
 * Supplies the version text and the release notes from string literals joined at compile time. The
 * number in the top heading of the notes comes from the version macro but the release name beside
 * it is typed out, so a new release has to change both.
 */
#include "gabletypes/version.h"

#include "gabletypes/lyricstring.h"

namespace {

// Release history, newest first.
char const kChangelog[] =
    "\n"
    "===========================\n"
    " Lyric 2024 R8 (" LYRIC_SOFTWARE_VERSION ")\n"
    " Released: 2026-12-18\n"
    "===========================\n"
    "\n"
    "[Added]\n"
    "\xE2\x80\xA2 Linux x86-64 build of the render engine, the scene-node library and the Python module.\n"
    "\xE2\x80\xA2 Logging to a rotating file beside standard error, console, file and host callbacks.\n"
    "[Changed]\n"
    "\xE2\x80\xA2 Paths follow POSIX rules: a path starting with a slash is absolute.\n"
    "   - \"..\" never climbs above the root of a path.\n"
    "   - The temporary folder is TEMP, else TMPDIR, else /tmp.\n"
    "[Fixed]\n"
    "\xE2\x80\xA2 Integer fields read from text reject numbers that do not fit their type.\n"
    "\xE2\x80\xA2 Temporary files are created exclusively and readable by their owner only.\n";

} // namespace

namespace GableTypes {

// The short form is "Lyric 2024 R8"; the full form appends the version and revision tag, as in
// "Lyric 2024 R8 (12.2.8-000000000000)" when no revision header was generated.
std::string version(bool full)
{
    std::string text = "Lyric " LYRIC_RELEASE_LABEL;
    if (full)
        text += " (" LYRIC_VERSION_STRING ")";
    return text;
}

std::string changelog()
{
    return std::string(kChangelog);
}

} // namespace GableTypes

// Hands out the static text itself: it lives as long as the program and must not be freed.
extern "C" char const* gableChangelog()
{
    return kChangelog;
}
