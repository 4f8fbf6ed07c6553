/*
 * Gives the car drawing and menu calls bodies that draw nothing, never wait and return fixed
 * neutral values.
 */
#include "game/diag/qvdiagstandins.h"

#include "game/sim/qvground.h"
#include "game/sim/qvraceroster.h"

void PrepareStandardCars() {}

M4 CarPreviewMatrix(float, float) { return M4Identity(); }

void DrawRaceCar(int32_t, const M4&, float, float, float, float) {}

float CarSizeFactor() { return 1.0f; }

void DrawUIText(const std::string&, int32_t, int32_t) {}

bool BackOrSelectPressed() { return false; }

void WaitForSelect() {}
