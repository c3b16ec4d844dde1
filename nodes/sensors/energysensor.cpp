/*
 * Creates the sensor's constant spectrum at construction and prepares it along with the sensor,
 * passing on its result.
 */
#include "nodes/sensors/energysensor.h"

#include "nodes/spectra/uniformspectrum.h"

EnergySensor::EnergySensor(const std::string& name)
    : DeclaredNode(name), m_energy(std::make_shared<UniformSpectrum>("E", 1.f))
{
}

bool EnergySensor::prepareType(const PrepareData& data) const
{
    return m_energy->prepare(data);
}
