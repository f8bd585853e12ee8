// The program's pictures, drawn in code, and the files the build makes of
// them: what the main window's form and the program's resources embed, and
// a PNG view of each for people to look at.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "picture_files.h"
#include "raster.h"

namespace kelmpics {

// The round "back in time" mark: the logo, the title-bar icon, the tray
// icon and the program's icon, at any size.
Image Mark(int width, int height);
// ImageList32: 0 none (kept so the list's numbers are the tree's), 1 an
// earlier snapshot, 2 the current state; drawn inside the middle rows so
// a 25-pixel tree row shows them whole.
std::vector<Image> SnapshotImages();
// The title bar's two buttons, 20 x 19.
Image MinimiseButton();
Image CloseButton();
// The header's background tile, repeated across the header's width.
Image HeaderTile();
// The bitmap editor's crop button, 16 x 16: two crossing right angles.
Image CropPicture();

struct PictureFile {
  std::string name;
  Bytes data;
};
// Every file, in a fixed order and byte for byte the same on every run.
std::vector<PictureFile> MakePictureFiles();

// Replaces each binary value written as a file name ("{logo.png}") with the
// file's bytes in hexadecimal; values of hex digits stay as they are. The
// result is the text, or nothing with `error` set (an unknown file, an
// unclosed value).
std::optional<std::string> FillForm(
    const std::string& form, const std::function<std::optional<Bytes>(const std::string&)>& file,
    std::string& error);

}  // namespace kelmpics
