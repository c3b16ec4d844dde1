// The node wrapper's members and the Python class lyric.gable.nodes.Node.

#include "py_node.hpp"
#include "py_nodebind.hpp"
#include "py_nodeserial.hpp"

#include "gable_bindings.hpp"
#include "py_values.hpp"

#include <cstring>

namespace GableNode
{

namespace nodes
{

std::string Node::serialize(bool binary) const
{
    const gable_onode_t h = live();
    if (!h)
        return deletedNodeText;
    int32_t size = 0;
    char* array = gableNode_serialize(h, binary, &size);
    return takeDocument(array, size);
}

} // namespace nodes

// ---------------------------------------------------------------------------
// documents of single objects

std::string takeDocument(char* array, int32_t size)
{
    if (!array)
        throw std::logic_error("basic_string: construction from null is not valid");
    std::string bytes = size > 0 ? std::string(array, static_cast<size_t>(size)) : std::string(array);
    freeCharArray(array);
    return bytes;
}

bool fileTakesBytes(const py::object& file, const char* call)
{
    if (!py::hasattr(file, "write") || !py::hasattr(file, "flush"))
        throw py::type_error(std::string(call) +
                             "(file): incompatible function argument:  `file` must be a file-like object, "
                             "but `" +
                             std::string(py::repr(file)) + "` provided");
    std::string mode;
    if (std::string(py::str(file.attr("__class__").attr("__name__"))) == "BytesIO")
        mode = "b";
    else if (py::hasattr(file, "mode"))
        mode = py::str(file.attr("mode"));
    return mode.find('b') != std::string::npos;
}

void writeDocument(const py::object& file, const std::function<std::string(bool binary)>& serialize)
{
    const bool binary = fileTakesBytes(file, "Node::dump");
    const std::string data = serialize(binary);
    if (binary)
        file.attr("write")(py::bytes(data));
    else
        file.attr("write")(py::str(data));
}

// ---------------------------------------------------------------------------
// Python class Node

namespace
{
// Why a parent stored no copy of the child: no fixed slot of the child's
// class bears its name, and the parent keeps no list of that class. Names
// the slots of that class the parent has, if any.
std::string refusedChild(const nodes::Node& parent, const nodes::Node& child)
{
    const std::string childClass = child.className();
    std::string slots;
    int count = 0;
    for (const nodes::Node& c : parent.children())
        if (c.className() == childClass && c.name() != child.name()) {
            slots += std::string(slots.empty() ? "" : ", ") + "\"" + c.name() + "\"";
            ++count;
        }
    std::string text = "Node.setChild: " + parent.className() + " \"" + parent.name() + "\" has no place for the " +
                       childClass + " \"" + child.name() + "\" (wrong name or class); it is left as it was";
    if (count > 0)
        text += ": its " + childClass + (count > 1 ? " children are named " : " child is named ") + slots;
    return text;
}
} // namespace

void py_node(py::module_& m, const std::string& /*package*/)
{
    using nodes::Node;
    // Every method but isValid, isIdentical, getPtr and __repr__ raises
    // RuntimeError on a node that no longer exists.
    auto live = [](const Node& n, const char* method) { return liveHandle(n, method, "node"); };
    Gable::bindHandle<gable_onode_t>(m, "CNodeHandler");
    py::class_<Node, std::shared_ptr<Node>, Gable::CHandler<gable_onode_t>> node(
        m, "Node", "\n        A scene node.\n\n        This is the parent class of nodes.\n    \n    ");
    node.def(py::init<const std::string&, const std::string&, const std::string&>(), py::arg("className"),
             py::arg("typeName"), py::arg("name"))
        .def(
            "getPtr",
            [](const Node& n) {
                // The full value: it is the identity that Scene.remove takes.
                return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(n.live()));
            },
            "Get pointer to data as an integer")
        .def("__repr__",
             [](const Node& n) {
                 if (!n.isValid())
                     return std::string("This node has been deleted. You should considerer calling \"del\" on it.");
                 return "<gablenode_ptr: " + std::to_string(reinterpret_cast<uintptr_t>(n.live())) +
                        " class: " + n.className() + " type: " + n.typeName() + " name: " + n.name() + ">";
             })
        .def(
            "print",
            [live](const Node& n) {
                live(n, "Node.print");
                return py::str(n.serialize(false));
            },
            "Return the node as an lyxml string")
        .def(
            "write",
            [live](const Node& n, const py::object& file) {
                live(n, "Node.write");
                writeDocument(file, [&n](bool binary) { return n.serialize(binary); });
            },
            py::arg("file"), "Write data to a python file object")
        .def("name", guarded(&Node::name, "Node.name", "node"), "Retrieve the name of the node")
        .def("setName", guarded(&Node::setName, "Node.setName", "node"), py::arg("name"), "Set node name")
        .def("parentNode", guarded(&Node::parentNode, "Node.parentNode", "node"), py::keep_alive<0, 1>(),
             "Retrieve the parent of the node")
        .def("comments", guarded(&Node::comments, "Node.comments", "node"), "Retrieve comments of this node")
        .def("setComments", guarded(&Node::setComments, "Node.setComments", "node"), py::arg("comment"),
             "Set comments to this node")
        .def(
            "children",
            [live](const Node& n) {
                live(n, "Node.children");
                return keepingOwner(n.children(), selfObject(n));
            },
            "Retrieve the list of childrens of this node")
        .def("getChild", guarded(&Node::getChild, "Node.getChild", "node"), py::arg("name"), py::keep_alive<0, 1>(),
             "Get a child named \"name\" from this node")
        .def("isListType", guarded(&Node::isListType, "Node.isListType", "node"),
             "Is this node has a variable list of childs")
        .def("listClass", guarded(&Node::listClass, "Node.listClass", "node"),
             "Retrieve the className of the variable list of childs")
        .def(
            "getChildList",
            [live](const Node& n) {
                live(n, "Node.getChildList");
                return keepingOwner(n.getChildList(), selfObject(n));
            },
            "Retrieve the list of varying childs")
        .def("getListChild", guarded(&Node::getListChild, "Node.getListChild", "node"), py::arg("name"),
             py::keep_alive<0, 1>(), "Retrieve a child named \"name\" in the varying child list")
        .def("clone", guarded(&Node::clone, "Node.clone", "node"),
             "Return a clone of this node. Childrens are shared with the original")
        .def(
            "copy",
            [live](const Node& n) {
                live(n, "Node.copy");
                return std::make_shared<Node>(n.deepCopy());
            },
            "Return a copy of this node. All its nodes are also copied")
        .def(
            "setChild",
            [live](const Node& n, const Node* child) {
                if (!child)
                    throw std::runtime_error("");
                live(n, "Node.setChild");
                liveHandle(*child, "Node.setChild (the child)", "node");
                Node stored = n.setChild(*child);
                // A void or delete child that finds nothing to clear stores
                // nothing and is no mistake; any other child left out
                // would leave the parent as it was without a word.
                const std::string type = child->typeName();
                if (!stored.live() && type != "void" && type != "delete")
                    throw py::value_error(refusedChild(n, *child));
                return stored;
            },
            py::arg("child"), py::keep_alive<0, 1>(),
            "Set a child. The child is copied.\n If a child in the list has the same name it is replaced by this one. "
            "The returned node is the one added as child")
        .def("className", guarded(&Node::className, "Node.className", "node"), "Retrieve the className of this node")
        .def("typeName", guarded(&Node::typeName, "Node.typeName", "node"), "Retrieve the typeName of this node")
        .def("getId", guarded(&Node::getId, "Node.getId", "node"), "Retrieve the id of this node")
        .def(
            "setId",
            [live](const Node& n, const PyInteger& id) {
                live(n, "Node.setId");
                n.setId(toInt32(id, "Node.setId"));
            },
            "Set the id of this node");
}

} // namespace GableNode
