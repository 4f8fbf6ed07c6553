// The championship's generated content: each driver's portrait sheet (the face in every frame
// of drivers.ini, then the outfits) and the medal sheet, drawn from the looks of
// content/drivers/faces.txt; the sceneries the package's rounds stand on (their description,
// picture and empty baked-prop shadow atlas); and the empty shadow atlas of a track without
// baked props.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/veutils.h"
#include "engine/video/vegraph32.h"

namespace tools {

struct tContentFile {
    std::string path;  // under the asset folder, "/" between folders
    tBytes bytes;
};

// The drivers' sheets under drivers/faces/, from drivers.ini, paints.ini and faces.txt (their
// lines); raises std::runtime_error naming a driver without a look.
std::vector<tContentFile> BuildFaceSheets(const std::vector<std::string>& driversIni,
                                          const std::vector<std::string>& paintsIni,
                                          const std::vector<std::string>& faces);
// One driver's sheet as a page (tests and pictures).
std::unique_ptr<tPage> FaceSheetPage(const std::string& look, const RGBA colours[3], int32_t eyesRow);
// The sample sceneries: scenery/<name>/s.ini, s.j37 and ss.p37.
std::vector<tContentFile> BuildSceneries();
// A shadow atlas that shades nothing: what a track without baked props carries.
tBytes EmptyShadowAtlas();

}  // namespace tools
