// A caller that ends its process while the adapter is still open (no vorn_close)
// must exit normally: the library's threads may not take the process down.

#include "adaptertestkit.h"
#include "check.h"

namespace {

void exitWhileOpen()
{
    REQUIRE(kit::openFresh());
    fakeusb_set_generator(1, 0, 0, 16);
    REQUIRE(CHECK_EQ(vorn_start_channel(1, &kit::kConfig1M), 1));
    // Callbacks are running when main returns.
    CHECK(kit::receiveAtLeast(1, 480).size() >= 480);
}

} // namespace

int main()
{
    check::run("exit while open", exitWhileOpen);
    // Deliberately no vorn_close: the exit status must still be the checks' result.
    return check::finish();
}
