// The text form of number lists, as XML scene documents carry them: reading
// through Value (formatted stream extraction) against a plain strtof loop, and
// writing through Value (stream insertion) against snprintf("%g").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gabletypes/gablevalue.h"

namespace {

// Measures moving 4096 floats from and to text: Value and strtof read the same string, Value and
// snprintf write the same numbers. The fixed seed makes equal calls of sampleFloats return equal
// lists. Inputs are built ahead of the timed loops, while the output list or string is made anew
// in each iteration, so its allocation counts.
std::vector<float> sampleFloats(std::size_t n)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(gen);
    return v;
}

std::string const& sampleText()
{
    // Built on the first call only, which the readers make before their loops, so this formatting
    // isn't timed.
    static std::string const text =
        GableTypes::Value(sampleFloats(4096)).toString(nullptr, 20, "\n\t\t");
    return text;
}

void BM_ReadFloatsValue(benchmark::State& state)
{
    GableTypes::Value v(sampleText());
    for (auto _ : state) {
        bool ok = false;
        auto list = v.toFloatList(&ok);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}

void BM_ReadFloatsStrtof(benchmark::State& state)
{
    std::string const& text = sampleText();
    for (auto _ : state) {
        std::vector<float> list;
        char const* p = text.c_str();
        char* end = nullptr;
        while (true) {
            float f = std::strtof(p, &end);
            // strtof skips the tabs and newlines ahead of a number. When no number is left it sets
            // end to p, which stops the loop.
            if (end == p)
                break;
            list.push_back(f);
            p = end;
        }
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}

void BM_WriteFloatsValue(benchmark::State& state)
{
    GableTypes::Value v(sampleFloats(4096));
    for (auto _ : state) {
        std::string s = v.toString(nullptr, 20, "\n\t\t");
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}

void BM_WriteFloatsSnprintf(benchmark::State& state)
{
    std::vector<float> v = sampleFloats(4096);
    for (auto _ : state) {
        std::string s;
        // By default %g prints six significant digits, so even -3.40282e+38 takes 12 characters
        // and fits.
        char buf[32];
        for (std::size_t i = 0; i < v.size(); ++i) {
            // No separator precedes the first number; i = 1 gets a tab and i = 20 starts a new
            // row.
            if (i)
                s += (i % 20 == 0) ? "\n\t\t" : "\t";
            int n = std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v[i]));
            s.append(buf, static_cast<std::size_t>(n));
        }
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}

} // namespace

BENCHMARK(BM_ReadFloatsValue);
BENCHMARK(BM_ReadFloatsStrtof);
BENCHMARK(BM_WriteFloatsValue);
BENCHMARK(BM_WriteFloatsSnprintf);
BENCHMARK_MAIN();
