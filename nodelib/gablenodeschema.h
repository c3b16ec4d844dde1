#pragma once

#include <string>

// The built-in node-class description: the engine's node-type listing in
// the XML scene-document encoding, made from its pieces at static
// initialisation.
extern const std::string GABLE_NODE_SCHEMA;
