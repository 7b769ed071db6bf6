#pragma once

#include <QString>

namespace lumora {

// Names of the data files that lie in the program directory beside the executable.
inline constexpr char kPreferredFontFileName[] = "AlibabaPuHuiTi-3-65-Medium.ttf";
inline constexpr char kBundledFontFileName[] = "wqy-microhei.ttc";
inline constexpr char kIconFileName[] = "camera.ico";
inline constexpr char kDefaultImageFileName[] = "default_images.jpg";
inline constexpr char kModelFileName[] = "onnx_models/portrait_pp_humansegv2_lite_model.onnx";
inline constexpr char kLanguageDirName[] = "language";

// The program directory: the absolute path of the directory holding the running executable,
// without a trailing separator. Needs a QCoreApplication.
QString program_directory();

// The default text font of the whole program. The outside party's font is used when a user has
// placed it in the program directory; otherwise the free CJK font that Lumora ships. Every
// default font path (window, previews, output worker) comes from here so the rule lives once.
QString default_font_file(const QString& run_directory);

}  // namespace lumora
