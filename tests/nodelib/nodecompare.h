/*
 * Walks two node trees in step and reports what differs as gtest failures, so a caller needs no
 * return value. parameterText turns a parameter into the text that expectSameNode compares, and
 * expectSameNode calls itself for the children.
 */
#pragma once

// Node equality for round-trip tests: class, type, name, id, comments, the
// active parameters by text, the raw data by text, and the children in
// order, all the way down.
#include <gtest/gtest.h>

#include "nodelib/gablenode.h"

// A table is spelled out cell by cell, row after row: rows (1, 2) and (3, 4) give 1;2;3;4; as
// text.
inline std::string parameterText(const GableParameter& p)
{
    const GableTypes::Value v = p.value();
    if (v.type() != GableTypes::Value::TableList)
        return v.toString();
    std::string s;
    const GableTypes::Value::TablePtr t = v.toTableList();
    for (uint64_t r = 0; r < t->numRows(); ++r)
        for (uint32_t c = 0; c < t->numColumns(); ++c)
            s += t->value(c, r).toString() + ";";
    return s;
}

inline void expectSameNode(const GableNode& a, const GableNode& b)
{
    // The traces of nested calls add up, so a failure deep in the tree shows the path of nodes
    // that leads to it.
    SCOPED_TRACE("node " + a.className + " " + a.name);
    EXPECT_EQ(a.className, b.className);
    EXPECT_EQ(a.typeName, b.typeName);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.comments, b.comments);
    const GableParamList pa = a.getActiveParameters();
    const GableParamList pb = b.getActiveParameters();
    // The loop indexes both lists, so their sizes must agree first. A mismatch ends this call but
    // not that of the parent node, which goes on with its other children.
    ASSERT_EQ(pa.size(), pb.size());
    for (std::size_t i = 0; i < pa.size(); ++i) {
        EXPECT_EQ(pa[i].name(), pb[i].name());
        EXPECT_EQ(pa[i].type(), pb[i].type());
        EXPECT_EQ(parameterText(pa[i]), parameterText(pb[i])) << pa[i].name();
    }
    // The loop looks up the names of a in b, so a name that b has in addition shows up in the
    // size.
    EXPECT_EQ(a.rawData().size(), b.rawData().size());
    for (const auto& [name, value] : a.rawData()) {
        EXPECT_EQ(value.type(), b.getRawValue(name).type()) << name;
        EXPECT_EQ(value.toString(), b.getRawValue(name).toString()) << name;
    }
    ASSERT_EQ(a.fixedChildren().size(), b.fixedChildren().size());
    for (std::size_t i = 0; i < a.fixedChildren().size(); ++i)
        expectSameNode(*a.fixedChildren()[i], *b.fixedChildren()[i]);
    ASSERT_EQ(a.listChildren().size(), b.listChildren().size());
    for (std::size_t i = 0; i < a.listChildren().size(); ++i)
        expectSameNode(*a.listChildren()[i], *b.listChildren()[i]);
}
