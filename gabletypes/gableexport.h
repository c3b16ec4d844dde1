#pragma once

// Marks a function of a flat C API as exported from its shared library.
// Everything else is built with hidden visibility.
#define GABLE_API extern "C" __attribute__((visibility("default")))
