#pragma once

#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class AbstractSceneNode;

namespace GableIO {
class BinaryReader;
} // namespace GableIO

// A node library: a file "<name>.lylib" of ready-made nodes (a binary scene
// document with a root index) that scenes use by library-qualified names
// such as glass::clear. Nodes are read from the file when first asked for;
// their links are resolved against the library itself.
class Library
{
public:
    using NodePtr = std::shared_ptr<AbstractSceneNode>;
    using NodeEntry = std::pair<std::shared_ptr<const AbstractSceneNode>, std::string>;

    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Empty, or no control character and no punctuation but "-" and "_".
    static bool isValidLibName(const std::string& name);
    // (library name, node name) of a qualified name; both empty when the
    // library part is not a valid name; (empty, q) without a library part.
    static std::pair<std::string, std::string> splitLibraryQualifiedName(const std::string& q);

    // Opens name + ".lylib" in the first folder where it opens.
    bool load(const std::string& name, const std::vector<std::string>& folders);
    // The node of that class and name, read from the file on first request.
    NodePtr object(const std::string& className, const std::string& name);
    bool addObject(const NodePtr& node);
    bool checkCircRefs() const;

    bool isLoaded() const { return m_loaded; }
    const std::string& name() const { return m_name; }
    std::size_t objectCount() const { return m_objects.size(); }

    // Writes a library file from a scene document, or from (node, folder)
    // pairs. The file is written beside path under a temporary name and
    // takes its place only when complete: a failure or a cancel (progress
    // answering false) leaves an existing library as it was and returns
    // false.
    static bool create(const std::string& path, std::istream* in, std::function<bool(int)> progress);
    static bool create(const std::string& path, const std::vector<NodeEntry>& nodes,
                       std::function<bool(int)> progress);

private:
    bool resolveNodeLinks(const NodePtr& node);
    bool readWhole();
    void clear();

    bool m_loaded = false;
    std::string m_name;
    std::map<std::pair<std::string, std::string>, NodePtr> m_objects;
    // The stream outlives the reader over it.
    std::unique_ptr<std::istream> m_stream;
    std::unique_ptr<GableIO::BinaryReader> m_reader;
};
