// The saved camera paths and views as text: `paths\{n}.toml` (n = 1 to 5)
// and `views.toml` in the mod's folder, in the settings files' line format
// with flat dotted keys (it has no arrays): a section per node or view.
//
// Floats are written in their shortest form that reads back as the same
// float, so a saved path plays exactly as it was laid down. A file is loaded
// whole or not at all: one that is too large, has a line the settings reader
// can't read, an unknown or repeated key, a value out of its range or a
// missing one loads nothing, and the problem (the first found) is named in
// one line for the log. The files are the mod's own, so nothing in them is
// taken on trust, but nothing in them is guessed either.
#pragma once

#include <optional>
#include <string_view>

#include "freecam/camera_path.h"
#include "rt/text.h"

namespace orvix::freecam {

inline constexpr u32 kPathSlots = 5;
inline constexpr u32 kViewSlots = 10;
// Far more than 64 nodes take (about 12 KiB).
inline constexpr usize kPathFileLimit = 65536;
inline constexpr usize kViewsFileLimit = 65536;
inline constexpr std::string_view kViewsFile = "views.toml";

// "paths\{slot}.toml", relative to the mod's folder; slots count from 1.
Text path_file(u32 slot);

// The file's text: the timing, then the nodes in order.
Text write_path(const CameraPath& path);

struct PathLoad {
    bool loaded = false;
    CameraPath path;  // when loaded
    Text problem;     // when not: what failed, for the log line "free-camera: {}"
};
// `file` is the file's bytes as read (UTF-8); `slot` names it in the problem.
PathLoad read_path(std::string_view file, u32 slot);

// The views saved in the ten slots (slot n at index n - 1).
struct SavedViews {
    std::optional<CameraView> slots[kViewSlots];
};

// The file's text: a section for each slot that holds a view.
Text write_views(const SavedViews& views);

struct ViewsLoad {
    bool loaded = false;
    SavedViews views;  // when loaded
    Text problem;      // when not: what failed, for the log line "free-camera: {}"
};
ViewsLoad read_views(std::string_view file);

}  // namespace orvix::freecam
