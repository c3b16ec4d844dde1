#pragma once

#include <iosfwd>
#include <string>

#include "nodes/outputs/abstractoutput.h"
#include "nodes/outputs/outputparameters.h"

// Writes the light quantities of a result as a tab-separated table ("csv"):
// one channel over the image ("xy"), every channel down one column ("cy") or
// along one row ("xc"), with the instrument's row and column headers.
class TableOutput : public DeclaredNode<TableOutput, AbstractOutput>
{
public:
    static constexpr const char* typeNameStatic = "table";

    explicit TableOutput(const std::string& name);
    static void declareParameters(Declaration& d);

    bool writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const override;
    int quantity() const override { return m_quantity; }

    int m_layout = 0; // 0 "xy", 1 "cy", 2 "xc"
    int m_quantity = 0;
    std::string m_channel;
    int m_x = 0;
    int m_y = 0;

private:
    void tellCellsThatAreNoNumbers(const ImageBuffer& result) const;

    mutable OutputParameters::MissingChannelNotice m_missingChannel;
};
