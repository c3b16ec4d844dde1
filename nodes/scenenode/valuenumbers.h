#pragma once

#include <functional>
#include <utility>
#include <vector>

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

// Two columns of a table-list value as (first, second) pairs, row by row:
// the whole table or nothing. Any other kind of value, a row whose two
// cells do not both read as numbers, or one that `accept` refuses, refuses
// the table and leaves *rows as it was.
bool readPairs(const GableTypes::Value& v, const char* first, const char* second,
               const std::function<bool(float, float)>& accept, std::vector<std::pair<float, float>>* rows);

// The pairs as a two-column table of one-number cells.
GableTypes::Value::Table pairTable(const char* first, const char* second,
                                   const std::vector<std::pair<float, float>>& rows);

} // namespace ValueNumbers
