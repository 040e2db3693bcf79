# Fails when an include crosses a layer: run as
#   cmake -DROOT=<source dir> -P cmake/CheckLayering.cmake
# Each rule: folders (below ROOT) it applies to, a regular expression for the
# forbidden include, and why.
set(vendor_ffmpeg "#include[ \t]*<(libavcodec|libavformat|libavutil|libavfilter|libavdevice|libswscale|libswresample)/")
set(vendor_image "#include[ \t]*<(vips|webp|lcms2|libheif|openjpeg|exiv2|cairo|glib|gobject|png|jpeglib|tiff)")

set(rules
  "CorvaneKit/core|CorvaneKit/image|CorvaneKit/video|CorvaneKit/platform/foundation|CorvaneKit/platform/uttype|CorvaneKit/platform/imageio|Corvane@${vendor_ffmpeg}@FFmpeg belongs to ffshim/ and platform/media/"
  "CorvaneKit/core|CorvaneKit/image|CorvaneKit/video|CorvaneKit/platform/foundation|CorvaneKit/platform/uttype|CorvaneKit/platform/media|CorvaneKit/ffshim|Corvane@${vendor_image}@the image libraries belong to platform/imageio/"
  "CorvaneKit/core|CorvaneKit/image@#include[ \t]*\"CorvaneKit/video/@image/ and core/ do not depend on video/"
  "CorvaneKit/core|CorvaneKit/video@#include[ \t]*\"CorvaneKit/image/@video/ and core/ do not depend on image/"
  "CorvaneKit/platform|CorvaneKit/ffshim@#include[ \t]*\"CorvaneKit/(core|image|video)/@the platform layer does not depend on the engines"
  # The application's folders depend one way: app -> shell -> inspector,
  # editors -> ui, model, platform.
  "Corvane/ui|Corvane/model|Corvane/platform@#include[ \t]*\"Corvane/(app|shell|inspector|editors)/@ui/, model/ and platform/ are the base the window is built on"
  "Corvane/ui@#include[ \t]*\"Corvane/model/@the design system does not use the model"
  "Corvane/inspector|Corvane/editors@#include[ \t]*\"Corvane/(app|shell)/@the inspector and the editors are assembled by shell/, never the reverse"
  "Corvane/inspector@#include[ \t]*\"Corvane/editors/@the inspector and the editors do not include each other"
  "Corvane/editors@#include[ \t]*\"Corvane/inspector/@the inspector and the editors do not include each other"
  "Corvane/shell@#include[ \t]*\"Corvane/app/@nothing includes app/, which starts the window")

set(failures "")
foreach(rule IN LISTS rules)
  string(REPLACE "@" ";" parts "${rule}")
  list(GET parts 0 folders)
  list(GET parts 1 pattern)
  list(GET parts 2 reason)
  string(REPLACE "|" ";" folders "${folders}")
  foreach(folder IN LISTS folders)
    file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.c")
    foreach(file IN LISTS files)
      file(STRINGS "${file}" hits REGEX "${pattern}")
      foreach(hit IN LISTS hits)
        file(RELATIVE_PATH relative "${ROOT}" "${file}")
        string(APPEND failures "  ${relative}: ${hit}  (${reason})\n")
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Includes that cross a layer:\n${failures}")
endif()
