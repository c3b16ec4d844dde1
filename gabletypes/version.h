#pragma once

// The software version and the build's revision tag.
#define LYRIC_SOFTWARE_VERSION "12.2.8"
#define LYRIC_RELEASE_LABEL "2024 R8"

#if __has_include("gableversion_rev.h")
#include "gableversion_rev.h" // generated: LYRIC_REVISION_TAG
#endif
#ifndef LYRIC_REVISION_TAG
#define LYRIC_REVISION_TAG "000000000000"
#endif

#define LYRIC_VERSION_STRING LYRIC_SOFTWARE_VERSION "-" LYRIC_REVISION_TAG
