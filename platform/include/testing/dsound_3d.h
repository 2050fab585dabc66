#pragma once

namespace platform_testing {

// The next 3D secondary buffer is made but its CreateSoundBuffer answers the success code
// DS_NO_VIRTUALIZATION (as a device without 3D virtualisation does); ResetAll clears it.
void AnswerNoVirtualizationNext();

}  // namespace platform_testing
