// Whether devices record their calls without a Journal. A device records its calls while a
// platform_testing::Journal of it exists, or always once the process has used the testing seams
// (ResetAll, UseFreshRoot): the program, which never does, pays nothing for the journal.
#pragma once

namespace platform_testing {

// Turns journalling of every device on or off (off: as in the program's run; benchmarks).
void JournalEveryDevice(bool on);

}  // namespace platform_testing
