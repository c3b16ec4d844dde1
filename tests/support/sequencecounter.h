#pragma once

// A test sampler that counts the numbers of the sample vector (next()) apart
// from those beside the sequence (offSequence(), drawn from a second
// sampler of the same kind).
template <class Sampler>
class SequenceCounter : public Sampler
{
public:
    double next() override
    {
        ++taken;
        return Sampler::next();
    }
    double offSequence() override { return beside.next(); }
    long taken = 0;

private:
    Sampler beside{991};
};
