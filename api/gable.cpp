// The engine's flat C API. The families (Global, Log, Conf, Node, Raw,
// Renderer, Server) are added here as the engine grows.
#include "gabletypes/gableexport.h"
