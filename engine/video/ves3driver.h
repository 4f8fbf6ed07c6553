// The S3 driver's place among the video drivers, and the driver choice: the plain VGA driver
// without VBE, the VESA driver with it, the S3 driver on S3 cards. Also the S3 linear window,
// which the VESA driver opens through its hook on VBE 1.2 cards.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/video/vevesadriver.h"

// The VESA driver on S3 cards; the S3 2D engine and streams processor are yet to come here.
class tS3Driver : public tVesaDriver {};

// 0 no S3, 1 Trio, 2 ViRGE; chipId gets CRTC 2Dh x 256 + 2Eh when there is one.
int DetectS3ChipId(uint16_t& chipId);
// Opens the S3 linear window at address for the card's memory size.
void OpenS3LinearWindow(uint32_t address, uint32_t memoryBytes);

// Sets the VESA driver's S3 window hook to OpenS3LinearWindow, then builds the driver.
std::unique_ptr<tVideoDriver> CreateVideoDriver();
// Creates the best driver for the machine, installs it and logs its description.
void InstallVideoDriver();
