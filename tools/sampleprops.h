// The sample movable props: voxel models of a tyre and a large hay bale, and the kinds file
// "data\props.dat" that describes them.
#pragma once
#include <string>
#include <vector>

#include "tools/samplecars.h"

namespace tools {

tV3DSource BuildPropModel(const std::string& name);
// Every prop model, as "props\<model>.v3d".
std::vector<tSampleModel> SamplePropModels();
std::string PropsDatText();

}  // namespace tools
