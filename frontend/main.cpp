#include "tenlutfrsgui.h"

int main() { return 0; }
