#pragma once

#include <lcms2.h>
#include <string>

namespace corvane::testsupport {

// The serialised form of an ICC profile built in memory. Takes the profile
// and closes it.
inline std::string takeProfileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

} // namespace corvane::testsupport
