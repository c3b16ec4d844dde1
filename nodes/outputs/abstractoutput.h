#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "core/imagebuffer.h"
#include "nodes/scenenode/noderegistration.h"

class AbstractFilter;

// The family of output nodes (class "output", older documents
// "postprocessing"): what turns a finished result into what a user keeps (an
// 8-bit display image, a file, a JSON result). An output holds its filter
// chain as list children of class "filter" and runs it over a result before
// converting.
//
// Several callers compare an operation with the family default and skip it
// when it is not overridden, so the defaults below have no side effects.
class AbstractOutput : public SceneNodeFamily<AbstractOutput>
{
public:
    static constexpr const char* classNameLiteral = "output";

    // A block of pixels handed out by an output: owned (32-byte aligned) or
    // the caller's memory. Move-only.
    struct OutputBuffer
    {
        struct Deleter
        {
            void operator()(unsigned char* block) const;
        };

        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t stride = 0;        // bytes from one row to the next
        uint32_t bitsPerSample = 0; // 8, 16 or 32
        std::unique_ptr<unsigned char, Deleter> ownedData;
        unsigned char* externalData = nullptr;

        OutputBuffer() = default;
        // Allocates height x stride bytes (nothing when that is 0; a failed
        // allocation leaves the buffer without memory).
        OutputBuffer(uint32_t width, uint32_t height, uint32_t bitsPerSample, uint32_t stride);
        // Writes into the caller's memory, which must hold height x stride bytes.
        OutputBuffer(uint32_t width, uint32_t height, uint32_t bitsPerSample, uint32_t stride,
                     unsigned char* memory);
        OutputBuffer(OutputBuffer&&) noexcept = default;
        OutputBuffer& operator=(OutputBuffer&&) noexcept = default;
        OutputBuffer(const OutputBuffer&) = delete;
        OutputBuffer& operator=(const OutputBuffer&) = delete;

        unsigned char* data() const { return externalData ? externalData : ownedData.get(); }
        unsigned char* row(uint32_t y) const { return data() + static_cast<size_t>(y) * stride; }
        bool empty() const { return data() == nullptr; }
    };

    explicit AbstractOutput(const std::string& name);
    AbstractOutput(const AbstractOutput& other) = default;

    // The output types, then "linked" (outputregistration.cpp).
    static void registerTypes();
    // An "rgbimage" output named "default" with exposure, denoiser and tone
    // mapping filters.
    static std::shared_ptr<AbstractOutput> defaultOutput();

    // "filters" and "opencl" are accepted and ignored (older documents set
    // them); every other name the output does not handle is refused.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    // --- family operations (defaults of the family) --------------------------
    // A display range maximum chosen from the result; -1: none.
    virtual float magicAutoRangeValue(const ImageBuffer& result) const;
    // Writes the result in one of writtenFormats(); false for any other
    // format.
    virtual bool writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const;
    // The Gable::Quantity the output shows; passed to every filter.
    virtual int quantity() const;
    // The formats that suit the output's settings, the default first: the
    // RGB picture outputs list those of their depth and colour space
    // ("jpg", "png" at 8 bits), and write the others too.
    virtual std::vector<std::string> formats() const;
    // Every format writeResult writes (by default those of formats()): what
    // a host that asked for another is told the output writes.
    virtual std::vector<std::string> writtenFormats() const;
    // Writes the 8-bit BGRA image into caller memory; true when written.
    virtual bool getImage8bit(const ImageBuffer& result, unsigned char* memory) const;
    virtual std::vector<char> getImage8bitICCProfile() const;
    virtual void setJsonResult(const std::string& text) const;

    // --- non-virtual ---------------------------------------------------------
    // The filter nodes among the list children, in list order.
    std::vector<std::shared_ptr<AbstractFilter const>> filters() const;
    // Runs the enabled filters over the result in list order.
    void filter(ImageBuffer* result, bool fast) const;
    std::string quantityString() const;
    const std::string& jsonResult() const { return m_jsonResult; }

protected:
    std::vector<std::string> formatList;

private:
    mutable std::string m_jsonResult;
};
