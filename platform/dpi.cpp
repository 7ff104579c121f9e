#include "dpi.h"

void dpiaware() {}
