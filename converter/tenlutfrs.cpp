#include "tenlutfrs.h"
