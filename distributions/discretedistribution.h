#pragma once

#include <vector>

// Picks one of a finite set of items with probability proportional to its
// importance, from one uniform number, and hands back the probability of the
// pick and the leftover of the number rescaled to [0, 1).
//
// DiscreteDistribution<void> is the index form: every insertion adds one item,
// also of weight 0, so indexes stay those of the caller's list. The element
// forms (DiscreteDistribution<T>) store the items themselves and drop items of
// weight 0.
namespace DiscreteDistributionDetail {

enum class WeightCheck { Valid, Zero, Rejected };

// Classifies a weight; negative, not-a-number and infinite weights are logged
// (with the caller's method name) and rejected.
WeightCheck checkWeight(float weight);

// Index i with cumulative[i] <= b < cumulative[i + 1], for n items.
int search(const float* cumulative, int n, float b);
// search for a short table (up to 64 items; longer ones are halved as
// search does): the count of entries 1 to n - 1 not above b, eight at a
// time, without the halving's chain of dependent loads.
int searchShort(const float* cumulative, int n, float b);

// Scales u to the table (b in [0, a)); false when the table is empty.
bool scaleNumber(const std::vector<float>& cumulative, double u, float* b);

// Leftover of the number inside the picked interval, in [0, 1).
double leftover(float b, float f, float e);

} // namespace DiscreteDistributionDetail

template <typename T>
class DiscreteDistribution
{
public:
    DiscreteDistribution() : cumulative(1, 0.0f), total(0.0) {}

    void insertElement(const T& e, float weight)
    {
        if (DiscreteDistributionDetail::checkWeight(weight) != DiscreteDistributionDetail::WeightCheck::Valid)
            return;
        elements.push_back(e);
        total += double(weight);
        cumulative.push_back(float(total));
    }

    T sample(double* u, float* probability) const
    {
        float b = 0.0f;
        if (!DiscreteDistributionDetail::scaleNumber(cumulative, *u, &b))
            return T();
        const int i = DiscreteDistributionDetail::search(cumulative.data(), int(elements.size()), b);
        const float f = cumulative[i];
        const float e = cumulative[i + 1];
        if (probability)
            *probability = (e - f) / cumulative.back();
        *u = DiscreteDistributionDetail::leftover(b, f, e);
        return elements[i];
    }

    int size() const { return int(elements.size()); }
    bool empty() const { return elements.empty(); }
    double totalWeight() const { return total; }
    const std::vector<T>& elementList() const { return elements; }
    const std::vector<float>& cumulativeTable() const { return cumulative; }

private:
    std::vector<T> elements;
    std::vector<float> cumulative;
    double total;
};

template <>
class DiscreteDistribution<void>
{
public:
    explicit DiscreteDistribution(int capacity = 0);

    void insertElement(float weight);
    // After the last insertion (a later one drops it): a table of where the
    // pick lies for equal shares of the total weight, so that a pick halves
    // a few neighbouring entries instead of the whole table. The picks are
    // the same with and without it.
    void buildGuide();

    int sample(double* u, float* probability) const;
    int sample(float* u, float* probability) const;
    int sample(float u, float* probability) const;

    int size() const { return int(cumulative.size()) - 1; }
    double totalWeight() const { return total; }
    const std::vector<float>& cumulativeTable() const { return cumulative; }

private:
    // The lower bound of share k (below the last), as a float; the bounds
    // rise with k, the first is 0 and the total ends the last share.
    float guideBound(int k) const { return float(double(k) * guideStep); }

    std::vector<float> cumulative;
    // guide[k]: the pick at the lower bound of share k; the last entry's
    // index ends the table.
    std::vector<int> guide;
    // The weight of a share, and shares per unit of weight.
    double guideStep = 0.0;
    double guideScale = 0.0;
    double total;
};
