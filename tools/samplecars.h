// The sample cars: voxel bodies made by one generator from a few parameters (body shape,
// cabin, bumpers, lights, colour regions for the paints), two kinds of wheel, and the two
// definition files that describe them, "data\cars.dat" and "data\world.dat".
#pragma once
#include <string>
#include <vector>

#include "tools/v3dwriter.h"

namespace tools {

struct tSampleModel {
    std::string file;  // under the asset folder, "cars\hatch.v3d"
    tV3DSource model;
};

// Every car the car table names (hidden ones included) and every wheel, in file order.
std::vector<std::string> SampleCarNames();
std::vector<std::string> SampleWheelNames();
tV3DSource BuildCarModel(const std::string& name);
tV3DSource BuildWheelModel(const std::string& name);
std::vector<tSampleModel> SampleModels();

std::string CarsDatText();
std::string WorldDatText();

}  // namespace tools
