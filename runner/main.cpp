// tarnik-selfcheck: runs the engine's self-check; the exit status is the number of failures.
#include "runner/SelfCheck.h"

int main() {
    return tarnik::selfcheck::MAIN();
}
