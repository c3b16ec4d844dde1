#pragma once

// Small "material", "spectrum", "medium" and "dielectricfunc" types for the
// scene and library tests (type names of their own, so that they never clash
// with the real families; only the old "simple" medium keeps its name, which
// the reader's conversions test for), written on the pattern of
// nodes/scenenode/noderegistration.h, and a
// capture of the log.

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "gabletypes/gablelog.h"
#include "tests/support/logcapture.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/scenenode/noderegistration.h"

class SceneTestMaterial : public SceneNodeFamily<SceneTestMaterial>
{
public:
    static constexpr const char* classNameLiteral = "material";
    using SceneNodeFamily::SceneNodeFamily;
};

// Of the real material family, so that material links of either family
// (whichever registered "linked" first in the test program) resolve to it.
class SceneTestGrayMaterial : public DeclaredNode<SceneTestGrayMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "scenetestgray";
    using DeclaredNode::DeclaredNode;
    static void declareParameters(Declaration& d)
    {
        d.real("gray", &SceneTestGrayMaterial::gray).range(0.0, 1.0).decimals(3);
    }
    void sampleBrdfPdf(Bounce*, AbstractSampler*) const override {}
    float pdf(const Bounce&, bool) const override { return 0.f; }
    void multiplyBsdf(StokesVectors*, const Bounce&) const override {}
    float gray = 0.5f;
};

class SceneTestSpectrum : public SceneNodeFamily<SceneTestSpectrum>
{
public:
    static constexpr const char* classNameLiteral = "spectrum";
    using SceneNodeFamily::SceneNodeFamily;
};

class SceneTestUniformSpectrum : public DeclaredNode<SceneTestUniformSpectrum, SceneTestSpectrum>
{
public:
    static constexpr const char* typeNameStatic = "scenetestvalue";
    using DeclaredNode::DeclaredNode;
    static void declareParameters(Declaration& d)
    {
        d.real("value", &SceneTestUniformSpectrum::value).range(0.0, 100.0).decimals(3);
    }
    float value = 1.f;
};

class SceneTestDielectric : public SceneNodeFamily<SceneTestDielectric>
{
public:
    static constexpr const char* classNameLiteral = "dielectricfunc";
    using SceneNodeFamily::SceneNodeFamily;
};

class SceneTestNkDielectric : public DeclaredNode<SceneTestNkDielectric, SceneTestDielectric>
{
public:
    static constexpr const char* typeNameStatic = "scenetestnk";
    using DeclaredNode::DeclaredNode;
};

class SceneTestMedium : public SceneNodeFamily<SceneTestMedium>
{
public:
    static constexpr const char* classNameLiteral = "medium";
    using SceneNodeFamily::SceneNodeFamily;
};

class SceneTestSimpleMedium : public DeclaredNode<SceneTestSimpleMedium, SceneTestMedium>
{
public:
    static constexpr const char* typeNameStatic = "simple";
    explicit SceneTestSimpleMedium(const std::string& name) : DeclaredNode(name)
    {
        addChild("dielectricfunc", "dielectricfunc");
    }
};

inline void registerSceneTestNodes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The real families first, as engine initialisation does, so that a
        // test run alone sees the same registry as the whole suite.
        AbstractSceneNode::registerBuiltInTypes();
        AbstractSceneNode::registerType<SceneTestGrayMaterial>();
        AbstractSceneNode::registerType<LinkedNode<SceneTestMaterial>>();
        AbstractSceneNode::registerType<SceneTestUniformSpectrum>();
        AbstractSceneNode::registerType<LinkedNode<SceneTestSpectrum>>();
        AbstractSceneNode::registerType<SceneTestNkDielectric>();
        AbstractSceneNode::registerType<LinkedNode<SceneTestDielectric>>();
        AbstractSceneNode::registerType<SceneTestSimpleMedium>();
        AbstractSceneNode::registerType<LinkedNode<SceneTestMedium>>();
    });
}

// A folder of its own under the suite's temporary folder.
inline std::string sceneTestFolder(const std::string& name)
{
    const char* env = std::getenv("GABLE_TEST_TMP");
    const char* tmp = std::getenv("TMPDIR");
    std::string base = env && *env ? env : (tmp && *tmp ? tmp : "/tmp");
    std::filesystem::create_directories(base);
    std::string templ = base + "/" + name + "-XXXXXX";
    char* made = mkdtemp(templ.data());
    return made ? std::string(made) : base;
}

