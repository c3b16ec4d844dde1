#pragma once

#include <gtest/gtest.h>

#include "core/parameter.h"

namespace FilterTest {

// What a document stores of a node (each active parameter's value, as the
// writer takes it) set on a new node of the same class gives the same
// parameters back.
template <class Filter>
void expectParametersRoundTrip(const Filter& node)
{
    ParameterList written = node.parameters();
    written.flatten();
    Filter fresh("fresh");
    for (const ParameterList::Item& p : written) {
        SCOPED_TRACE(p->name());
        EXPECT_TRUE(fresh.setParameter(p->name(), p->value()));
    }
    ParameterList back = fresh.parameters();
    back.flatten();
    ASSERT_EQ(back.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(written[i]->name());
        EXPECT_EQ(back[i]->name(), written[i]->name());
        EXPECT_EQ(back[i]->value().toString(nullptr, 0, "\n"), written[i]->value().toString(nullptr, 0, "\n"));
    }
}

} // namespace FilterTest
