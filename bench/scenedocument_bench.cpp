// Scene documents: a mesh-sized float list read through the binary reader
// against the XML reader (the two encodings a scene can travel in), many
// small elements with attributes (a scene of many nodes) through both
// readers, and a file read byte by byte through FileIStream against
// std::ifstream.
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

// Used by the writer, the size check and the item count alike.
constexpr int floatCount = 300000;

// A document of that format whose root content `content` writes.
template <typename Content>
std::string written(char const* format, Content content)
{
    std::ostringstream out;
    {
        // The inner block destroys the writer before out.str() is read, so anything it passes on
        // only when it is destroyed is in the string too.
        auto w = GableIO::Writer::createFromFormat(&out, format);
        w->openScene("lyricroot");
        content(*w);
        w->closeScene();
    }
    return out.str();
}

std::string document(char const* format)
{
    std::vector<float> values(floatCount);
    // A sawtooth from -0.5 to 0.499 that repeats every 1000 values: i = 250 and i = 1250 both give
    // -0.25. The repetition also shapes how far the compressed format can shrink the list.
    for (int i = 0; i < floatCount; ++i)
        values[i] = 0.001f * float(i % 1000) - 0.5f;
    return written(format, [&](GableIO::Writer& w) {
        w.startElement("vertices");
        // The lambda captures values by reference and moves from it, so it can run only once;
        // written() calls its content exactly once.
        w.addValue(GableTypes::Value(std::move(values)));
        w.endElement();
    });
}

// Builds the document once, then times a complete read per iteration: a new stream, a new reader,
// opening the root and parsing the list. The istringstream copies the whole text, and that copy is
// part of the time for every format.
void readFloats(benchmark::State& state, char const* format)
{
    std::string doc = document(format);
    for (auto _ : state) {
        std::istringstream in(doc);
        auto r = GableIO::Reader::createFormatReader(&in, false);
        r->openScene("lyricroot");
        // Steps from the opened root to the "vertices" element, whose content parse_floatlist()
        // then reads.
        r->readNext();
        std::vector<float> values = r->parse_floatlist();
        // A reader that loses values shows up as an error instead of as a fast time.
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

// Instances per document. Each writes two elements, itself and its transform, hence the factor 2
// in readElements().
constexpr int elementCount = 50000;

// Nodes as a scene of many instances writes them: a named element with a
// few attributes, a child with a short value, a comment now and then.
std::string elementDocument(char const* format)
{
    return written(format, [](GableIO::Writer& w) {
        for (int i = 0; i < elementCount; ++i) {
            w.startElement("instance");
            w.addAttribute("name", GableTypes::Value("object_" + std::to_string(i)));
            w.addAttribute("geometry", GableTypes::Value(std::string("shape")));
            // XML must escape the ampersand, so this value makes the XML reader decode an entity
            // in every instance.
            w.addAttribute("material", GableTypes::Value(std::string("grey & white")));
            w.startElement("transform");
            w.addAttribute("type", GableTypes::Value(std::string("translate")));
            // Three numbers as text, for example "7 0.5 -2" for i = 7, so the length varies a
            // little with the index.
            w.addValue(GableTypes::Value(std::to_string(i) + " 0.5 -2"));
            w.endElement();
            // Runs for i = 0, 100, ... 49900, giving 500 comments, "group 0" to "group 499", each
            // inside its instance element after the transform.
            if (i % 100 == 0)
                w.addComment("group " + std::to_string(i / 100));
            w.endElement();
        }
    });
}

// Pulls events until the end, counting start elements and adding up the sizes of attribute values
// and data. The sizes make the loop touch each string, so both readers have to deliver the text
// and not just the structure.
void readElements(benchmark::State& state, char const* format)
{
    std::string doc = elementDocument(format);
    for (auto _ : state) {
        std::istringstream in(doc);
        auto r = GableIO::Reader::createFormatReader(&in, false);
        r->openScene("lyricroot");
        std::size_t starts = 0, bytes = 0;
        while (!r->atEnd()) {
            r->readNext();
            if (r->isStartElement()) {
                ++starts;
                for (auto const& a : r->attributes())
                    bytes += a.value.size();
            } else if (r->isData()) {
                bytes += r->value().size();
            }
        }
        // Both checks come after the loop, as reaching the end does not by itself prove a full
        // read. The expected count is 2 * 50000 = 100000; the root is not in it because
        // openScene() has already consumed it.
        if (r->hasError() || starts != 2 * std::size_t(elementCount))
            state.SkipWithError("wrong events");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * 2 * elementCount);
}

void BM_ReadElements_Binary(benchmark::State& state) { readElements(state, "lybin"); }
void BM_ReadElements_Xml(benchmark::State& state) { readElements(state, "lyxml"); }
BENCHMARK(BM_ReadElements_Binary);
BENCHMARK(BM_ReadElements_Xml);

// Writes the XML float document to a temporary file on the first call and returns the same path
// from then on, so both stream types read identical bytes.
std::string const& sampleFile()
{
    static std::string path = [] {
        // A writable array, because mkstemp() replaces the X characters in place with the name it
        // chose.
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
        // get() returns an int so that the end marker stays distinct from a byte of value 0xFF;
        // storing it in a char would mix the two up.
        while ((c = in.get()) != std::char_traits<char>::eof()) {
            // Unsigned, so the sum may wrap without undefined behaviour.
            sum += static_cast<unsigned>(c);
            ++total;
        }
        benchmark::DoNotOptimize(sum);
    }
    // total has been counted over all iterations already, so it is not multiplied by iterations()
    // as in the other benchmarks.
    state.SetItemsProcessed(total);
}

void BM_GetBytes_FileIStream(benchmark::State& state) { getBytes<GableIO::FileIStream>(state); }
void BM_GetBytes_Ifstream(benchmark::State& state) { getBytes<std::ifstream>(state); }
BENCHMARK(BM_GetBytes_FileIStream);
BENCHMARK(BM_GetBytes_Ifstream);

} // namespace

BENCHMARK_MAIN();
