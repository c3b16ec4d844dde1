#pragma once

#include "gabletypes/gablevalue.h"

// Fixed-length number parameters (matrices, uv scales) as texts of numbers
// or as numeric lists.
namespace ValueNumbers {

// Exactly count numbers into out: from a text of numbers separated by white
// space, or from a list of floating-point numbers (and of integers where
// allowed) of that length. A text that ends early leaves the numbers read
// so far in out and gives false.
bool read(const GableTypes::Value& v, float* out, int count, bool integerLists = true);

// A uv scale: three numbers, or one number s, read as (s, s, s) when the
// single number scales all three axes and as (s, s, 1) otherwise. out is
// left as it was when the value is neither.
bool readUvScale(const GableTypes::Value& v, float* out, bool singleScalesAll);

} // namespace ValueNumbers
