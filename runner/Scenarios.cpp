// The self-check scenario suite. Scenarios join it as the engine's subsystems land.
#include "runner/SelfCheck.h"

namespace tarnik::selfcheck {

int TESTTQVENGINE() {
    FrameGuard frame("TESTTQVENGINE");
    return 0;
}

}  // namespace tarnik::selfcheck
