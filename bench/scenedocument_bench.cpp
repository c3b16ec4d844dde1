// Scene documents: a mesh-sized float list read through the binary reader
// against the XML reader (the two encodings a scene can travel in), and a
// file read byte by byte (the XML reader's pattern) through FileIStream
// against std::ifstream.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "gableio/filestreams.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"

namespace {

constexpr int floatCount = 300000;

std::string document(char const* format)
{
    std::vector<float> values(floatCount);
    for (int i = 0; i < floatCount; ++i)
        values[i] = 0.001f * float(i % 1000) - 0.5f;
    std::ostringstream out;
    {
        auto w = GableIO::Writer::createFromFormat(&out, format);
        w->openScene("lyricroot");
        w->startElement("vertices");
        w->addValue(GableTypes::Value(std::move(values)));
        w->endElement();
        w->closeScene();
    }
    return out.str();
}

void readFloats(benchmark::State& state, char const* format)
{
    std::string doc = document(format);
    for (auto _ : state) {
        std::istringstream in(doc);
        auto r = GableIO::Reader::createFormatReader(&in, false);
        r->openScene("lyricroot");
        r->readNext();
        std::vector<float> values = r->parse_floatlist();
        if (values.size() != floatCount)
            state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * floatCount);
}

void BM_ReadFloatList_Binary(benchmark::State& state) { readFloats(state, "lybin"); }
void BM_ReadFloatList_Xml(benchmark::State& state) { readFloats(state, "lyxml"); }
void BM_ReadFloatList_BinaryCompressed(benchmark::State& state) { readFloats(state, "lybinz"); }
BENCHMARK(BM_ReadFloatList_Binary);
BENCHMARK(BM_ReadFloatList_Xml);
BENCHMARK(BM_ReadFloatList_BinaryCompressed);

std::string const& sampleFile()
{
    static std::string path = [] {
        char name[] = "/tmp/gable-bench-XXXXXX";
        int fd = mkstemp(name);
        std::string data = document("lyxml");
        if (fd >= 0) {
            if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
                std::perror("write");
            close(fd);
        }
        return std::string(name);
    }();
    return path;
}

template <typename Stream>
void getBytes(benchmark::State& state)
{
    int64_t total = 0;
    for (auto _ : state) {
        Stream in(sampleFile(), std::ios_base::in | std::ios_base::binary);
        unsigned sum = 0;
        int c;
        while ((c = in.get()) != std::char_traits<char>::eof()) {
            sum += static_cast<unsigned>(c);
            ++total;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(total);
}

void BM_GetBytes_FileIStream(benchmark::State& state) { getBytes<GableIO::FileIStream>(state); }
void BM_GetBytes_Ifstream(benchmark::State& state) { getBytes<std::ifstream>(state); }
BENCHMARK(BM_GetBytes_FileIStream);
BENCHMARK(BM_GetBytes_Ifstream);

} // namespace

BENCHMARK_MAIN();
