#include "io.h"

// The IO pool arrives with the HTTP issue; start-up already calls it in its place.
void ioStart(int) {}
void ioStop() {}
void mainDrain() {}
