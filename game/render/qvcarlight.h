// Car lighting: the sun turned into a car's frame for the splat renderer, the race view's
// matrices and alpha plane for a car, and the bodies each light mode draws: the plain body of a
// V3D model in its paint, the body darkened by ambient occlusion, and the lit twin whose voxels
// carry the normal code of their surface.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/resources/vev3d.h"
#include "engine/video/vesplat.h"

// The race view's camera: the track picture position of the canvas's first pixel, and the
// track (for water), which may be absent.
class tRaceTrack;
struct tCarCamera {
    int32_t x = 0, y = 0;
    const tRaceTrack* track = nullptr;
};

// The splat renderer's light for a car's heading: ambient 0, the sun with front 2 and back 4.
void RebuildCarLight(float heading);
// The alpha plane of the race view for a camera: 64 + the height above the base plane in rows.
tSplatPlane RaceViewPlane(const tCarCamera& camera);
// The race view's rotation times a world matrix (upper 3x3 only).
M4 ViewTimes(const M4& world);
// A view's translation for a world point seen through the camera.
void PlaceInView(M4& view, const V3D& world, const tCarCamera& camera);
// The view of a car body's centre and heading.
M4 CarBodyView(const V3D& centre, float heading, const tCarCamera& camera);

// Frame 0 of a V3D model as a splat volume, coloured by a list of its materials.
tSplatVolume CarBodyVolume(const tV3DModel& model, const std::vector<tV3DMaterial>& colouring);
// The body with each voxel's shade lowered by how enclosed it is.
tSplatVolume OccludedVolume(const tSplatVolume& body);
// The body with a normal code per voxel.
tSplatVolume CodedVolume(const tSplatVolume& body);

// Unit start of qvCarLight: the code directions.
void InitCarLight();
