/*
 * Walks a scene document and delivers its nodes, geometries, instances and parameters to hooks
 * that the host overrides. The top-level loop sorts elements by name, by the factory's kind bits
 * and by the walker's mask, then passes each to a parse method. An import runs either an external
 * importer or a nested walker, whose hooks forward to its parent, so everything arrives at the
 * outermost walker. Problems are raised on the reader, and the loops stop as soon as it holds an
 * error or an abort is requested. Nested walkers use the parent chain to detect recursion, measure
 * depth and share geometry names.
 */
#include "files/lyric/lyricreader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "gableio/fileroots.h"
#include "gableio/filestreams.h"
#include "gableio/gablebinaryreader.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/lyricpath.h"
#include "gabletypes/lyricstring.h"

namespace {

// Bits of the mask that the walker itself has to know. The layer bit is given to "layerset" in
// documents older than 10.0.0 when the factory does not know that name; the setup bit decides
// whether parameters and old global settings are read.
constexpr uint32_t kindLayer = 0x80;
constexpr uint32_t kindSetup = 0x2000000;
constexpr uint32_t kindAll = 0xFFFFFFFFu;

std::string text(const GableTypes::Value& v)
{
    return v.toString(nullptr, 0, "\n");
}

// The file extensions the CAD importer reads, lower case.
bool isCadExtension(const std::string& ext)
{
    static const char* const extensions[] = {"jt",    "3dm",     "sat",        "prt",   "asm",   "igs",   "vda",
                                             "iges",  "catpart", "catproduct", "3dxml", "cgr",   "model", "x_t",
                                             "x_b",   "xmt",     "par",        "sldprt", "sldasm", "step", "stp",
                                             "ipt",   "iam",     "dwg",        "gltf",   "cadkit"};
    for (const char* e : extensions)
        if (ext == e)
            return true;
    return false;
}

// The text after the last "." of the path as written, in lower case.
std::string lowerExtension(const std::string& path)
{
    // "Model.STEP" gives "step". A dot in a folder name counts too: "dir.v2/scene" gives
    // "v2/scene", which matches no importer, so the file is read as a scene document.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    std::string ext = path.substr(dot + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative char values,
    // which non-ASCII bytes can be.
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Where a document that could not be opened was looked for, for the
// message that names it: a relative path is sought in the reader's folders
// (the importing document's own, the work folder) in their order.
std::string whereLookedFor(const GableIO::Reader& r, const std::string& pathAsWritten, const std::string& found)
{
    // A non-empty found means the search succeeded and only the opening failed. The found path is
    // repeated only where it differs from the one in the document.
    if (!found.empty())
        return found == pathAsWritten ? " (it cannot be opened)" : " (" + found + " cannot be opened)";
    if (!GableTypes::isRelativePath(pathAsWritten))
        return std::string();
    if (r.searchPaths.empty())
        return " (a relative path, and no folder to look in: the importing document lies in no folder and no work "
               "folder is set)";
    std::string folders;
    for (const std::string& folder : r.searchPaths)
        folders += (folders.empty() ? "" : ", ") + folder;
    return " (looked for in " + folders + ")";
}

// One spelling per file, so that a document met again through another
// spelling of its path is recognised.
std::string comparablePath(const std::string& path)
{
    // Empty stands for a document without a known file and must stay empty, since isOpenDocument
    // leaves such walkers out of the comparison.
    if (path.empty())
        return path;
    std::error_code ec;
    // The weak form also accepts paths whose last parts do not exist. With the error code it does
    // not throw for file system errors; the path is then compared as given.
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    if (ec)
        return path;
    return p.generic_string();
}

// The "elements" attribute of an import: a number whose low 32 bits are kinds;
// *number tells whether the value was one.
uint32_t elementsBits(const GableTypes::Value& v, bool* number)
{
    using T = GableTypes::Value;
    *number = false;
    switch (v.type()) {
    case T::String: {
        const std::string s = text(v);
        // strtoull would skip blanks and accept a sign, turning "-1" into a huge number, so the
        // first character must be a digit.
        if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0])))
            return 0;
        char* end = nullptr;
        // strtoull sets errno on overflow but never clears it, so it is zeroed first. Text left
        // after the digits, as in "12abc", also makes the value no number.
        errno = 0;
        const unsigned long long n = std::strtoull(s.c_str(), &end, 10);
        if (errno != 0 || (end && *end != '\0'))
            return 0;
        *number = true;
        // Only the low 32 bits count: "4294967297" is 2^32 + 1 and gives 1.
        return static_cast<uint32_t>(n & 0xFFFFFFFFull);
    }
    case T::Int32List:
    case T::Uint64List:
    case T::FloatList:
    case T::DoubleList: {
        if (v.size() != 1)
            return 0;
        *number = true;
        // Widening keeps the sign, so -1 becomes 0xFFFFFFFF, which is every kind.
        if (v.type() == T::Int32List)
            return static_cast<uint32_t>(static_cast<unsigned long long>(static_cast<long long>(v.toIntList()[0])));
        if (v.type() == T::Uint64List)
            return static_cast<uint32_t>(v.toUint64List()[0] & 0xFFFFFFFFull);
        const double d = v.toDoubleList()[0];
        // The negated test also catches NaN. Negative values and those from 2^64 up are refused
        // because converting them to an unsigned 64-bit integer is undefined. A fraction is cut
        // off: 2.9 gives 2.
        if (!(d >= 0.0) || d >= 18446744073709551616.0) {
            *number = false;
            return 0;
        }
        return static_cast<uint32_t>(static_cast<unsigned long long>(d) & 0xFFFFFFFFull);
    }
    default:
        return 0;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// construction

LyricReader::LyricReader(GableIO::Reader* reader, Gable::ElementMask mask, bool quiet)
    : m_quiet(quiet), m_reader(reader), m_mask(mask), m_factory(&LyricFactory::current())
{
}

// Opens the document itself and owns the reader. If the format is not recognised m_reader stays
// null, which parseScene reports as false, so the constructor need not throw.
LyricReader::LyricReader(const std::string& path, Gable::ElementMask mask, const std::atomic<bool>* abortFlag,
                         bool quiet)
    : m_quiet(quiet), m_mask(mask), m_factory(&LyricFactory::current())
{
    m_ownedReader = GableIO::Reader::createFormatReader(path, false);
    m_reader = m_ownedReader.get();
    if (!m_reader) {
        if (!m_quiet)
            GABLE_LOG_ERROR("LyricReader : File format error");
        return;
    }
    // The order sets the search order for relative imports: the document's own folder first, then
    // the work folder.
    const std::string folder = GableTypes::parentPath(path, false);
    if (!folder.empty())
        m_reader->addSearchPath(folder);
    const std::string work = m_factory->workDir();
    if (!work.empty())
        m_reader->addSearchPath(work);
    // Only the pointer is stored, so the flag must live as long as the reader uses it. The cast is
    // there because the reader's field is not const.
    m_reader->abortFlag = const_cast<std::atomic<bool>*>(abortFlag);
    // Remembered so that an import leading back to this file is recognised as recursive.
    m_documentPath = comparablePath(path);
}

// A stream has no path, so relative imports are sought in the work folder alone and m_documentPath
// stays empty.
LyricReader::LyricReader(std::istream* in, Gable::ElementMask mask, const std::atomic<bool>* abortFlag, bool quiet)
    : m_quiet(quiet), m_mask(mask), m_factory(&LyricFactory::current())
{
    m_ownedReader = GableIO::Reader::createFormatReader(in, quiet);
    m_reader = m_ownedReader.get();
    if (!m_reader) {
        if (!m_quiet)
            GABLE_LOG_ERROR("LyricReader : Format error");
        return;
    }
    const std::string work = m_factory->workDir();
    if (!work.empty())
        m_reader->addSearchPath(work);
    m_reader->abortFlag = const_cast<std::atomic<bool>*>(abortFlag);
}

// Used for a document inside another one. The reader stays with the caller, settings and factory
// are taken from the parent, and the parent must outlive this walker because hooks, name claims
// and recursion checks go through it.
LyricReader::LyricReader(GableIO::Reader* reader, Gable::ElementMask mask, const LyricReader* parent,
                         const std::string& documentPath)
    : m_quiet(parent->m_quiet), m_lenient(parent->m_lenient), m_reader(reader), m_mask(mask),
      m_factory(parent->m_factory), m_parentWalker(parent), m_documentPath(comparablePath(documentPath))
{
}

LyricReader::~LyricReader() = default;

// ---------------------------------------------------------------------------
// default hooks

void LyricReader::beginImport(const std::string&, Gable::ElementMask, const std::string&) {}

void LyricReader::endImport() {}

// Refusing is the default, and parseRenderParameters turns a refusal into an error. A host whose
// mask includes the setup kind must override this to read documents with parameters.
bool LyricReader::setParameter(const std::string&, const GableTypes::Value&)
{
    return false;
}

// Null means there is no setup to fill, and parseLegacyElement then skips the old settings.
std::shared_ptr<AbstractSceneNode> LyricReader::legacySetup()
{
    return nullptr;
}

// ---------------------------------------------------------------------------

void LyricReader::setPermissive(bool permissive)
{
    // An import copies this setting when its reader is made, so it has to be set before parseScene
    // to reach the whole scene.
    if (m_reader)
        m_reader->permissive = permissive;
}

void LyricReader::addPrefix(const std::string& p)
{
    // The new prefix goes in front of the present one: adding "b_" and then "a_" gives "a_b_".
    if (m_reader)
        m_reader->importPrefix = p + m_reader->importPrefix;
}

bool LyricReader::parseScene(unsigned maxObjects)
{
    if (!m_reader)
        return false;
    return recursiveParseScene(maxObjects);
}

// Compares against this document and those that led to it, not against all files read so far. The
// same file may therefore be imported twice side by side, but not from within itself.
bool LyricReader::isOpenDocument(const std::string& absolutePath) const
{
    const std::string wanted = comparablePath(absolutePath);
    for (const LyricReader* w = this; w; w = w->m_parentWalker)
        if (!w->m_documentPath.empty() && w->m_documentPath == wanted)
            return true;
    return false;
}

std::string LyricReader::claimGeometryName(const std::string& wanted)
{
    // The outermost walker keeps the table for every walker of the scene.
    const LyricReader* root = this;
    while (root->m_parentWalker)
        root = root->m_parentWalker;
    std::unordered_set<std::string>& names = root->m_geometryNames;
    std::string name = wanted;
    // Counts up until a name is free: a second "box" becomes "box#2" and a third "box#3".
    for (int k = 2; names.count(name); ++k)
        name = wanted + "#" + std::to_string(k);
    names.insert(name);
    return name;
}

// 0 for the outermost walker, 1 for a document it imports, and so on.
int LyricReader::importDepth() const
{
    int depth = 0;
    for (const LyricReader* w = m_parentWalker; w; w = w->m_parentWalker)
        ++depth;
    return depth;
}

// Each branch has to leave the reader at or before the end of the element it handled, as the next
// start element is taken for a top-level one. The object count is local, so maxObjects limits each
// document separately and not the scene as a whole.
bool LyricReader::recursiveParseScene(unsigned maxObjects)
{
    GableIO::Reader* r = m_reader;
    m_lenient = true;
    unsigned count = 0;
    if (r->openScene("lyricroot")) {
        while (!r->atEnd()) {
            r->readNext();
            if (r->hasError() || r->abortRequested())
                break;
            if (!r->isStartElement())
                continue;
            const std::string name = r->name();
            uint32_t kind = m_factory->elementKind(name);
            if (kind == 0 && r->versionIsOlder(10, 0, 0) && name == "layerset")
                kind = kindLayer;

            // Imports and parameters are matched by name ahead of the kind test, so they are
            // handled even when the factory has no kind for them. An import applies the mask to
            // its contents instead.
            if (name == "import") {
                parse_import(m_mask, maxObjects);
            } else if (name == "prm") {
                if (m_mask.bits() & kindSetup)
                    parseRenderParameters();
                else
                    r->exitXmlElement();
            } else if (name == "globalsettings" && r->versionIsOlder(5, 0, 1)) {
                // These two names are special only in documents older than 5.0.1; in newer ones
                // they go through the ordinary kind test below.
                parseLegacyElement(false);
            } else if (name == "layer" && r->versionIsOlder(5, 0, 1)) {
                parseLegacyElement(true);
            } else if (kind == 0 || (kind & m_mask.bits()) == 0) {
                // Unknown to this version (a typing error, a newer kind):
                // the host hears of what is left out.
                if (kind == 0 && !m_quiet)
                    GABLE_LOG_WARN("LyricReader : unknown element <{}> at the top level, passed over", name);
                r->exitXmlElement();
            } else if (m_factory->isNodeClass(name)) {
                // Geometry, instance and group come after the kind test, so they are reached only
                // if the factory reports a requested kind for those names. With the base factory
                // they are passed over as unknown.
                parseNodeElement(maxObjects, &count);
            } else if (name == "geometry") {
                AbstractGeometry* geometry = m_factory->readGeometry(r);
                if (geometry) {
                    // The prefix is applied before the name is claimed, so the table holds full
                    // names. The claim's result is not used, and the geometry keeps the name set
                    // here.
                    m_factory->setGeometryName(*geometry, r->importPrefix + m_factory->geometryName(*geometry));
                    (void)claimGeometryName(m_factory->geometryName(*geometry));
                    // The raw pointer goes to the hook; the walker neither keeps nor destroys it
                    // afterwards.
                    addGeometry(geometry);
                } else if (!r->hasError()) {
                    // The reader may stand anywhere inside the element: the
                    // walk must not go on from there.
                    r->raiseError("Invalid <geometry> element");
                }
            } else if (name == "instance") {
                // An instance outside a group belongs to no layer and is delivered with an empty
                // list of paths.
                Instance instance = Instance::readFromScene(r);
                if (!r->hasError())
                    addInstance(std::move(instance), LayerPaths());
            } else if (name == "group") {
                parse_group(nullptr);
            } else {
                // Reached by kinds that are known and wanted but have no handler here, such as an
                // old "layerset" that is no registered node class.
                r->exitXmlElement();
            }
        }
    }
    if (r->hasError()) {
        // A stop is the host's doing, not a fault of the document.
        // A document not found is told by its name and the folders it was
        // sought in. The line and column of its import in an XML document
        // help whoever edits it; an offset into a binary one helps nobody,
        // and in the document a renderer writes to start a scene file by its
        // name it points into bytes the host never saw.
        const bool offsetOnly = dynamic_cast<const GableIO::BinaryReader*>(r) != nullptr;
        if (!m_quiet && !r->stopped())
            GABLE_LOG_ERROR("{}", m_errorNamesMissingFile && offsetOnly ? r->errorString() : r->locationMessage());
        return false;
    }
    // An abort can end the loop without an error on the reader. The scene is then incomplete, so
    // the result is false, though nothing is logged.
    if (r->abortRequested())
        return false;
    // The document read whole, but the compressed file it came in ends
    // before its check sum: a copy cut short, whose last bytes are unchecked.
    if (r->compressedDataCutShort() && !m_quiet) {
        const std::string file = r->documentName.empty() ? std::string() : " \"" + r->documentName + "\"";
        GABLE_LOG_WARN("LyricReader : the compressed document{} ends before its check sum: the file was cut short, "
                       "what was read of it is unchecked",
                       file);
    }
    // Adds this document's own warnings. Those of imported documents were added by
    // importSceneDocument on the way.
    m_warningCount += r->warningCount;
    return true;
}

// Reads one node and delivers it under its prefixed name. The node is read even when the limit is
// reached, because the reader must get past its element; it is then dropped.
void LyricReader::parseNodeElement(unsigned maxObjects, unsigned* count)
{
    GableIO::Reader* r = m_reader;
    std::shared_ptr<AbstractSceneNode> node = m_factory->readNode(r);
    // Null without an error means that the factory skipped the element, and the walk simply goes
    // on.
    if (!node || r->hasError())
        return;
    // With the import prefix "lib_", a node "steel" is delivered as "lib_steel".
    m_factory->setNodeName(*node, r->importPrefix + m_factory->nodeName(*node));
    if (*count >= maxObjects)
        return;
    ++*count;
    // A refused node is an error and ends the walk, whereas the result for the companions below is
    // ignored. Companions do not count towards maxObjects.
    if (!addObject(node)) {
        r->raiseError("Error adding \"%s\"", m_factory->className(*node).c_str());
        return;
    }
    for (const std::shared_ptr<AbstractSceneNode>& extra : m_factory->legacyCompanions(node, r))
        if (extra)
            addObject(extra);
}

void LyricReader::parseRenderParameters()
{
    GableIO::Reader* r = m_reader;
    // The attributes are copied: a hook may read on.
    const GableIO::Attributes attributes = r->attributes();
    // The first refused parameter ends the loop; those before it have already been handed to the
    // host.
    for (const GableIO::Attribute& a : attributes) {
        if (!setParameter(a.name, a.value)) {
            r->raiseError("Bad parameter : %s=\"%s\"", a.name.c_str(), text(a.value).c_str());
            return;
        }
    }
}

void LyricReader::parseLegacyElement(bool layer)
{
    GableIO::Reader* r = m_reader;
    std::shared_ptr<AbstractSceneNode> setup;
    // The host is asked for its setup node only if setup is wanted. Otherwise setup stays null and
    // the element is skipped.
    if (m_mask.bits() & kindSetup)
        setup = legacySetup();
    if (!setup) {
        r->exitXmlElement();
        return;
    }
    // Only a top-level layer that could not be read, with no error raised and none reported
    // before, goes on to the warning. A failed "globalsettings" without an error passes silently.
    if (m_factory->readLegacyElement(setup, r, layer) || !layer || r->hasError() || m_legacyLayerReported)
        return;
    // The layers of these documents are not rendered: said once per document.
    // (Not counted on the reader: a strict reader would stop the load.)
    m_legacyLayerReported = true;
    if (!m_quiet)
        GABLE_LOG_WARN("LyricReader::parseLegacyElement : top-level <layer> elements of documents older than 5.0.1 "
                       "are not supported; skipped");
}

// Reads a group and, by recursion, the groups inside it. The paths list acts as a stack with one
// entry for each open group; the outermost call gets null and starts its own.
void LyricReader::parse_group(LayerPaths* layerPaths)
{
    GableIO::Reader* r = m_reader;
    LayerPaths topLevel;
    LayerPaths* paths = layerPaths ? layerPaths : &topLevel;

    // Every nested group costs a recursive call, so the depth is limited before anything is pushed
    // or counted.
    if (m_groupDepth >= maxGroupDepth) {
        r->raiseError("Groups nested deeper than %d levels", maxGroupDepth);
        return;
    }

    LayerPath own;
    // This is a reference into the reader, so all lookups are done before the loop below reads on.
    const GableIO::Attributes& attributes = r->attributes();
    auto find = [&](const std::string& name) -> const GableIO::Attribute* {
        for (const GableIO::Attribute& a : attributes)
            if (a.name == name)
                return &a;
        return nullptr;
    };
    // The numbered form gives the full path and ignores the enclosing group. It ends at the first
    // gap: with l0, l1 and l3 only two names are taken.
    if (find("l0")) {
        for (int i = 0;; ++i) {
            const GableIO::Attribute* a = find("l" + std::to_string(i));
            if (!a)
                break;
            own.push_back(text(a->value));
        }
    } else if (const GableIO::Attribute* a = find("layer")) {
        // The single form extends the enclosing path: layer "B" inside layer "A" gives A, B. A
        // group with neither form pushes an empty path, so a layer inside it starts afresh.
        if (!paths->empty())
            own = paths->back();
        own.push_back(text(a->value));
    }
    paths->push_back(std::move(own));
    ++m_groupDepth;

    for (;;) {
        // Running out of data here means that the closing tag never came, so the group is
        // incomplete.
        if (r->atEnd()) {
            if (!r->hasError())
                r->raiseError("Unexpected end of Lyric Format data");
            break;
        }
        r->readNext();
        // Errors leave the loop by break, not by return, so that the depth and the stack are
        // restored below.
        if (r->hasError() || r->abortRequested())
            break;
        if (r->isStartElement()) {
            if (r->name() == "group") {
                parse_group(paths);
                if (r->hasError())
                    break;
            } else if (r->name() == "instance") {
                Instance instance = Instance::readFromScene(r);
                if (r->hasError())
                    break;
                // The instance gets the paths of all open groups, the outermost first.
                addInstance(std::move(instance), *paths);
            } else {
                r->raiseError("Unexpected <%s>", r->name().c_str());
                break;
            }
        } else if (r->isEndElement()) {
            // Nested groups consume their own end tag in the recursive call, so the end tag seen
            // here should close this group.
            if (r->name() != "group")
                r->raiseError("Opening/Ending tag mismatch : <layer> and </%s>", r->name().c_str());
            break;
        }
    }
    --m_groupDepth;
    paths->pop_back();
}

// Works out which kinds an import asks for and under which prefix, then has the file read. Once
// beginImport has been called, each way out also calls endImport, so the host can treat the two as
// a bracket.
void LyricReader::parse_import(const Gable::ElementMask& mask, unsigned maxObjects)
{
    GableIO::Reader* r = m_reader;
    // The attributes are copied: the import reads on.
    const GableIO::Attributes attributes = r->attributes();
    std::string path;
    // The path is fetched in a pass of its own because the warnings in the next loop name it,
    // wherever it stands among the attributes.
    for (const GableIO::Attribute& a : attributes)
        if (a.name == "path") {
            path = text(a.value);
            break;
        }
    // Prefixes add up from the outside in: "a_" on the outer import and "b_" on the inner one give
    // "a_b_".
    std::string prefix = r->importPrefix;
    uint32_t requested = 0;
    bool kindSeen = false;
    for (const GableIO::Attribute& a : attributes) {
        if (a.name == "elements") {
            bool number = false;
            // Kind attributes are applied in the order they are written. After elements="3", a
            // false attribute for the kind with bit 2 leaves 1; written the other way round,
            // elements would set that bit again.
            requested |= elementsBits(a.value, &number);
            kindSeen = true;
            if (!number && !m_quiet)
                GABLE_LOG_WARN("LyricReader : <import> of \"{}\": elements=\"{}\" is no number of element kinds, it "
                               "selects none",
                               path, text(a.value));
        } else if (a.name == "prefix") {
            prefix += text(a.value);
        } else if (a.name == "path") {
            // taken above
        } else if (a.name == "geomprefix") {
            r->exitXmlElement();
            r->raiseError("The \"geomprefix\" attribute is not supported since Lyric 2017");
            return;
        } else if (const uint32_t bits = m_factory->elementKind(a.name); bits != 0) {
            bool flag = false;
            if (a.value.toBool(&flag))
                requested |= bits;
            else
                requested &= ~bits;
            kindSeen = true;
            if (!flag && !m_quiet)
                GABLE_LOG_WARN("LyricReader : <import> of \"{}\": {}=\"{}\" is no boolean, it is taken as false", path,
                               a.name, text(a.value));
        } else {
            r->exitXmlElement();
            r->raiseError("Unknown attribute in <import> : \"%s\"", a.name.c_str());
            return;
        }
    }
    // An import without any kind attribute asks for everything.
    if (!kindSeen)
        requested = kindAll;
    else if (requested == 0 && !m_quiet)
        // Kind attributes start from no kind: material="false" alone asks
        // for nothing, not for all but materials.
        GABLE_LOG_WARN("LyricReader : <import> of \"{}\" selects no element kind, nothing is read from it", path);

    const Gable::ElementMask accepted = doImports(Gable::ElementMask(requested));
    // A kind is read only if this walker's mask, the import and the host all allow it. With mask
    // 6, request 3 and a host that accepts all, 2 remains.
    const Gable::ElementMask effective(mask.bits() & requested & accepted.bits());
    const std::string absolute = r->absoluteFilePath(path, false);
    // The host is told the kinds requested, not the reduced set, and is told even when nothing
    // will be read.
    beginImport(absolute, Gable::ElementMask(requested), prefix);

    // With nothing left to read the file is not even looked at, so a missing one causes no error
    // here.
    if (effective.bits() == 0) {
        endImport();
        r->exitXmlElement();
        return;
    }

    const std::string ext = lowerExtension(path);
    if (ext == "skp" || isCadExtension(ext)) {
        GABLE_LOG_INFO("Including file {}", path);
        // A file found on no search path is handed on as written, so that
        // the importer's message names it.
        std::string filePath = r->absoluteFilePath(path, true);
        if (filePath.empty())
            filePath = path;
        // The importers open their files themselves, outside the engine's
        // streams: a confined rendering checks the path here.
        if (!GableIO::FileRoots::permits(filePath)) {
            r->raiseError("Import of \"%s\" refused: the file lies outside the folders this rendering may open",
                          path.c_str());
            endImport();
            return;
        }
        const LyricFactory::ImportKind kind =
            ext == "skp" ? LyricFactory::ImportKind::Sketchup : LyricFactory::ImportKind::Cad;
        // The importer delivers through this walker's hooks and gets the reduced kinds, the abort
        // flag and the complete prefix.
        const bool ok = m_factory->runImporter(kind, filePath, this, effective.bits(), r->abortFlag, prefix);
        // A failure caused by an abort is passed on as a stop, which the top-level loop does not
        // log as an error. Otherwise a general error is raised unless the importer already left a
        // more exact one.
        if (!ok && r->abortRequested())
            r->stopIfRequested();
        else if (!ok && !r->hasError())
            r->raiseError("Error while importing \"%s\"", path.c_str());
    } else {
        importSceneDocument(path, absolute, effective, prefix, maxObjects);
    }
    endImport();
    if (!r->hasError())
        r->exitXmlElement();
}

// Reads another scene document with a reader and walker of its own. Problems of the nested
// document are raised again on this reader, so a failure travels up the chain of imports and ends
// the whole load.
void LyricReader::importSceneDocument(const std::string& pathAsWritten, const std::string& absolutePath,
                                      Gable::ElementMask effective, const std::string& prefix, unsigned maxObjects)
{
    GableIO::Reader* r = m_reader;
    // An empty path means that the file was not found; it is left to the message below.
    if (!absolutePath.empty() && isOpenDocument(absolutePath)) {
        r->raiseError("Recursive import of \"%s\"", pathAsWritten.c_str());
        return;
    }
    // The recursion check stops cycles, while this stops long chains of different files from
    // nesting without end.
    if (importDepth() >= maxImportDepth) {
        r->raiseError("Imports nested deeper than %d levels at \"%s\"", maxImportDepth, pathAsWritten.c_str());
        return;
    }
    // The nested reader works on this stream, so the stream is declared first and is destroyed
    // after it.
    auto stream = absolutePath.empty() ? nullptr : std::make_unique<GableIO::FileIStream>(absolutePath);
    if (!stream || !stream->is_open() || !stream->good()) {
        // Set only if the error raised next is the first one, because the final log line picks its
        // wording by this flag.
        m_errorNamesMissingFile = !r->hasError();
        r->raiseError("File not found in <%s> : <%s>%s", "import", pathAsWritten.c_str(),
                      whereLookedFor(*r, pathAsWritten, absolutePath).c_str());
        return;
    }
    GABLE_LOG_INFO("Including file {}", pathAsWritten);
    std::unique_ptr<GableIO::Reader> nested = GableIO::Reader::createFormatReader(stream.get(), false);
    if (!nested) {
        r->raiseError("File type could not be detected : \"%s\"", pathAsWritten.c_str());
        return;
    }
    // Relative paths inside the imported document are sought in its own folder and then the work
    // folder; the importing document's folder is not passed on.
    const std::string folder = GableTypes::parentPath(absolutePath, false);
    if (!folder.empty())
        nested->addSearchPath(folder);
    const std::string work = m_factory->workDir();
    if (!work.empty())
        nested->addSearchPath(work);
    nested->abortFlag = r->abortFlag;
    // This prefix already contains the outer ones, so the nested walker uses it as it is.
    nested->importPrefix = prefix;
    nested->documentName = pathAsWritten;
    nested->permissive = r->permissive;

    LyricImportReader walker(nested.get(), effective, this, absolutePath);
    const bool ok = walker.recursiveParseScene(maxObjects);
    // A stop in the nested document becomes a stop here. Otherwise a failure is raised as an
    // error, except where it came from an abort alone, which the loop of this walker notices for
    // itself.
    if (nested->stopped())
        r->stopIfRequested();
    else if (!ok && (nested->hasError() || !r->abortRequested()))
        r->raiseError("Error while importing \"%s\"", pathAsWritten.c_str());
    // Added after a failure too, so warnings from imports deeper down are not lost.
    m_warningCount += walker.warningCount();
}

// ---------------------------------------------------------------------------
// LyricImportReader

LyricImportReader::LyricImportReader(GableIO::Reader* reader, Gable::ElementMask mask, LyricReader* parent,
                                     const std::string& documentPath)
    : LyricReader(reader, mask, parent, documentPath), m_parent(parent)
{
}

// Like the other hooks of this class, it passes the call one level up. In deeper imports the
// parent forwards in turn until the host's own override is reached.
void LyricImportReader::beginImport(const std::string& absolutePath, Gable::ElementMask requested,
                                    const std::string& prefix)
{
    m_parent->beginImport(absolutePath, requested, prefix);
}

void LyricImportReader::endImport()
{
    m_parent->endImport();
}

bool LyricImportReader::addObject(const std::shared_ptr<AbstractSceneNode>& node)
{
    // The host's refusal comes back down, so the error is raised on the reader of the document
    // that holds the node.
    return m_parent->addObject(node);
}

void LyricImportReader::addInstance(Instance&& instance, const LayerPaths& layerPaths)
{
    // The layer paths are those of the imported document alone: an import inside a group is an
    // error, so there are no outer groups to add.
    m_parent->addInstance(std::move(instance), layerPaths);
}

bool LyricImportReader::addGeometry(AbstractGeometry* geometry)
{
    return m_parent->addGeometry(geometry);
}

bool LyricImportReader::setParameter(const std::string& name, const GableTypes::Value& value)
{
    return m_parent->setParameter(name, value);
}

Gable::ElementMask LyricImportReader::doImports(Gable::ElementMask requested) const
{
    // The host's answer applies at every depth, and the mask given to the nested walker narrows it
    // further.
    return m_parent->doImports(requested);
}

std::shared_ptr<AbstractSceneNode> LyricImportReader::legacySetup()
{
    // Old settings in an imported document go into the same setup node that the host provides for
    // the main one.
    return m_parent->legacySetup();
}

// ---------------------------------------------------------------------------
// library documents

std::pair<std::string, std::string> splitLibraryNodeName(const std::string& name)
{
    // Empty parts are dropped, so doubled, leading and trailing slashes do not matter:
    // "metals//gold/" gives "metals/" and "gold". A plain "gold" has an empty folder, and a name
    // of slashes alone gives two empty strings.
    std::vector<std::string> parts;
    for (std::string& p : GableTypes::split(name, '/'))
        if (!p.empty())
            parts.push_back(std::move(p));
    if (parts.empty())
        return {};
    std::string leaf = std::move(parts.back());
    parts.pop_back();
    // The folder keeps a final slash so that folder and leaf can simply be joined, as
    // logLibraryNodeAdded does.
    std::string folder = parts.empty() ? std::string() : GableTypes::join(parts, '/') + "/";
    return {folder, leaf};
}

void logLibraryNodeAdded(const std::string& folder, const std::string& leaf)
{
    GABLE_LOG_INFO("Adding node \"{}{}\"", folder, leaf);
}
