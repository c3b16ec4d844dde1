/*
 * Holds what the scene document readers share: choosing an encoding from the first byte, checking
 * the format version, and turning a stream of events into lists, text and numbers.
 * createFormatReader goes through detect, which puts a decompressor in front of gzip data and
 * hands its ownership to the reader. openScene then reads up to the root element and fills
 * formatVersion, which the version comparisons depend on. After that the content parsers drive the
 * derived class through readNext until the element ends or an error is set. The size limits are
 * process-wide, but each reader copies the value limit when it is made.
 */
#include "gableio/gablereader.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "gableio/compressordevice.h"
#include "gableio/filestreams.h"
#include "gableio/gablebinaryreader.h"
#include "gableio/gablexmlreader.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/lyricpath.h"

namespace GableIO {

namespace {

// openScene compares documents with this version. With 12.2.8 here, a 13.0 document is refused,
// 12.3.0 and 12.2.9 open with a warning, and 12.1.50 opens silently.
constexpr int softwareMajor = 12;
constexpr int softwareMinor = 2;
constexpr int softwarePatch = 8;

// Reads one version component as formatted int input does: white space,
// an optional sign, digits; whatever follows the digits is ignored.
bool readComponent(std::string const& text, int32_t* out)
{
    // Text after the digits is dropped, so "8-beta" gives 8. An empty part, "beta" or a number too
    // large for int fails the extraction, and out is left untouched.
    std::istringstream in(text);
    int value = 0;
    if (!(in >> value))
        return false;
    *out = value;
    return true;
}

} // namespace

GableTypes::Value Attributes::value(std::string const& name) const
{
    // Names may repeat; the first match wins. A missing attribute and one that holds a null value
    // look the same to the caller.
    for (Attribute const& a : *this) {
        if (a.name == name)
            return a.value;
    }
    return GableTypes::Value();
}

namespace {

// A bound from the environment (a positive number of bytes), or the default.
uint64_t boundFromEnvironment(char const* name, uint64_t fallback)
{
    char const* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    // strtoull reports overflow through errno but does not reset it on success, so an old value
    // would make a good number look bad.
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    // The whole text must be the number: "1G" stops at the G and is refused. strtoull negates
    // after a minus sign instead of failing, so "-1" would otherwise turn into the largest
    // possible bound.
    if (errno != 0 || end == text || *end != '\0' || v == 0 || text[0] == '-') {
        GABLE_LOG_WARN("GableReader : {} must be a positive number of bytes, \"{}\" is ignored", name, text);
        return fallback;
    }
    return v;
}

std::atomic<uint64_t>& maxValueSizeSetting()
{
    // The environment is read once, on the first call; changing the variable later has no effect.
    // The value is atomic so that setLimits may run while other threads make readers.
    static std::atomic<uint64_t> value{boundFromEnvironment("GABLE_DOCUMENT_MAX_VALUE_SIZE", Reader::defaultMaxValueSize)};
    return value;
}

std::atomic<uint64_t>& maxInflatedSizeSetting()
{
    static std::atomic<uint64_t> value{
        boundFromEnvironment("GABLE_DOCUMENT_MAX_INFLATED_SIZE", Reader::defaultMaxInflatedSize)};
    return value;
}

} // namespace

Reader::Limits Reader::limits()
{
    return Limits{maxValueSizeSetting().load(), maxInflatedSizeSetting().load()};
}

void Reader::setLimits(Limits limits)
{
    // Readers that already exist keep the value limit they copied. The inflation limit is likewise
    // handed over when detect makes a decompressor, so a change counts for documents opened
    // afterwards.
    maxValueSizeSetting().store(limits.maxValueSize != 0 ? limits.maxValueSize : defaultMaxValueSize);
    maxInflatedSizeSetting().store(limits.maxInflatedSize != 0 ? limits.maxInflatedSize : defaultMaxInflatedSize);
}

Reader::Reader(std::istream* stream) : m_stream(stream), m_maxValueSize(maxValueSizeSetting().load()) {}

std::string Reader::errorText(std::string const& message) const
{
    // To the parser, a decompressor that gave up looks like data that simply ends, and its own
    // message would point at the wrong cause. The limit is tested before damage, and streams of
    // other types are passed over by the cast.
    for (std::istream* s : ownedStreams) {
        auto* inflater = dynamic_cast<DecompressorStream*>(s);
        if (inflater && inflater->limitExceeded()) {
            char text[160];
            std::snprintf(text, sizeof(text),
                          "Compressed document inflates to more than %llu bytes, the limit of the reader",
                          static_cast<unsigned long long>(inflater->limit()));
            return text;
        }
        if (inflater && !inflater->damage().empty())
            return "Compressed document is damaged (" + inflater->damage() + "), its data end there: " + message;
    }
    return message;
}

bool Reader::compressedDataCutShort() const
{
    for (std::istream* s : ownedStreams) {
        auto* inflater = dynamic_cast<DecompressorStream*>(s);
        if (inflater && inflater->cutShort())
            return true;
    }
    return false;
}

Reader::~Reader()
{
    // The order matters because a decompressor reads from the file stream below it. It was added
    // first and so goes first, while that file still exists.
    for (std::istream* s : ownedStreams)
        delete s;
}

bool Reader::openScene(char const* rootName)
{
    if (!openSceneInternal(rootName)) {
        // The reader keeps its first error, so a more exact message already set by
        // openSceneInternal is not replaced by this one.
        raiseError("GableReader::openScene: openSceneInternal failed");
        return false;
    }
    Attributes const& attrs = attributes();
    // Points into the attributes of the root element, so no event may be read until the version
    // text has been taken.
    Attribute const* version = nullptr;
    for (Attribute const& a : attrs) {
        if (a.name == "version") {
            version = &a;
            break;
        }
    }
    if (!version) {
        raiseError("Format version not found in <lyricroot>");
        return false;
    }
    std::string text = version->value.toString(nullptr, 0, "\n");
    formatVersion.clear();
    std::size_t start = 0;
    // Splits at the dots: "12.2.8" becomes {12, 2, 8}. A trailing dot leaves an empty last part,
    // so "12." is refused as a wrong version rather than read as 12.
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        int32_t number = 0;
        if (!readComponent(part, &number)) {
            raiseError("Wrong format version");
            return false;
        }
        formatVersion.push_back(number);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // "12.2" is stored as {12, 2, 0}. Together with the size check that follows, this guarantees
    // the three elements indexed below; a lone "12" is an error.
    if (formatVersion.size() == 2)
        formatVersion.push_back(0);
    if (formatVersion.size() < 2) {
        raiseError("No major/minor format version found");
        return false;
    }
    int major = formatVersion[0], minor = formatVersion[1], patch = formatVersion[2];
    if (major > softwareMajor) {
        raiseError("Software version is %u.%u, cannot open files written for version %u.x",
                   static_cast<unsigned>(softwareMajor), static_cast<unsigned>(softwareMinor),
                   static_cast<unsigned>(major));
        return false;
    }
    if (major == softwareMajor) {
        if (minor > softwareMinor || (minor == softwareMinor && patch > softwarePatch))
            GABLE_LOG_WARN("Software version is {}.{}.{}, there may be issues reading newer file format {}.{}.{}",
                           softwareMajor, softwareMinor, softwarePatch, major, minor, patch);
    } else if (major == 11) {
        GABLE_LOG_INFO("Reading older file version {}.{} in compatibility mode", major, minor);
    } else {
        GABLE_LOG_WARN("Software version is {}.{}, there may be issues reading older file format {}.x",
                       softwareMajor, softwareMinor, major);
    }
    return true;
}

bool Reader::isStartElement(std::string const& name) const
{
    // The parameter hides the member function of the same name, hence the explicit this.
    return isStartElement() && this->name() == name;
}

void Reader::raiseError(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // The text is formatted twice, first to measure it and then to write it. The first pass uses
    // up its argument list, so it works on a copy and leaves args for the second.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (length > 0) {
        // vsnprintf also writes a terminating zero, so the buffer has one byte more than the text;
        // the next resize cuts it off again.
        message.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(message.data(), message.size(), format, args);
        message.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    raiseError(message);
}

void Reader::setWarning()
{
    // The warning is counted in both cases; without permissive the error set here is what ends the
    // reading loops.
    if (!permissive)
        raiseError("Aborted due to unallowed warnings");
    ++warningCount;
}

bool Reader::abortRequested() const
{
    return abortFlag && abortFlag->load();
}

void Reader::stopIfRequested()
{
    // An earlier fault leaves stopped() false. Once the stop itself has been raised as an error,
    // further calls return here too.
    if (!abortRequested() || hasError())
        return;
    raiseError("Reading stopped");
    m_stopped = true;
}

bool Reader::versionIsOlder(int major, int minor) const
{
    // Until openScene has read a version, the document counts as older than any version asked
    // about. versionIsNewerOrEqual answers false in that state, so the two remain opposites.
    if (formatVersion.size() < 2)
        return true;
    return formatVersion[0] < major || (formatVersion[0] == major && formatVersion[1] < minor);
}

bool Reader::versionIsOlder(int major, int minor, int patch) const
{
    if (formatVersion.size() < 2)
        return true;
    // A version list of two entries is compared as if its patch were 0. For 12.2.8 against (12, 2,
    // 9), major and minor tie and 8 < 9 decides.
    int v2 = formatVersion.size() > 2 ? formatVersion[2] : 0;
    if (formatVersion[0] != major)
        return formatVersion[0] < major;
    if (formatVersion[1] != minor)
        return formatVersion[1] < minor;
    return v2 < patch;
}

bool Reader::versionIsNewerOrEqual(int major, int minor) const
{
    if (formatVersion.size() < 2)
        return false;
    return formatVersion[0] > major || (formatVersion[0] == major && formatVersion[1] >= minor);
}

std::string Reader::absoluteFilePath(std::string const& path, bool backslashes) const
{
    return GableTypes::canonicalPath(path, searchPaths, backslashes);
}

void Reader::addSearchPath(std::string const& directory)
{
    // Resolved with an empty search list, so a relative directory is not looked up below the
    // directories added before it.
    std::string resolved = GableTypes::canonicalPath(directory, {}, false);
    if (resolved.empty()) {
        GABLE_LOG_WARN("Error adding search directory \"{}\", does not exist", directory);
        return;
    }
    // Entries added here end in a slash.
    if (resolved.back() != '/')
        resolved += '/';
    searchPaths.push_back(resolved);
}

bool Reader::isValidLibName(std::string const& name)
{
    // Letters, digits, spaces, '-' and '_' pass, as does an empty name; "a.b" and "a/b" do not.
    // The cast to unsigned char is needed because the ctype functions are undefined for negative
    // values.
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x80)
            continue; // bytes of UTF-8 letters are allowed
        if (std::iscntrl(c) || c == ':')
            return false;
        if (std::ispunct(c) && c != '-' && c != '_')
            return false;
    }
    return true;
}

std::pair<std::string, std::string> Reader::splitLibraryQualifiedName(std::string const& name)
{
    // The first "::" splits, so "lib::a::b" gives {"lib", "a::b"}. A plain name comes back with an
    // empty library, while an invalid library name empties both halves.
    std::size_t at = name.find("::");
    if (at == std::string::npos)
        return {std::string(), name};
    std::string library = name.substr(0, at);
    if (!isValidLibName(library))
        return {std::string(), std::string()};
    return {library, name.substr(at + 2)};
}

std::string Reader::prefixedTarget(std::string const& target) const
{
    // A target that already names its library stays as it is. With importPrefix "lib::", "steel"
    // becomes "lib::steel" but "other::steel" is unchanged.
    if (!splitLibraryQualifiedName(target).first.empty())
        return target;
    return importPrefix + target;
}

void Reader::exitXmlElement()
{
    // Starts at 1 for the element whose start event was already read. From the start of a in
    // <a><b/></a>, depth goes 2, 1, 0. Called on an end event, it would run on to the end of the
    // parent.
    int depth = 1;
    for (;;) {
        if (atEnd() || hasError())
            break;
        readNext();
        if (isStartElement())
            ++depth;
        else if (isEndElement()) {
            if (--depth == 0)
                return;
        }
    }
    if (!hasError())
        raiseError("Unexpected end of Lyric Format data");
}

std::vector<std::pair<std::string, std::string>> Reader::openAndGetRootElementList()
{
    std::vector<std::pair<std::string, std::string>> list;
    if (!openScene("lyricroot"))
        return list;
    for (;;) {
        if (atEnd())
            return list;
        readNext();
        // An error or a stop noticed here discards the entries gathered so far, so the caller gets
        // an empty list instead of a partial one.
        if (hasError() || abortRequested())
            return {};
        if (isStartElement()) {
            // Name and attributes belong to the current event and must be copied before
            // exitXmlElement reads on. Skipping the whole element also keeps nested elements out
            // of the list.
            list.emplace_back(name(), attributes().value("name").toString(nullptr, 0, "\n"));
            exitXmlElement();
        }
    }
}

// ---------------------------------------------------------------------------
// Format detection

std::unique_ptr<Reader> Reader::detect(std::istream* stream, bool silent, bool allowCompressed)
{
    auto fail = [silent]() -> std::unique_ptr<Reader> {
        if (!silent)
            GABLE_LOG_WARN("GableReader::createFormatReader Warning : Unable to detect file format");
        return nullptr;
    };
    if (!stream)
        return nullptr;
    // Peeking leaves the byte in the stream for the reader that gets chosen. A null or empty
    // stream returns null without a warning.
    int first = stream->peek();
    if (first == std::char_traits<char>::eof() || stream->eof())
        return nullptr;
    switch (first) {
    case 0xFD:
    case 0xFE:
    case 0x01:
        return std::make_unique<BinaryReader>(stream);
    case 0x1F: {
        // Exactly one gzip layer: compressed data inside compressed data is
        // not a scene document.
        if (!allowCompressed)
            return fail();
        // Until a reader exists, the decompressor belongs to this function and is deleted on
        // failure; afterwards it goes into ownedStreams. The caller's stream underneath is not
        // deleted here.
        auto* decompressor = new DecompressorStream(stream, maxInflatedSizeSetting().load());
        std::unique_ptr<Reader> reader = detect(decompressor, false, false);
        if (!reader) {
            if (!decompressor->damage().empty())
                GABLE_LOG_WARN("GableReader::createFormatReader Warning : Compressed data damaged ({})",
                               decompressor->damage());
            delete decompressor;
            return nullptr;
        }
        reader->ownedStreams.push_back(decompressor);
        return reader;
    }
    case '<':
        return std::make_unique<XmlReader>(stream);
    case 0xEF:
        // The UTF-8 byte-order mark that some editors put before XML text:
        // passed over here, so that the XML reader sees its first tag.
        stream->get();
        // These bytes are consumed even when they do not match, so a failed detection can leave
        // the stream past its start.
        if (stream->get() != 0xBB || stream->get() != 0xBF)
            return fail();
        [[fallthrough]];
    case '\t':
    case '\n':
    case '\r':
    case ' ': {
        int c = stream->peek();
        // An XML declaration may stand only at the very start of the input, so leading white space
        // is removed here. End of file is not in the set, which ends the loop and fails the
        // detection.
        while (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
            stream->get();
            c = stream->peek();
        }
        if (c == '<')
            return std::make_unique<XmlReader>(stream);
        return fail();
    }
    default:
        return fail();
    }
}

std::unique_ptr<Reader> Reader::createFormatReader(std::istream* stream, bool silent)
{
    // The reader keeps a pointer to the caller's stream, so that stream must outlive it.
    return detect(stream, silent, true);
}

std::unique_ptr<Reader> Reader::createFormatReader(std::string const& path, bool silent)
{
    // Binary mode keeps the platform from translating line ends, which would corrupt binary and
    // gzip data.
    auto* file = new FileIStream(path, std::ios_base::in | std::ios_base::binary);
    if (!file->good()) {
        if (!silent)
            GABLE_LOG_WARN("File {} not found", path);
        delete file;
        return nullptr;
    }
    std::unique_ptr<Reader> reader = detect(file, false, true);
    if (!reader) {
        delete file;
        return nullptr;
    }
    // Added after any decompressor that detect put in the list, which gives the deletion order the
    // destructor relies on.
    reader->ownedStreams.push_back(file);
    reader->documentName = path;
    return reader;
}

// ---------------------------------------------------------------------------
// Content parsers

bool Reader::nextListChunk()
{
    // Comments are passed over by looping again. False stands for both a normal end and an error,
    // so callers must ask hasError to tell them apart.
    for (;;) {
        if (atEnd()) {
            if (!hasError())
                raiseError("Unexpected end of Lyric Format data");
            return false;
        }
        readNext();
        if (isStartElement()) {
            raiseError("Unexpected <%s> tag", name().c_str());
            return false;
        }
        if (isData())
            return true;
        if (isEndElement())
            return false;
    }
}

namespace {

template <typename T>
void appendChunk(std::vector<T>* out, std::vector<T>&& chunk)
{
    // The first chunk is moved in whole, so a list that arrives in one piece is not copied element
    // by element.
    if (out->empty())
        *out = std::move(chunk);
    else
        out->insert(out->end(), chunk.begin(), chunk.end());
}

} // namespace

template <typename T, typename Convert>
bool Reader::readListChunks(std::vector<T>* out, const char* message, Convert&& convert)
{
    // A list may be spread over several data events: [1, 2] followed by [3] appends 1, 2, 3.
    // Whatever out held before is kept in front.
    while (nextListChunk()) {
        GableTypes::Value chunk = peekValue();
        if (chunk.isNull())
            continue; // an empty list travels as a null value
        bool ok = false;
        std::vector<T> values = convert(std::move(chunk), &ok);
        if (!ok) {
            raiseError("%s", message);
            return false;
        }
        appendChunk(out, std::move(values));
    }
    return !hasError();
}

void Reader::parse_intlist(std::vector<int>* out)
{
    // The result of readListChunks is not passed on. After an error, out still holds the chunks
    // converted before it, whereas parse_floatlist and parse_binarydata return an empty list.
    readListChunks(out, "numerical values expected",
                   [](GableTypes::Value&& v, bool* ok) { return std::move(v).peekIntList(ok); });
}

std::vector<int> Reader::parse_intlist()
{
    std::vector<int> out;
    parse_intlist(&out);
    return out;
}

void Reader::parse_uint64list(std::vector<unsigned long long>* out)
{
    readListChunks(out, "numerical values expected",
                   [](GableTypes::Value&& v, bool* ok) { return v.toUint64List(ok); });
}

std::vector<unsigned long long> Reader::parse_uint64list()
{
    std::vector<unsigned long long> out;
    parse_uint64list(&out);
    return out;
}

void Reader::parse_doublelist(std::vector<double>* out)
{
    readListChunks(out, "numerical values expected",
                   [](GableTypes::Value&& v, bool* ok) { return std::move(v).peekDoubleList(ok); });
}

std::vector<double> Reader::parse_doublelist()
{
    std::vector<double> out;
    parse_doublelist(&out);
    return out;
}

std::vector<float> Reader::parse_floatlist()
{
    std::vector<float> out;
    if (!readListChunks(&out, "numerical values expected",
                        [](GableTypes::Value&& v, bool* ok) { return std::move(v).peekFloatList(ok); }))
        return {};
    return out;
}

std::vector<unsigned int> Reader::parse_uintlist()
{
    // Takes a single data event and returns without reading the end element, unlike the parsers
    // built on readListChunks; the caller meets that end event next.
    if (!nextListChunk())
        return {};
    bool ok = false;
    std::vector<unsigned int> values = value().toUIntList(&ok);
    // A null value is how an empty list arrives, so a failed conversion of null is no error.
    if (!ok && !value().isNull())
        raiseError("numerical values expected");
    return values;
}

std::vector<char> Reader::parse_binarydata()
{
    std::vector<char> out;
    if (!readListChunks(&out, "binary expected",
                        [](GableTypes::Value&& v, bool* ok) { return v.toBinary(ok); }))
        return {};
    return out;
}

std::string Reader::parse_text(std::string const& separator)
{
    std::string result;
    for (;;) {
        if (atEnd())
            break;
        readNext();
        if (isStartElement()) {
            raiseError("Unexpected <%s> tag", name().c_str());
            return std::string();
        }
        if (isData()) {
            // Tested on the text so far, so empty chunks at the front bring no separator. "a" and
            // "b" with ", " give "a, b".
            if (!result.empty())
                result += separator;
            result += value().toString(nullptr, 0, "\n");
            continue;
        }
        if (isEndElement())
            return result;
    }
    if (!hasError())
        raiseError("Unexpected end of Lyric Format data");
    return std::string();
}

std::vector<std::string> Reader::parse_stringlist()
{
    std::vector<std::string> words;
    for (;;) {
        if (atEnd())
            break;
        readNext();
        if (isStartElement()) {
            raiseError("Unexpected <%s> tag", name().c_str());
            return {};
        }
        if (isData()) {
            std::string text = value().toString(nullptr, 0, "\n");
            std::string word;
            for (char ch : text) {
                // Bytes up to 0x20 separate words. Without the unsigned cast, the bytes of UTF-8
                // letters could be negative and would split words. A word does not continue into
                // the next data event.
                if (static_cast<unsigned char>(ch) > 0x20) {
                    word += ch;
                } else if (!word.empty()) {
                    words.push_back(std::move(word));
                    // A moved-from string has an unspecified value, so it is cleared before the
                    // next word is built.
                    word.clear();
                }
            }
            if (!word.empty())
                words.push_back(std::move(word));
            continue;
        }
        if (isEndElement())
            return words;
    }
    if (!hasError())
        raiseError("Unexpected end of Lyric Format data");
    return {};
}

double Reader::parse_double()
{
    bool ok = false;
    double result = 0;
    // The number may stand in a value attribute or in the content. If the attribute is missing or
    // does not convert, ok stays false and the content is read instead.
    for (Attribute const& a : attributes()) {
        if (a.name == "value") {
            result = a.value.toNumber<double>(&ok, 0.0);
            break;
        }
    }
    if (ok) {
        // The attribute has settled the result, so any content is skipped and the reader ends up
        // at the end element, as it does on the other path.
        exitXmlElement();
        return result;
    }
    bool have = false;
    while (!atEnd()) {
        readNext();
        if (isStartElement()) {
            raiseError("Unexpected <%s> tag", name().c_str());
            return 0;
        }
        if (isData()) {
            // A second data event is an error, even if it repeats the same number. An element with
            // neither a value attribute nor data returns 0 without an error.
            if (have) {
                raiseError("Only one value expected");
                return 0;
            }
            bool convOk = false;
            result = value().toNumber<double>(&convOk, 0.0);
            if (!convOk) {
                raiseError("numerical value expected");
                return 0;
            }
            have = true;
            continue;
        }
        if (isEndElement())
            return result;
    }
    if (!hasError())
        raiseError("Unexpected end of Lyric Format data");
    return 0;
}

} // namespace GableIO
