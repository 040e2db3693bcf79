#pragma once

#include "Corvane/model/MediaSection.h"

#include <QString>

namespace corvane {

// The section's raw value as shown in texts: "images" or "videos".
QString sectionName(MediaSection section);

// The same with its first letter upper case: "Images" or "Videos".
QString capitalisedSectionName(MediaSection section);

} // namespace corvane
