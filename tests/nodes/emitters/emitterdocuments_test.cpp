/*
 * Builds one configured emitter per table entry, writes it to a document, reads that back and
 * writes it again, expecting identical text. The comparison needs no list of properties: whatever
 * the second write loses or changes shows up as a text difference. A last step goes beyond text
 * and prepares a planar emitter that was read back, checking its flux and settings as numbers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "nodes/emitters/additiveemitter.h"
#include "nodes/emitters/coneemitter.h"
#include "nodes/emitters/gaussianemitter.h"
#include "nodes/emitters/hemispheremapemitter.h"
#include "nodes/emitters/lambertianemitter.h"
#include "nodes/emitters/planariesemitter.h"
#include "nodes/emitters/sphericaliesemitter.h"
#include "nodes/misc/textnode.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/emitters/emittertesting.h"
#include "tests/support/nodedocuments.h"

using namespace EmitterTesting;

namespace {
// Adds nothing of its own; it inherits the suite-level setup that registers the built-in node
// types before the test runs.
class EmitterDocuments : public Fixture
{
};
} // namespace

// Every type writes what it reads: a document written, read back and
// written again is the same text, in both encodings.
TEST_F(EmitterDocuments, RoundTrips)
{
    // Each maker builds a fresh node per call, so no state passes from one format to the next. The
    // lambdas return a value, so they use EXPECT rather than ASSERT, which needs a void function.
    std::vector<std::pair<const char*, std::function<AbstractSceneNode::Ptr()>>> makers = {
        {"cone",
         [] {
             auto e = std::make_shared<ConeEmitter>("spot");
             EXPECT_TRUE(e->setChild(std::make_shared<UniformScalarShader>("tanangle", 0.4f)));
             EXPECT_TRUE(e->setParameter("quantity", GableTypes::Value("eneremit")));
             return AbstractSceneNode::Ptr(e);
         }},
        {"gaussian",
         [] {
             auto e = std::make_shared<GaussianEmitter>("g");
             EXPECT_TRUE(e->setParameter("stddev", GableTypes::Value("0.25")));
             return AbstractSceneNode::Ptr(e);
         }},
        {"additive",
         [] {
             auto e = std::make_shared<AdditiveEmitter>("sum");
             EXPECT_TRUE(e->setChild(std::make_shared<LambertianEmitter>("emitter1")));
             EXPECT_TRUE(e->setChild(std::make_shared<ConeEmitter>("emitter2")));
             return AbstractSceneNode::Ptr(e);
         }},
        {"hemispheremap",
         [] {
             auto e = std::make_shared<HemisphereMapEmitter>("h");
             EXPECT_TRUE(e->setParameter("photometry", GableTypes::Value("lux")));
             EXPECT_TRUE(e->setParameter("value", GableTypes::Value("12")));
             EXPECT_TRUE(e->setParameter("projection", GableTypes::Value("equisolid")));
             EXPECT_TRUE(e->setParameter("thetamax", GableTypes::Value("60")));
             return AbstractSceneNode::Ptr(e);
         }},
        {"planar_ies",
         [] {
             auto e = std::make_shared<PlanarIesEmitter>("p");
             auto t = std::make_shared<TextNode>("iesdata");
             // One horizontal angle and two vertical angles, 0 and 90, both with 5 candela: a
             // constant web over a hemisphere, which keeps the flux below computable by hand.
             t->setText("IESNA:LM-63-2002\nTILT=NONE\n1 1 1 2 1 1 2 0 0 0\n1 1 1\n0 90\n0\n5 5\n");
             EXPECT_TRUE(e->setChild(t));
             EXPECT_TRUE(e->setParameter("flux", GableTypes::Value("squaremeter")));
             EXPECT_TRUE(e->setParameter("multiplier", GableTypes::Value("3")));
             EXPECT_TRUE(e->setParameter("forward", GableTypes::Value("0 1 1")));
             return AbstractSceneNode::Ptr(e);
         }},
        {"spherical_ies", [] { return AbstractSceneNode::Ptr(std::make_shared<SphericalIesEmitter>("s")); }},
    };
    for (const auto& [label, make] : makers) {
        for (const char* format : {"lyxml", "lybin"}) {
            SCOPED_TRACE(std::string(label) + " " + format);
            auto node = make();
            const std::string text = nodeDocument(*node, format);
            auto read = readFirstNode(text);
            // Stops here on a failed read, since the next lines dereference the result.
            ASSERT_TRUE(read);
            EXPECT_EQ(read->typeName(), node->typeName());
            EXPECT_EQ(nodeDocument(*read, format), text);
        }
    }
    // The IES text survives: the read node prepares to the same table.
    auto planar = std::dynamic_pointer_cast<PlanarIesEmitter>(readFirstNode(nodeDocument(*makers[4].second())));
    // Index 4 is the position of planar_ies in the table; another entry there makes the cast null.
    ASSERT_TRUE(planar);
    // The expected flux is 5 cd times 1.5 pi sr, about 23.56, without the multiplier of 3 set
    // above.
    ASSERT_TRUE(prepared(*planar));
    // The web's hemisphere tilted by 45 degrees: it meets the front
    // hemisphere in 2 (pi - pi/4) sr.
    EXPECT_NEAR(planar->iesFlux(), 5.0 * 1.5 * pi, 0.05);
    EXPECT_EQ(planar->fluxMode(), PlanarIesEmitter::SquareMeter);
    // The forward of 0 1 1 comes back at unit length: 1 / sqrt(2), about 0.7071.
    EXPECT_NEAR(planar->forward().y, std::sqrt(0.5f), 1e-6f);
}
