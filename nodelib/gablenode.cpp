// The node library's flat C API; its families are added as the library grows.
#include "gabletypes/gableexport.h"
